// libvidin-simdecoder: a decoder plug-in stand-in. Its analogue properties
// are read from the state of the frame source that the source index picks,
// and it sends its registered event pulses when the signal comes or goes.
#include "StandIn.hpp"

#include <vidsim/FrameSource.hpp>

#include <plat/neutrino.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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
// The MHL/HDMI receiver's properties: integers read from the model ...
const uint32_t kAudioEnable = FCC('N', 'A', 'E', 'N');
const uint32_t kPll = FCC('N', 'G', 'P', 'L');
const uint32_t kChannels = FCC('N', 'G', 'C', 'C');
const uint32_t kEncrypted = FCC('N', 'M', 'C', 'E');
const uint32_t kWidth = FCC('N', 'S', 'W', 'I');
const uint32_t kHeight = FCC('N', 'S', 'H', 'E');
const uint32_t kHdmiLock = FCC('N', 'V', 'L', 'K');
const uint32_t kDevType = FCC('N', 'D', 'E', 'V');
// ... records read from the model ...
const uint32_t kInfoFrame = FCC('N', 'G', 'I', 'F');
const uint32_t kChanStatus = FCC('N', 'G', 'C', 'S');
const uint32_t kAcr = FCC('N', 'G', 'A', 'I');
// ... and settings, recorded with their values.
const uint32_t kMclk = FCC('N', 'S', 'M', 'C');
const uint32_t kUnmute = FCC('N', 'A', 'M', 'U');
const uint32_t kMuteConfig = FCC('N', 'A', 'M', 'C');
const uint32_t kCec = FCC('C', 'E', 'C', 'C');
const uint32_t kMsc = FCC('M', 'S', 'C', 'C');

bool hdmiInt(uint32_t p)
{
    return p == kAudioEnable || p == kPll || p == kChannels || p == kEncrypted || p == kWidth || p == kHeight ||
           p == kHdmiLock || p == kDevType;
}

standin::Registry sReg("simdecoder", {kLock,
                                      kFsc,
                                      kFreq,
                                      kWss,
                                      kCurNorm,
                                      kSource,
                                      FCC('A', 'S', 'T', 'P'),
                                      FCC('Q', 'C', 'N', 'D'),
                                      FCC('N', 'I', 'N', '1'),
                                      kRegister,
                                      FCC('Q', 'V', 'B', 'R'),
                                      FCC('Q', 'E', 'N', 'A'),
                                      kNorm,
                                      FCC('Q', 'D', 'E', 'M'),
                                      kAudioEnable,
                                      kPll,
                                      kChannels,
                                      kEncrypted,
                                      kWidth,
                                      kHeight,
                                      kHdmiLock,
                                      kDevType,
                                      kInfoFrame,
                                      kChanStatus,
                                      kAcr,
                                      kMclk,
                                      kUnmute,
                                      kMuteConfig,
                                      kCec,
                                      kMsc});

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
// or goes after seen, and the receiver's events of the model, each as far as
// the registration's mask (the one of the moment) has them.
void watch(Context* ctx, vidsim::SourceHeader* h, uint32_t seen, uint32_t seenHdmi)
{
    auto send = [ctx](uint32_t ev)
    {
        Registration reg;
        {
            std::lock_guard<std::mutex> lk(ctx->mu);
            reg = ctx->reg;
        }
        if ((uint32_t)reg.mask & ev)
            plat_msg_send_pulse(reg.coid, reg.priority, reg.code, (intptr_t)((uint32_t)reg.mask & ev));
    };
    while (!ctx->stop.load())
    {
        uint32_t bell = h->doorbell.load();
        uint32_t now = h->signalEvents.load();
        uint32_t hdmiNow = h->hdmi.events.load();
        if (now != seen)
        {
            seen = now;
            send(h->signal.load() ? 1u : 2u);
            continue;
        }
        if (hdmiNow != seenHdmi)
        {
            seenHdmi = hdmiNow;
            send(h->hdmi.eventBits.load());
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
    if (p == kAudioEnable)
        if (vidsim::SourceHeader* h = ctx->header())
            h->hdmi.audioEnable = (uint32_t)v;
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
    else if ((p == kMsc || p == kAcr) && v)
    {
        auto* w = (const uint32_t*)v;
        call = standin::fourcc(p) + " " + std::to_string(w[0]) + " " + std::to_string(w[1]);
    }
    else if (p == kMuteConfig && v)
    {
        uint32_t w[2];
        std::memcpy(w, v, sizeof w);
        call =
            "NAMC " + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(((const uint8_t*)v)[8]);
    }
    else
        call = standin::fourcc(p) + " " + (p == kNorm && v ? (const char*)v : v ? "ptr" : "null");
    if (!sReg.admitSet(ctx, p, call))
        return -1;
    if (p == kRegister && v)
    {
        // A new registration replaces the old one; the watcher reads it per event.
        std::lock_guard<std::mutex> lk(ctx->mu);
        ctx->reg = *(const Registration*)v;
        vidsim::SourceHeader* h = ctx->header();
        if (h && !ctx->watcher.joinable())
            ctx->watcher = std::thread(watch, ctx, h, h->signalEvents.load(), h->hdmi.events.load());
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
    if (p == kLock || p == kFsc || p == kFreq || p == kWss || hdmiInt(p))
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
    else if (hdmiInt(p))
    {
        const vidsim::HdmiState& m = h->hdmi;
        const std::atomic<uint32_t>& f = p == kAudioEnable ? m.audioEnable
                                         : p == kPll       ? m.pllLocked
                                         : p == kChannels  ? m.channels
                                         : p == kEncrypted ? m.encrypted
                                         : p == kWidth     ? m.width
                                         : p == kHeight    ? m.height
                                         : p == kHdmiLock  ? m.lock
                                                           : m.devType;
        *v = (int32_t)f.load();
    }
    else
        *v = ctx->ints.count(p) ? ctx->ints[p] : 0;
    return 0;
}

// The current norm is handed out as a pointer; the receiver's records are
// written into the caller's buffer that *v points to.
VIDSIM_EXPORT int capture_get_property_p(capture_context_t ctx, uint32_t p, void** v)
{
    const bool record = p == kInfoFrame || p == kChanStatus || p == kAcr;
    if (!ctx || !v || (p != kCurNorm && !record) || !sReg.known(p) || sReg.fails(p) || (record && !*v))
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
    if (p == kInfoFrame)
        std::memcpy(*v, h->hdmi.infoFrame, sizeof h->hdmi.infoFrame);
    else if (p == kChanStatus)
        std::memcpy(*v, h->hdmi.channelStatus, 5);
    else if (p == kAcr)
    {
        const uint32_t acr[2] = {h->hdmi.acrN.load(), h->hdmi.acrCts.load()};
        std::memcpy(*v, acr, sizeof acr);
    }
    else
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
