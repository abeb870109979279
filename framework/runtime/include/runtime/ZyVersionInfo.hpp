#ifndef RUNTIME_ZYVERSIONINFO_HPP
#define RUNTIME_ZYVERSIONINFO_HPP

// The version record of the framework's own interface types.
#include <cstdint>

class IZyIStream;
class IZyOStream;
class CDSIOStream;

namespace ZyServices
{
struct SZyServiceInterfaceData;
}

namespace ZyOrvexTypes
{
struct SZyVersionInfo
{
    SZyVersionInfo() : major(0), minor(0), patch(0) {}
    SZyVersionInfo(unsigned short ma, unsigned short mi, unsigned short pa) : major(ma), minor(mi), patch(pa) {}

    std::uint16_t major;
    std::uint16_t minor;
    std::uint16_t patch;
};

bool operator==(SZyVersionInfo const& a, SZyVersionInfo const& b);
bool operator!=(SZyVersionInfo const& a, SZyVersionInfo const& b);

void DSIWriteSZyVersionInfo(CDSIOStream& stream, SZyVersionInfo const& value);
void DSILogType(unsigned short traceId, SZyVersionInfo const& value, char const* text);
ZyServices::SZyServiceInterfaceData const& createInterfaceData();
} // namespace ZyOrvexTypes

IZyOStream& operator<<(IZyOStream& stream, ZyOrvexTypes::SZyVersionInfo const& value);
IZyIStream const& operator>>(IZyIStream const& stream, ZyOrvexTypes::SZyVersionInfo& value);

#endif
