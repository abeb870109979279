// blockpeek's actions, description nodes and options.
#pragma once

#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>

#define kAdjProgramName "blockpeek"

enum ESysetAdjAction
{
    eAdjUndefined = 0,
    eAdjDump = 1,
    eAdjBackup = 2,
    eAdjRestore = 3,
    eAdjGet = 4,
    eAdjSet = 5,
    eAdjCheck = 6,
    eAdjGetVer = 7,
    eAdjDumpCache = 8,
    eAdjCheckCache = 9
};

// "undefined", "dump", ...; any other value is asserted and gives "".
const char* getSysetAdjActionText(ESysetAdjAction action);

// The adjust block: item id, size and the layout version this tool knows.
const std::uint32_t kAdjBlockId = 0x800007F4u;
const std::uint32_t kAdjBlockSize = 2036u;
const std::uint16_t kAdjBuiltVersion = 2u;

struct AdjDescType
{
    CZyString name;
    std::uint32_t elementSize = 0;
    std::uint32_t count = 0;
};

struct AdjDescNode
{
    std::uint32_t address = 0;
    CZyString fullName;
    AdjDescType type;
    CZyString value;

    // After other: a greater address and another name.
    bool isAfter(AdjDescNode const& other) const;
};

struct AdjDescNodeOrder
{
    int operator()(AdjDescNode const& a, AdjDescNode const& b) const
    {
        return b.isAfter(a) ? 1 : (a.isAfter(b) ? -1 : 0);
    }
};

typedef TZySortedVector<AdjDescNode, AdjDescNodeOrder> tAdjDescNodes;

struct SysetAdjOptions
{
    bool help = false;
    int endianness = 0; // 1 big, 2 little
    int logTypes = 0;
    int logLevelMask = 0;
    ESysetAdjAction action = eAdjUndefined;
    int dumpMode = 2; // 1 hex, 2 verbose
    CZyString configPath;
    CZyString filePath;
    TZyVector<CZyString> names;
    tAdjDescNodes nodes{150};
    CZyString pagePath;
    CZyString lockPath;
};

// Full-name rule: dot-separated parts, none empty after trimming, at least
// two, the first "E2P".
bool isAdjFullName(const char* name);
