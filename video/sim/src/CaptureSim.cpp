// libcapture-sim: the capture library of a capture unit. It keeps the
// buffers and properties it is given; a get_frame waits for the next frame
// of its source (the source index picks "/vidsim-csi<N>") and copies it
// into the next free buffer, as the capture path's DMA would.
#include "StandIn.hpp"

#include <vidsim/FrameSource.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <new>

namespace
{
#define FCC(a, b, c, d) ((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d))
const uint32_t kEnable = FCC('Q', 'E', 'N', 'A');
const uint32_t kNBuffers = FCC('Q', 'F', 'B', 'N');
const uint32_t kBuffers = FCC('Q', 'F', 'B', 'A');
const uint32_t kStride = FCC('Q', 'D', 'F', 'S');
const uint32_t kDstWidth = FCC('Q', 'D', 'F', 'W');
const uint32_t kDstHeight = FCC('Q', 'D', 'F', 'H');
const uint32_t kFlags = FCC('Q', 'F', 'B', 'F');
const uint32_t kSource = FCC('Q', 'S', 'I', 'D');
const uint32_t kNorm = FCC('Q', 'N', 'O', 'R');
const uint32_t kPrefix = FCC('Q', 'L', 'M', 'P');

standin::Registry sReg("capture-sim", {kEnable,
                                       FCC('Q', 'D', 'E', 'M'),
                                       kNBuffers,
                                       kBuffers,
                                       kStride,
                                       FCC('Q', 'D', 'F', 'F'),
                                       FCC('Q', 'S', 'W', 'I'),
                                       FCC('Q', 'S', 'H', 'E'),
                                       FCC('Q', 'C', 'W', 'I'),
                                       FCC('Q', 'C', 'H', 'E'),
                                       FCC('Q', 'C', 'X', 'P'),
                                       FCC('Q', 'C', 'Y', 'P'),
                                       kDstWidth,
                                       kDstHeight,
                                       kFlags,
                                       FCC('Q', 'T', 'P', 'R'),
                                       FCC('Q', 'V', 'B', 'F'),
                                       kPrefix,
                                       FCC('Q', 'C', 'N', 'D'),
                                       FCC('Q', 'V', 'B', 'R'),
                                       FCC('O', 'D', 'C', 'K'),
                                       kNorm,
                                       kSource,
                                       FCC('Q', 'B', 'R', 'I'),
                                       FCC('Q', 'C', 'O', 'N'),
                                       FCC('Q', 'S', 'A', 'T'),
                                       FCC('Q', 'H', 'U', 'E')});

struct Context
{
    std::mutex mu;
    std::map<uint32_t, int32_t> ints;
    std::map<uint32_t, void*> ptrs;
    vidsim::SourceMap source;
    int mapped = -1;
    uint32_t lastSeq = 0;
    std::vector<bool> held;
    uint32_t next = 0;

    int32_t i(uint32_t p, int32_t def = 0)
    {
        auto it = ints.find(p);
        return it == ints.end() ? def : it->second;
    }
};

uint64_t nowNs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

// A capture path without a running port or a source sees no frame either:
// like the hardware it answers only when its time-out has passed, so a
// caller that goes round on errors does not spin. The lock is let go while
// waiting so that the port can still be set up.
int failAfter(std::unique_lock<std::mutex>& lk, uint64_t timeoutNs, int err)
{
    lk.unlock();
    struct timespec t = {(time_t)(timeoutNs / 1000000000ull), (long)(timeoutNs % 1000000000ull)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
    {
    }
    errno = err;
    return -1;
}
} // namespace

typedef Context* capture_context_t;

VIDSIM_EXPORT capture_context_t capture_create_context(uint32_t flags)
{
    sReg.record("create " + std::to_string(flags));
    return new (std::nothrow) Context();
}

VIDSIM_EXPORT void capture_destroy_context(capture_context_t ctx)
{
    sReg.record("destroy");
    delete ctx;
}

VIDSIM_EXPORT int capture_is_property(capture_context_t, uint32_t p)
{
    return sReg.known(p) ? 1 : 0;
}

VIDSIM_EXPORT int capture_update(capture_context_t ctx, uint32_t)
{
    return sReg.update(ctx);
}

VIDSIM_EXPORT int capture_set_property_i(capture_context_t ctx, uint32_t p, int32_t v)
{
    if (!sReg.admitSet(ctx, p, standin::fourcc(p) + " " + std::to_string(v)))
        return -1;
    std::lock_guard<std::mutex> lk(ctx->mu);
    ctx->ints[p] = v;
    if (p == kNBuffers)
        ctx->held.assign((size_t)std::max(v, 0), false);
    return 0;
}

VIDSIM_EXPORT int capture_set_property_p(capture_context_t ctx, uint32_t p, void* v)
{
    bool text = (p == kNorm || p == kPrefix) && v;
    if (!sReg.admitSet(ctx, p, standin::fourcc(p) + " " + (text ? (const char*)v : v ? "ptr" : "null")))
        return -1;
    std::lock_guard<std::mutex> lk(ctx->mu);
    ctx->ptrs[p] = v;
    return 0;
}

VIDSIM_EXPORT int capture_get_property_i(capture_context_t ctx, uint32_t p, int32_t* v)
{
    if (!ctx || !v || !sReg.known(p))
    {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(ctx->mu);
    *v = ctx->i(p);
    return 0;
}

VIDSIM_EXPORT int capture_get_property_p(capture_context_t ctx, uint32_t p, void** v)
{
    if (!ctx || !v || !sReg.known(p))
    {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(ctx->mu);
    *v = ctx->ptrs.count(p) ? ctx->ptrs[p] : nullptr;
    return 0;
}

VIDSIM_EXPORT int capture_get_frame(capture_context_t ctx, uint64_t timeout_ns, uint32_t)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    std::unique_lock<std::mutex> lk(ctx->mu);
    if (!ctx->i(kEnable))
        return failAfter(lk, timeout_ns, EINVAL);
    int src = ctx->i(kSource);
    if (ctx->mapped != src)
    {
        if (!ctx->source.open((unsigned)src, false))
        {
            int e = errno;
            ctx->mapped = -1;
            return failAfter(lk, timeout_ns, e);
        }
        ctx->mapped = src;
        ctx->lastSeq = ctx->source.header()->frameSeq.load();
    }
    vidsim::SourceHeader* h = ctx->source.header();
    if (h->eioPending.exchange(0))
    {
        errno = EIO;
        return -1;
    }
    uint64_t end = nowNs() + timeout_ns;
    for (;;)
    {
        uint32_t bell = h->doorbell.load();
        if (h->frameSeq.load() != ctx->lastSeq)
            break;
        uint64_t now = nowNs();
        if (now >= end || !ctx->source.wait(bell, end - now))
        {
            if (h->frameSeq.load() != ctx->lastSeq)
                break;
            errno = ETIMEDOUT;
            return -1;
        }
    }
    uint32_t seq = h->frameSeq.load();
    vidsim::SlotHeader& sh = h->slots[seq % vidsim::kSlots];
    auto** bufs = (uint8_t**)(ctx->ptrs.count(kBuffers) ? ctx->ptrs[kBuffers] : nullptr);
    auto* flags = (uint32_t*)(ctx->ptrs.count(kFlags) ? ctx->ptrs[kFlags] : nullptr);
    size_t n = ctx->held.size();
    int idx = -1;
    for (size_t k = 0; k < n && bufs; ++k)
    {
        size_t c = (ctx->next + k) % n;
        if (!ctx->held[c])
        {
            idx = (int)c;
            break;
        }
    }
    if (idx < 0)
    {
        errno = ENOBUFS;
        return -1;
    }
    ctx->lastSeq = seq;
    ctx->next = (uint32_t)(idx + 1) % (uint32_t)n;
    ctx->held[(size_t)idx] = true;
    uint32_t stride = (uint32_t)ctx->i(kStride, (int32_t)(vidsim::kWidth * vidsim::kBytesPerPixel));
    uint32_t rows = std::min<uint32_t>(sh.height, (uint32_t)std::max(ctx->i(kDstHeight, (int32_t)sh.height), 0));
    uint32_t rowBytes = std::min<uint32_t>(stride, vidsim::kWidth * vidsim::kBytesPerPixel);
    if (bufs[idx])
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(bufs[idx] + size_t(r) * stride,
                        ctx->source.slot(seq % vidsim::kSlots) + size_t(r) * vidsim::kWidth * 2, rowBytes);
    if (flags)
    {
        uint32_t f = 0;
        if (sh.field)
            f |= 0x2 | (sh.field == 2 ? 0x4 : 0);
        if (h->errorPending.exchange(0))
            f |= 0x1;
        flags[idx] = f;
    }
    return idx;
}

VIDSIM_EXPORT int capture_release_frame(capture_context_t ctx, uint32_t idx)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(ctx->mu);
    if (idx >= ctx->held.size() || !ctx->held[idx])
    {
        errno = EINVAL;
        return -1;
    }
    ctx->held[idx] = false;
    return 0;
}

VIDSIM_CONTROLS(sReg)
