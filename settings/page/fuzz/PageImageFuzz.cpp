// Parse and locate on arbitrary page images: every read must stay inside
// the 8192-byte image whatever its table says.
#include <cfgpage/SysetPageGet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly one page, the rest zero; heap-allocated so that a read past it is caught.
    std::vector<uint8_t> page(8192, 0);
    if (size != 0)
        std::memcpy(page.data(), data, size < page.size() ? size : page.size());
    SysetPageGet_init(page.data());
    uint16_t tableSize = 0;
    const uint8_t* table = nullptr;
    SysetPageGet_getLookupTable(&tableSize, &table);
    // Ids from the table itself, each in every kind, and a few fixed ones.
    std::vector<uint32_t> ids = {0x800007F4u, 0x820C0002u, 0x42820808u, 0x67000005u, 0xFFFFFFFFu, 0};
    for (size_t at = 3;
         at + 4 <= 3u + (size_t(page[1]) | (size_t(page[2]) << 8)) && at + 4 <= page.size() && ids.size() < 64; at += 6)
    {
        uint32_t id;
        std::memcpy(&id, &page[at], 4);
        for (uint32_t kind = 0; kind < 4; ++kind)
            ids.push_back((id & 0x3FFFFFFFu) | (kind << 30));
    }
    uint8_t buf[256];
    for (uint32_t id : ids)
    {
        for (uint16_t version : {uint16_t(0), uint16_t(0x0600), uint16_t(page[8])})
        {
            uint32_t value = 0, length = 0;
            SysetPageGet_getValue(id, version, &value);
            SysetPageGet_getBuffer(id, version, buf, sizeof buf, &length);
            const uint8_t* where = nullptr;
            if (SysetPageGet_getBuffer_internal(page.data(), id, version, &where, &length) == SYSETPAGEGET_OK &&
                (where < page.data() || where + length > page.data() + page.size()))
                __builtin_trap();
        }
        uint16_t dv = 0;
        SysetPageGet_getDataVersion(id, &dv);
    }
    return 0;
}
