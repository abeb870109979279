#ifndef RUNTIME_ZYTHREADINFO_HPP
#define RUNTIME_ZYTHREADINFO_HPP

// Descriptions of framework threads for debug commands and controllers.
#include <runtime/ZySharedInfoBlock.hpp>

#include <cstdint>

namespace ZyOSTypes
{
struct SZyThreadInfo
{
    std::uint16_t contextId;
    std::int32_t processIndex;
    std::uint32_t osThreadId;
    std::uint32_t processId;
    std::uint64_t executionTime; // ns of CPU time
    char const* processName;
    char threadName[65];
    std::uint32_t watchdogLimit;
};

struct SZyThreadInfoArray
{
    std::uint32_t count;
    SZyThreadInfo infos[1]; // count records
};
} // namespace ZyOSTypes

class CZyThreadInfo : public ZyOSTypes::SZyThreadInfo
{
public:
    CZyThreadInfo();
    explicit CZyThreadInfo(ZyOSTypes::SZyThreadInfo const& info);
};

// Copies share one block; the last owner frees it.
class CZyThreadInfoVector : public CZyThreadInfo
{
public:
    CZyThreadInfoVector() {}
    explicit CZyThreadInfoVector(ZyOSTypes::SZyThreadInfoArray const* array);
    CZyThreadInfoVector(CZyThreadInfoVector const& other) : CZyThreadInfo(), mBlock(other.mBlock) {}
    CZyThreadInfoVector& operator=(CZyThreadInfoVector const& other)
    {
        mBlock = other.mBlock;
        return *this;
    }

    unsigned int size() const { return mBlock.size(); }
    // Out of range: an assertion and this vector's default record.
    CZyThreadInfo const& operator[](int index) const;

private:
    TZySharedInfoBlock<CZyThreadInfo> mBlock;
};

#endif
