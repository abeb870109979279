#ifndef RUNTIME_ZYSYSTEMCONFIG_HPP
#define RUNTIME_ZYSYSTEMCONFIG_HPP

// The application's description of its processes and threads, built by the
// generated start-up and read by the controllers and the process context
// block. Constant once built.
#include <cstdint>

class CZyEvent;
class CZyIPCEvent;
class IZyIStream;
class IZyOStream;

namespace ZySystemConfig
{
struct SZyProcessConfig
{
    std::uint32_t count;
    char const* const* names; // by process index
};

struct SZyThreadEntry
{
    char const* name;
    std::uint32_t reserved;
    std::uint32_t processIndex;
};

struct SZyThreadConfig
{
    std::uint32_t count;
    SZyThreadEntry const* threads; // by context id
};

struct SZySystemConfig
{
    std::uint32_t warningPercentage;
    std::int32_t processIndex;
    std::uint32_t numThreads; // of this process
    std::uint32_t defaultStackSize;
    std::uint8_t defaultPriority;
    SZyProcessConfig processConfig;
    SZyThreadConfig threadConfig;
    std::uint32_t reserved[4];
    std::uint32_t last;
};

// The event transport between the processes of an application: writers by
// class name (sorted, for a binary search) and readers by serialisation id.
typedef bool (*tZyEventSerializer)(CZyIPCEvent const& event, IZyOStream& stream);
typedef CZyEvent* (*tZyEventDeserializer)(IZyIStream const& stream);

struct SZySerializationEntry
{
    char const* className;
    tZyEventSerializer serializer;
    std::uint32_t id;
};

struct SZySerializationConfig
{
    std::uint32_t count;
    SZySerializationEntry const* entries;
};

struct SZyDeserializationConfig
{
    std::uint32_t count;
    tZyEventDeserializer const* deserializers; // by serialisation id
};

// The name of a process by index, or null.
inline char const* processName(SZyProcessConfig const& config, std::uint32_t index)
{
    return config.names != nullptr && index < config.count ? config.names[index] : nullptr;
}
} // namespace ZySystemConfig

#endif
