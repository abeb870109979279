/* Built as C99: the public header must serve plain C callers. */
#include <svclink_c/DSI.h>

#include <stddef.h>

/* u32 7, the string "ab", u8 9, u64 0x0102030405060708, a counted buffer
 * {0xAA, 0xBB}, a null string. */
int sc_c_build_sample(DSIStream* stream)
{
    const uint32_t a = 7;
    const uint8_t b = 9;
    const uint64_t c = 0x0102030405060708ull;
    struct
    {
        int count;
        int reserved;
        unsigned char bytes[2];
    } buffer = {2, 0, {0xAA, 0xBB}};
    DSIOpen(stream);
    if (DSIWrite(stream, &a, 4, 4) != 4 || DSIWriteString2(stream, "ab") != 3 || DSIWrite(stream, &b, 1, 1) != 1 ||
        DSIWrite(stream, &c, 8, 8) != 8 || DSIWriteBuffer(stream, (const DSIBuffer*)(const void*)&buffer) != 2 ||
        DSIWriteString2(stream, NULL) != 0)
        return -1;
    return DSIGetSize(stream);
}
