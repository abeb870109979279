#ifndef RUNTIME_ZYDISPATCHERINFO_HPP
#define RUNTIME_ZYDISPATCHERINFO_HPP

// Queue statistics for debug commands and the application controller.
#include <runtime/ZySharedInfoBlock.hpp>

#include <cstdint>

class CZyQueueState
{
public:
    CZyQueueState() : maximum(0), current(0), external(false) {}
    std::uint32_t maximum;
    std::uint32_t current;
    bool external;
};

struct SZyDispatcherInfo
{
    std::uint32_t internalMaximum;
    std::uint32_t internalCurrent;
    std::uint32_t externalMaximum;
    std::uint32_t externalCurrent;
    std::uint16_t contextId;
};

struct SZyDispatcherInfoArray
{
    std::int32_t count;
    SZyDispatcherInfo infos[1]; // count records
};

class CZyQueueInfo
{
public:
    CZyQueueInfo() : maximum(0), current(0) {}
    CZyQueueInfo(std::uint32_t max, std::uint32_t cur) : maximum(max), current(cur) {}
    std::uint32_t maximum;
    std::uint32_t current;
};

class CZyDispatcherInfo
{
public:
    CZyDispatcherInfo() : contextId(32767) {}
    explicit CZyDispatcherInfo(SZyDispatcherInfo const& info)
        : contextId(info.contextId), internalQueue(info.internalMaximum, info.internalCurrent),
          externalQueue(info.externalMaximum, info.externalCurrent)
    {
    }
    std::uint16_t contextId;
    CZyQueueInfo internalQueue;
    CZyQueueInfo externalQueue;
};

// Copies share one block; the last owner frees it.
class CZyDispatcherInfoVector : public CZyDispatcherInfo
{
public:
    CZyDispatcherInfoVector() {}
    explicit CZyDispatcherInfoVector(SZyDispatcherInfoArray const& array);
    CZyDispatcherInfoVector(CZyDispatcherInfoVector const& other) : CZyDispatcherInfo(), mBlock(other.mBlock) {}
    CZyDispatcherInfoVector& operator=(CZyDispatcherInfoVector const& other)
    {
        mBlock = other.mBlock;
        return *this;
    }

    unsigned int size() const { return mBlock.size(); }
    // Out of range: an assertion and this vector's default record.
    CZyDispatcherInfo const& operator[](int index) const;

private:
    TZySharedInfoBlock<CZyDispatcherInfo> mBlock;
};

#endif
