// Settings page image builder: values are kept in the order of their table
// entries and moved in place as the table grows or a value changes length.
#include <pagemirror/SysetPageBld.h>

#include <cstring>

namespace
{

const uint32_t kMarker = 0xBADC0FFEu;
const uint32_t kHeader = 3;
const uint32_t kEntry = 6;
const uint32_t kMaxValue = 0xFFFFu;
const uint32_t kMaxTable = 0xFFFFu;

struct Handle
{
    uint32_t marker;
    uint32_t used;
};

uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool valid(const SysetPageBld_Context* c)
{
    return c != nullptr && c->image != nullptr && c->capacity > 2 && c->allocate != nullptr && c->free != nullptr;
}

Handle* handleOf(const SysetPageBld_Context* c)
{
    Handle* h = static_cast<Handle*>(c->handle);
    return h != nullptr && h->marker == kMarker ? h : nullptr;
}

} // namespace

extern "C"
{

    int SysetPageBld_init(SysetPageBld_Context* context, uint32_t itemCount)
    {
        if (!valid(context))
            return 1;
        // Every item needs its entry and at least one value byte.
        if (itemCount > (context->capacity - kHeader) / (kEntry + 1) || itemCount * kEntry > kMaxTable)
            return 2;
        Handle* h = static_cast<Handle*>(context->allocate(sizeof(Handle)));
        if (h == nullptr)
            return 2;
        context->handle = h;
        uint8_t* img = context->image;
        img[0] = 1;
        put16(img + 1, itemCount * kEntry);
        for (uint32_t i = 0; i < itemCount; ++i)
        {
            put32(img + kHeader + i * kEntry, SYSETPAGEBLD_FREE_ID);
            put16(img + kHeader + i * kEntry + 4, 0);
        }
        h->marker = kMarker;
        h->used = kHeader + itemCount * kEntry;
        return 0;
    }

    int SysetPageBld_setItem(SysetPageBld_Context* context, uint32_t itemId, const void* data, uint32_t length)
    {
        if (!valid(context) || data == nullptr || itemId == SYSETPAGEBLD_FREE_ID || length == 0)
            return 1;
        Handle* h = handleOf(context);
        if (h == nullptr)
            return 3;
        // The entry keeps the length in 16 bits.
        if (length > kMaxValue)
            return 2;
        uint8_t* img = context->image;
        const uint32_t table = get16(img + 1);
        const uint32_t used = h->used;
        const uint32_t valuesStart = kHeader + table;
        if (used > context->capacity || valuesStart > used)
            return 3;
        const uint32_t room = context->capacity - used;
        const uint8_t* src = static_cast<const uint8_t*>(data);

        uint32_t offset = valuesStart;
        for (uint32_t i = 0; i < table / kEntry; ++i)
        {
            uint8_t* entry = img + kHeader + i * kEntry;
            const uint32_t id = get32(entry);
            const uint32_t old = get16(entry + 4);
            if (id == itemId)
            {
                if (offset + old > used)
                    return 3;
                if (old != length)
                {
                    // Signed 32-bit: a growth is checked against the room whatever its size.
                    const int32_t diff = static_cast<int32_t>(length) - static_cast<int32_t>(old);
                    if (diff > static_cast<int32_t>(room))
                        return 2;
                    const uint32_t oldEnd = offset + old;
                    std::memmove(img + oldEnd + diff, img + oldEnd, used - oldEnd);
                    h->used = static_cast<uint32_t>(static_cast<int32_t>(used) + diff);
                    put16(entry + 4, length);
                }
                std::memcpy(img + offset, src, length);
                return 0;
            }
            if (id == SYSETPAGEBLD_FREE_ID)
            {
                if (length > room)
                    return 2;
                put32(entry, itemId);
                put16(entry + 4, length);
                std::memcpy(img + used, src, length);
                h->used = used + length;
                return 0;
            }
            offset += old;
        }
        // Table full: one more entry, every value moves 6 bytes up.
        if (length + kEntry > room || table + kEntry > kMaxTable)
            return 2;
        std::memmove(img + valuesStart + kEntry, img + valuesStart, used - valuesStart);
        uint8_t* entry = img + valuesStart;
        put32(entry, itemId);
        put16(entry + 4, length);
        put16(img + 1, table + kEntry);
        std::memcpy(img + used + kEntry, src, length);
        h->used = used + kEntry + length;
        return 0;
    }

    void SysetPageBld_release(SysetPageBld_Context* context)
    {
        if (!valid(context))
            return;
        Handle* h = handleOf(context);
        if (h == nullptr)
            return;
        h->marker = 0;
        context->free(h);
        context->handle = nullptr;
    }

    uint32_t SysetPageBld_usedSize(const SysetPageBld_Context* context)
    {
        if (!valid(context))
            return 0;
        const Handle* h = handleOf(context);
        return h ? h->used : 0;
    }

} // extern "C"

void prependDataVersion(uint16_t version, CZyBuffer& value)
{
    const unsigned int size = value.getSize();
    CZyBuffer longer(size + 2u);
    uint8_t* p = longer.getBuffer();
    p[0] = static_cast<uint8_t>(version);
    p[1] = static_cast<uint8_t>(version >> 8);
    if (size != 0)
        std::memcpy(p + 2, value.getData(), size);
    value = longer;
}
