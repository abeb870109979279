#ifndef TRANSPORT_ZYDSITABLES_HPP
#define TRANSPORT_ZYDSITABLES_HPP

// The program's generated export and import rows and the tables they form.
#include <model/ZyComponentAddress.hpp>

#include <corekit/ZyString.hpp>

#include <cstdint>

class CZyDSIIStream;
class CZyDSIOStream;
class CZyIPCEvent;
class CZyServiceRequestEvent;
class CZyServiceResponseEvent;

typedef CZyServiceRequestEvent* (*tZyDSIRequestDeserializer)(CZyDSIIStream& stream);
typedef CZyServiceResponseEvent* (*tZyDSIResponseDeserializer)(CZyDSIIStream& stream);
typedef void (*tZyDSISerializer)(CZyDSIOStream& stream, CZyIPCEvent const& event);

struct SZyDSIExportEntry
{
    char const* name; // "<role>.<interface>"
    CZyComponentAddress address;
    std::uint16_t major;
    std::uint16_t minor;
    tZyDSIRequestDeserializer requestDeserializer;
    tZyDSISerializer responseSerializer;
    char const* effectiveName; // the name registered; "--map" replaces it
    bool generated;
};

struct SZyDSIImportEntry
{
    SZyDSIImportEntry(char const* importName, int componentIndex, std::uint16_t majorVersion,
                      std::uint16_t minorVersion, tZyDSIResponseDeserializer deserializer, tZyDSISerializer serializer)
        : name(importName), index(componentIndex), major(majorVersion), minor(minorVersion),
          responseDeserializer(deserializer), requestSerializer(serializer), effectiveName(importName)
    {
    }

    CZyString name;
    std::int32_t index;
    std::uint16_t major;
    std::uint16_t minor;
    tZyDSIResponseDeserializer responseDeserializer;
    tZyDSISerializer requestSerializer;
    CZyString effectiveName; // the name looked up; "--map" replaces it
};

namespace ZyApplication
{
struct SZyDSIConfig
{
    SZyDSIExportEntry* exports;
    std::uint32_t exportCount;
    SZyDSIImportEntry* imports;
    std::uint32_t importCount;
    std::uint16_t senderContextId; // 32767: no registration request
};
} // namespace ZyApplication

#endif
