// libvidin-simdecoder: a decoder plug-in stand-in. Its analogue properties
// are read from the state of the frame source that the source index picks,
// and it sends its registered event pulses when the signal comes or goes.
#include "StandIn.hpp"

#include <vidsim/FrameSource.hpp>

#include <plat/neutrino.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <new>
#include <thread>

namespace
{
#define FCC(a, b, c, d) ((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d))
const uint32_t kLock = FCC('A', 'L', 'C', 'K');
const uint32_t kFsc = FCC('A', 'F', 'S', 'C');
const uint32_t kFreq = FCC('A', 'O', 'P', 'F');
const uint32_t kWss = FCC('A', 'W', 'S', 'S');
const uint32_t kCurNorm = FCC('Q', 'Q', 'N', 'M');
const uint32_t kSource = FCC('Q', 'S', 'I', 'D');
const uint32_t kRegister = FCC('N', 'R', 'E', 'V');
const uint32_t kNorm = FCC('Q', 'N', 'O', 'R');

standin::Registry sReg("simdecoder",
                       {kLock, kFsc, kFreq, kWss, kCurNorm, kSource, FCC('A', 'S', 'T', 'P'), FCC('Q', 'C', 'N', 'D'),
                        FCC('N', 'I', 'N', '1'), kRegister, FCC('Q', 'V', 'B', 'R'), FCC('Q', 'E', 'N', 'A'), kNorm,
                        FCC('Q', 'D', 'E', 'M')});

struct Registration
{
    int32_t coid, priority, code, mask;
};

struct Context
{
    std::mutex mu;
    std::map<uint32_t, int32_t> ints;
    vidsim::SourceMap source;
    int mapped = -1;
    Registration reg{-1, -1, -1, 0};
    std::thread watcher;
    std::atomic<bool> stop{false};

    // The source's header, mapped on first use (mu held).
    vidsim::SourceHeader* header()
    {
        int src = ints.count(kSource) ? ints[kSource] : 0;
        if (mapped != src)
        {
            mapped = source.open((unsigned)src, false) ? src : -1;
        }
        return mapped < 0 ? nullptr : source.header();
    }
};

// Sends "signal found" (1) or "signal lost" (2) as the source's signal comes
// or goes after seen, the changes counted when the registration came.
void watch(Context* ctx, vidsim::SourceHeader* h, Registration reg, uint32_t seen)
{
    while (!ctx->stop.load())
    {
        uint32_t bell = h->doorbell.load();
        uint32_t now = h->signalEvents.load();
        if (now != seen)
        {
            seen = now;
            uint32_t ev = h->signal.load() ? 1u : 2u;
            if ((uint32_t)reg.mask & ev)
                plat_msg_send_pulse(reg.coid, reg.priority, reg.code, (intptr_t)ev);
            continue;
        }
        ctx->source.wait(bell, 1000000000ull);
    }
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
    if (!ctx)
        return;
    ctx->stop = true;
    if (ctx->watcher.joinable())
    {
        ctx->source.ring();
        ctx->watcher.join();
    }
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
    return 0;
}

VIDSIM_EXPORT int capture_set_property_p(capture_context_t ctx, uint32_t p, void* v)
{
    std::string call;
    if (p == kRegister && v)
    {
        auto* r = (const Registration*)v;
        call = "NREV coid=" + std::to_string(r->coid) + " code=" + std::to_string(r->code) +
               " mask=" + std::to_string(r->mask);
    }
    else
        call = standin::fourcc(p) + " " + (p == kNorm && v ? (const char*)v : v ? "ptr" : "null");
    if (!sReg.admitSet(ctx, p, call))
        return -1;
    if (p == kRegister && v)
    {
        std::lock_guard<std::mutex> lk(ctx->mu);
        if (ctx->watcher.joinable())
        {
            errno = EBUSY;
            return -1;
        }
        ctx->reg = *(const Registration*)v;
        if (vidsim::SourceHeader* h = ctx->header())
            ctx->watcher = std::thread(watch, ctx, h, ctx->reg, h->signalEvents.load());
    }
    return 0;
}

VIDSIM_EXPORT int capture_get_property_i(capture_context_t ctx, uint32_t p, int32_t* v)
{
    if (!ctx || !v || !sReg.known(p) || sReg.fails(p))
    {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(ctx->mu);
    vidsim::SourceHeader* h = nullptr;
    if (p == kLock || p == kFsc || p == kFreq || p == kWss)
    {
        h = ctx->header();
        if (!h)
        {
            errno = ENODEV;
            return -1;
        }
    }
    if (p == kLock || p == kFsc)
        *v = (int32_t)h->signal.load();
    else if (p == kFreq)
        *v = h->norm.load() == vidsim::NORM_PAL ? 1 : 0;
    else if (p == kWss)
        *v = (int32_t)(h->wss.load() & 0xF);
    else
        *v = ctx->ints.count(p) ? ctx->ints[p] : 0;
    return 0;
}

VIDSIM_EXPORT int capture_get_property_p(capture_context_t ctx, uint32_t p, void** v)
{
    if (!ctx || !v || p != kCurNorm || !sReg.known(p) || sReg.fails(p))
    {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(ctx->mu);
    vidsim::SourceHeader* h = ctx->header();
    if (!h)
    {
        errno = ENODEV;
        return -1;
    }
    *v = (void*)vidsim::normText(h->norm.load());
    return 0;
}

VIDSIM_EXPORT int capture_get_frame(capture_context_t, uint64_t, uint32_t)
{
    // A decoder delivers no frames itself.
    errno = ENOTSUP;
    return -1;
}

#ifndef VIDSIM_NO_RELEASE_FRAME
VIDSIM_EXPORT int capture_release_frame(capture_context_t, uint32_t)
{
    errno = ENOTSUP;
    return -1;
}
#endif

VIDSIM_CONTROLS(sReg)
