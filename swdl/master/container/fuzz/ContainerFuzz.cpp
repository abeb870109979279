// The container handler on arbitrary streams. The first byte picks how the
// rest is cut into transfer blocks (sizes 1 to 256, or one block) and the
// session's offset; every container whole in the pending data is cut and
// dropped as the diagnosis handler does. Never reads or allocates beyond the
// caps.
#include <swdl_container/SwdlDataContainer.hpp>
#include <swdl_container/SwdlDataContainerHandler.hpp>

#include <corekit/ZyBuffer.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1u << 20)
        return 0;
    const unsigned mode = data[0];
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    const size_t block = mode == 0 ? left : (mode & 0x7F) + 1;
    const uint32_t offset = (mode & 0x80) ? 2 : 0;
    CSwdlDataContainerHandler handler;
    while (true)
    {
        const size_t n = left < block ? left : block;
        CZyBuffer b(static_cast<unsigned>(n + offset));
        for (uint32_t i = 0; i < offset && i < b.getSize(); ++i)
            b.getBuffer()[i] = 0xEE;
        if (n > 0)
            b.copyTo(p, static_cast<unsigned>(n), offset);
        SDataHandler* h = handler.init(7, b, offset);
        while (handler.haveEnoughData(h) && handler.getError(h) == 0)
        {
            CSwdlDataContainer* c = handler.createContainer(h);
            if (c == nullptr)
                break;
            c->isValid();
            handler.destroyContainer(c);
        }
        if (handler.getSizeOfPendingData(h) > CSwdlDataContainerHandler::kMaxPendingBytes)
            std::abort();
        p += n;
        left -= n;
        if (left == 0)
            break;
    }
    return 0;
}
