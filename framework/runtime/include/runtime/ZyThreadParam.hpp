#ifndef RUNTIME_ZYTHREADPARAM_HPP
#define RUNTIME_ZYTHREADPARAM_HPP

// The configured parameters of a framework thread and the start-up's view of
// the thread table.
#include <cstdint>

namespace ZyOSTypes
{
struct SZyThreadParam
{
    std::uint32_t watchdogLimit; // ms; 0 switches the software watchdog off
    std::int32_t priority;       // 0..255
    std::uint32_t stackSize;     // bytes
    std::uint16_t componentRefThread;
    std::uint16_t componentRefIndex; // 0xFFFF: none
    std::int32_t partitionId;        // negative: none
};
} // namespace ZyOSTypes

class CZyThreadParam
{
public:
    CZyThreadParam(unsigned short contextId, int watchdogLimit, int priority, int stackSize,
                   unsigned short componentRefThread, unsigned short componentRefIndex, int partitionId);
    CZyThreadParam(ZyOSTypes::SZyThreadParam const& param, unsigned short contextId);

    unsigned short getContextID() const { return mContextId; }
    ZyOSTypes::SZyThreadParam const& getParams() const { return mParam; }
    std::uint32_t getWatchdogLimit() const { return mParam.watchdogLimit; }
    int getPriority() const { return mParam.priority; }
    std::uint32_t getStackSize() const { return mParam.stackSize; }
    int getPartitionId() const { return mParam.partitionId; }
    // Low 16 bits the thread, high 16 bits the component index.
    std::uint32_t getComponentReference() const
    {
        return static_cast<std::uint32_t>(mParam.componentRefThread) |
               (static_cast<std::uint32_t>(mParam.componentRefIndex) << 16);
    }

private:
    std::uint16_t mContextId;
    ZyOSTypes::SZyThreadParam mParam;
};

// Implemented by the application start-up over its generated thread table.
class IZyThreadConfigurator
{
public:
    // 32767 for an unknown name.
    virtual unsigned short getContextID(char const* name) = 0;
    // Null when the context id has no parameters.
    virtual ZyOSTypes::SZyThreadParam const* getThreadParam(unsigned short contextId) = 0;
    // The name a thread of this name runs under.
    virtual char const* getThreadName(char const* name) = 0;
    virtual ~IZyThreadConfigurator() {}
};

#endif
