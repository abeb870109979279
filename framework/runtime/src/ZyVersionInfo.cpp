// The version record of the framework's own interface types.
#include <runtime/ZyVersionInfo.hpp>

#include <model/ZyServices.hpp>

#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>
#include <svclink/DSIStream.hpp>

namespace ZyOrvexTypes
{
// Compares version records field by field and moves them through three kinds of stream, each time
// in the order major, minor, patch. DSILogType fills a local stream through
// DSIWriteSZyVersionInfo, so a traced record has the same layout as a written one. The extraction
// operator at the end reads the fields in the order the insertion operator writes them, so the two
// must change together.
bool operator==(SZyVersionInfo const& a, SZyVersionInfo const& b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

bool operator!=(SZyVersionInfo const& a, SZyVersionInfo const& b)
{
    return !(a == b);
}

void DSIWriteSZyVersionInfo(CDSIOStream& stream, SZyVersionInfo const& value)
{
    stream.write<unsigned short>(value.major);
    stream.write<unsigned short>(value.minor);
    stream.write<unsigned short>(value.patch);
}

void DSILogType(unsigned short traceId, SZyVersionInfo const& value, char const* text)
{
    CDSIOStream stream;
    DSIWriteSZyVersionInfo(stream, value);
    stream.sendType("ZyOrvexTypes", "SZyVersionInfo", 1, 0, text, traceId, 1u);
}

ZyServices::SZyServiceInterfaceData const& createInterfaceData()
{
    // One constant object serves every call, so the returned reference stays valid after the
    // function ends.
    static ZyServices::SZyServiceInterfaceData const data = {0u, 0u, 0u, 0u, true, nullptr};
    return data;
}
} // namespace ZyOrvexTypes

IZyOStream& operator<<(IZyOStream& stream, ZyOrvexTypes::SZyVersionInfo const& value)
{
    return stream << value.major << value.minor << value.patch;
}

IZyIStream const& operator>>(IZyIStream const& stream, ZyOrvexTypes::SZyVersionInfo& value)
{
    return stream >> value.major >> value.minor >> value.patch;
}
