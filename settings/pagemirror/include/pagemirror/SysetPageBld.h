/* The in-memory image of the settings page and its builder.
 *
 * Image (little-endian, no alignment): u8 layout version 1, u16 table size
 * (6 bytes per entry), the entries (u32 item id, u16 value length; a free
 * entry is id 0xFFFFFFFF, length 0), then the values back to back in the
 * order of their entries. Values are moved in place as items are added or
 * replaced; nothing is ever written past the capacity. */
#ifndef PAGEMIRROR_SYSETPAGEBLD_H
#define PAGEMIRROR_SYSETPAGEBLD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define SYSETPAGEBLD_FREE_ID 0xFFFFFFFFu

    typedef void* (*SysetPageBld_Allocate)(size_t size);
    typedef void (*SysetPageBld_Free)(void* block);

    /* Owned by the caller; handle is the builder's, null until init. */
    typedef struct SysetPageBld_Context
    {
        uint8_t* image;
        uint32_t capacity;
        SysetPageBld_Allocate allocate;
        SysetPageBld_Free free;
        void* handle;
    } SysetPageBld_Context;

    /* Results: 0 done; 1 invalid context or arguments; 2 no room (or the
     * bookkeeping could not be allocated); 3 not initialised. */
    int SysetPageBld_init(SysetPageBld_Context* context, uint32_t itemCount);
    /* Adds the item or replaces its value; a value longer than 65535 bytes gives
     * 2. On any failure the image is unchanged. */
    int SysetPageBld_setItem(SysetPageBld_Context* context, uint32_t itemId, const void* data, uint32_t length);
    void SysetPageBld_release(SysetPageBld_Context* context);
    /* Bytes of the image in use, 0 when not initialised. */
    uint32_t SysetPageBld_usedSize(const SysetPageBld_Context* context);

#ifdef __cplusplus
}

#include <corekit/ZyBuffer.hpp>

/* Puts the coding-block data version (low byte first) in front of a data
 * group's bytes. */
void prependDataVersion(uint16_t version, CZyBuffer& value);
#endif

#endif
