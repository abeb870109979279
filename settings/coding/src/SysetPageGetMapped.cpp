// Coding reads through the layout map: the id and the version are moved to
// the stored layout before the page reader's plain getters run.
#include "LayoutMap.hpp"

#include <cfgcoding/SysetPageMapping.h>
#include <cfgpage/SysetPageGet.h>

#include <algorithm>
#include <tuple>

namespace
{

const uint32_t kNone = 0xFFFFFFFFu;

bool covered(uint32_t major)
{
    return major == 3 || major == 4 || major == 6;
}

// Moves a coding id (kinds 00 and 01) and its version to the stored layout.
void toStoredLayout(uint32_t& id, uint16_t& version)
{
    if (id & 0x80000000u)
        return;
    const uint32_t group = (id >> 30) == 1 ? ((id >> 23) & 0x3Fu) : id;
    uint16_t stored = 0;
    if (SysetPageGet_getDataVersion(group, &stored) != SYSETPAGEGET_OK)
        stored = version;
    id = SysetPageGet_mapCbItemId(version >> 8, stored >> 8, id);
    version = stored;
}

} // namespace

extern "C"
{

    uint32_t SysetPageGet_mapCbItemId(uint32_t requestedMajor, uint32_t storedMajor, uint32_t id)
    {
        using cfgcoding::kLayoutRowCount;
        using cfgcoding::kLayoutRows;
        using cfgcoding::SLayoutRow;
        if (!covered(requestedMajor) || !covered(storedMajor))
            return kNone;
        if (requestedMajor == storedMajor)
            return id;
        const auto key = std::make_tuple(requestedMajor, storedMajor, id);
        const SLayoutRow* end = kLayoutRows + kLayoutRowCount;
        const SLayoutRow* row =
            std::lower_bound(kLayoutRows, end, key,
                             [](const SLayoutRow& r, const decltype(key)& k)
                             { return std::make_tuple(uint32_t(r.requested), uint32_t(r.stored), r.id) < k; });
        if (row != end && row->requested == requestedMajor && row->stored == storedMajor && row->id == id)
            return row->mapped;
        return id;
    }

    SysetPageGet_EResult SysetPageGet_getMappedCbBuffer(uint32_t id, uint16_t version, uint8_t* destination,
                                                        uint32_t size, uint32_t* length)
    {
        toStoredLayout(id, version);
        if (id == kNone)
            return SYSETPAGEGET_INCONVERTIBLE;
        return SysetPageGet_getBuffer(id, version, destination, size, length);
    }

    SysetPageGet_EResult SysetPageGet_getMappedCbValue(uint32_t id, uint16_t version, uint32_t* value)
    {
        toStoredLayout(id, version);
        if (id == kNone)
            return SYSETPAGEGET_INCONVERTIBLE;
        return SysetPageGet_getValue(id, version, value);
    }

} // extern "C"
