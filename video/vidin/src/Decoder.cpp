/*
 * Runs the video decoder ports: it opens a capture context per decoder, passes on source, standard
 * and deinterlace settings, reads the signal status and turns driver pulses into actions.
 * initIrqProcessing must fill g_decoderPulseTable first; decoderInitialize then binds its port to
 * the entry with the configured pulse code and registers that entry with the driver or the MHL
 * receiver. An arriving pulse goes through pulseHandler to decoderPulseEvent, which finds the port
 * in the table and either sets the viewport of the matching capture window or calls
 * g_decoderEventHook.
 */
#include <vidin/Decoder.hpp>
#include <vidin/DisplayWindow.hpp>
#include <drvlog/Log.hpp>
#include <vidin/System.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The driver is given the address of an entry's reg, so the table has static storage and its
// entries stay where they are.
DecoderPulseEntry g_decoderPulseTable[8];

namespace
{
// Default target of g_decoderEventHook. decoderPulseEvent calls the hook without a null test, so a
// replacement must not be null either.
void noEventHook(uint32_t, uint32_t) {}

const char kDefaultNorm[] = "AUTO_PAL_BGHID_NTSC_J_SECAM";

void copyNorm(char* dst, size_t size, const char* src)
{
    std::strncpy(dst, src, size - 1);
    dst[size - 1] = '\0';
}

bool known(DecoderInstance* d, uint32_t prop)
{
    return d->lib.capture_is_property(d->ctx, prop) != 0;
}
} // namespace

void (*g_decoderEventHook)(uint32_t vpIdx, uint32_t event) = noEventHook;

DecoderInstance* decoderCreateInstance()
{
    return (DecoderInstance*)std::calloc(1, sizeof(DecoderInstance));
}

// Bad arguments, a failed load or a missing context return -1. Later failures, such as lanes,
// receiver, pulse registration or verbosity, are logged and still return 0, so a decoder can come
// up without events.
int decoderInitialize(DecoderInstance* d, const DecoderConfig* cfg, uint32_t vpIdx)
{
    if (!d || !cfg)
        return -1;
    logVerbose1("decoder/%s - VP%d capturelib_load(%s)", __func__, (int)vpIdx, cfg->dll);
    if (capturelib_load(&d->lib, cfg->dll) != 0)
    {
        logError("decoder/%s: capturelib_load(%s) failed(%s)", __func__, cfg->dll, std::strerror(errno));
        return -1;
    }
    d->vpIdx = vpIdx;
    d->source = 0;
    copyNorm(d->norm, sizeof d->norm, kDefaultNorm);
    d->deinterlacing = 1;
    d->sourceType = cfg->inputTypeID;
    d->lanes = (int32_t)cfg->nLanes;
    d->mhl = nullptr;
    d->ctx = d->lib.capture_create_context(0);
    if (!d->ctx)
    {
        logError("decoder/%s - VP%d capture_create_context failed: %s", __func__, (int)vpIdx, std::strerror(errno));
        capturelib_unload(&d->lib);
        return -1;
    }
    if (known(d, CAPTURE_PROPERTY_CSI2_NUM_DATA_LANES) &&
        d->lib.capture_set_property_i(d->ctx, CAPTURE_PROPERTY_CSI2_NUM_DATA_LANES, (int32_t)cfg->nLanes) != 0)
        logError("decoder/%s: capture_set_property_i(CAPTURE_PROPERTY_CSI2_NUM_DATA_LANES) failed(%s)", __func__,
                 std::strerror(errno));
    if (cfg->mhlEnabled)
    {
        // The receiver's events reach the port's pulse through the device's observer list.
        d->mhl = mhlHdmiInit(d->ctx, &d->lib);
        // The code must be one that initIrqProcessing attached, from 0 to 7. Otherwise no entry is
        // found, an error is logged and no pulse is registered for this decoder.
        DecoderPulseEntry* e = decoderPulseRegister((int32_t)cfg->pulseCode, vpIdx);
        if (!d->mhl)
            logError("decoder/%s - VP%d mhlHdmiInit failed", __func__, (int)vpIdx);
        else if (!e)
            logError("decoder/%s: there is no Pulse for given decoder VP=%d", __func__, (int)vpIdx);
        else if (int rc = mhlHdmiNotifyOnSignalDimensionChange(d->mhl, e->reg.coid, e->reg.code))
            logError("decoder/%s: mhlHdmiNotifyOnSignalDimensionChange failed(%s)", __func__, std::strerror(rc));
    }
    else
    {
        if (cfg->int1Vector != -1)
        {
            logVerbose1("decoder(%u)/%s: set INT1 vector (%i)", vpIdx, __func__, cfg->int1Vector);
            if (d->lib.capture_set_property_i(d->ctx, CAPTURE_PROPERTY_PXROXA_DECODER_INT1_VECTOR, cfg->int1Vector) !=
                0)
                logError("decoder(%u)/%s: capture_set_property_i(CAPTURE_PROPERTY_PXROXA_DECODER_INT1_VECTOR) "
                         "failed(%s)",
                         vpIdx, __func__, std::strerror(errno));
        }
        if (known(d, CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT))
        {
            DecoderPulseEntry* e = decoderPulseRegister((int32_t)cfg->pulseCode, vpIdx);
            if (!e)
                logError("decoder/%s: there is no Pulse for given decoder VP=%d", __func__, (int)vpIdx);
            else
            {
                logVerbose1("decoder(%u)/%s: register event listener(pulsecode: %i; coid: %i)", vpIdx, __func__,
                            e->reg.code, e->reg.coid);
                if (d->lib.capture_set_property_p(d->ctx, CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT, &e->reg) != 0)
                    logError("decoder/%s: capture_set_property_p(CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT) failed(%s)",
                             __func__, std::strerror(errno));
            }
        }
    }
    logVerbose1("decoder(%u)/%s: verbosity = %i", vpIdx, __func__, cfg->verbosity);
    if (d->lib.capture_set_property_i(d->ctx, CAPTURE_PROPERTY_VERBOSITY, cfg->verbosity) != 0)
        logError("decoder(%u)/%s: capture_set_property_i(CAPTURE_PROPERTY_VERBOSITY) failed(%s)", vpIdx, __func__,
                 std::strerror(errno));
    return 0;
}

void decoderDestroyInstance(DecoderInstance* d)
{
    if (!d)
        return;
    logVerbose1("decoder/%s - VP%d", __func__, (int)d->vpIdx);
    // The receiver was given d->lib and the context is destroyed through it, so both go before the
    // library is unloaded.
    decoderStopContext(d);
    capturelib_unload(&d->lib);
    std::free(d);
}

// Clears each pointer after its release, so repeated calls do nothing. The instance itself
// survives, but decoderEnable returns -1 while ctx is null.
void decoderStopContext(DecoderInstance* d)
{
    if (d && d->mhl)
    {
        mhlHdmiRelease(d->mhl); // before the context it reads
        d->mhl = nullptr;
    }
    if (d && d->ctx)
    {
        d->lib.capture_destroy_context(d->ctx);
        d->ctx = nullptr;
    }
}

void decoderUpdate(DecoderInstance* d)
{
    if (!d)
        return;
    logVerbose1("decoder/%s - VP%d", __func__, (int)d->vpIdx);
    if (d->ctx && d->lib.capture_update(d->ctx, 0) == -1)
        logError("decoder/%s capture_update - VP%d failed (%s)", __func__, (int)d->vpIdx, std::strerror(errno));
}

// The source type goes out before the source index, and a negative type is not sent. A refused
// type is logged and the index still follows. The source is stored even without a context or after
// a refusal, and decoderEnable sends it again.
void decoderSetSource(DecoderInstance* d, int32_t source)
{
    if (!d)
        return;
    logVerbose1("decoder/%s - VP%d = %d", __func__, (int)d->vpIdx, source);
    if (d->ctx)
    {
        if (d->sourceType >= 0 && known(d, CAPTURE_PROPERTY_ADV_SRC_TYPE) &&
            d->lib.capture_set_property_i(d->ctx, CAPTURE_PROPERTY_ADV_SRC_TYPE, d->sourceType) != 0)
            logError("decoder/%s - VP%d Error: CAPTURE_PROPERTY_ADV_SRC_TYPE", __func__, (int)d->vpIdx);
        if (d->lib.capture_set_property_i(d->ctx, CAPTURE_PROPERTY_SRC_INDEX, source) != 0)
            logError("decoder/%s - VP%d failed (%s)", __func__, (int)d->vpIdx, std::strerror(errno));
    }
    d->source = source;
}

// Sends the stored source, standard and deinterlace value before CAPTURE_ENABLE, so they are in
// place when capturing starts. Their failures are logged; with a context present, just a refused
// enable returns -1.
int decoderEnable(DecoderInstance* d)
{
    if (!d || !d->ctx)
        return -1;
    decoderSetSource(d, d->source);
    if (d->lib.capture_set_property_p(d->ctx, CAPTURE_PROPERTY_NORM, d->norm) != 0)
        logError("decoder/%s - VP%d capture_set_property_p(CAPTURE_PROPERTY_NORM) failed: %s", __func__, (int)d->vpIdx,
                 std::strerror(errno));
    if (d->lib.capture_set_property_i(d->ctx, CAPTURE_PROPERTY_DEINTERLACE_MODE, d->deinterlacing) != 0)
        logError("decoder/%s - VP%d capture_set_property_p(CAPTURE_PROPERTY_DEINTERLACE_MODE) failed (%s)", __func__,
                 (int)d->vpIdx, std::strerror(errno));
    if (d->lib.capture_set_property_i(d->ctx, CAPTURE_ENABLE, 1) != 0)
    {
        logError("decoder/%s - VP%d capture_set_property_i(CAPTURE_ENABLE) failed: %s", __func__, (int)d->vpIdx,
                 std::strerror(errno));
        return -1;
    }
    return 0;
}

int decoderDisable(DecoderInstance* d)
{
    if (!d || !d->ctx)
        return -1;
    if (d->lib.capture_set_property_i(d->ctx, CAPTURE_ENABLE, 0) != 0)
    {
        logError("decoder/%s - VP%d capture_set_property_i(CAPTURE_ENABLE) failed: %s", __func__, (int)d->vpIdx,
                 std::strerror(errno));
        return -1;
    }
    return 0;
}

// Stores the driver's value, which decoderEnable sends. Mode 3 gives 1 here but 0 in
// captureSetMode, so the two mappings are not interchangeable. Mode 2 and unknown numbers are
// logged and keep the old value.
void decoderSetMode(DecoderInstance* d, int32_t mode)
{
    if (!d)
        return;
    logVerbose1("decoder/%s - VP%d set de-interlace mode to %i", __func__, (int)d->vpIdx, mode);
    switch (mode)
    {
    case 0:
        d->deinterlacing = 2;
        break;
    case 1:
    case 3:
        d->deinterlacing = 1;
        break;
    case 4:
        d->deinterlacing = 0;
        break;
    default:
        logError("decoder/%s - VP%d not supported mode %d", __func__, (int)d->vpIdx, mode);
        break;
    }
}

void decoderSetStandard(DecoderInstance* d, const char* norm)
{
    if (!d || !norm)
        return;
    copyNorm(d->norm, sizeof d->norm, norm);
    logVerbose1("decoder/%s - VP%d = %s", __func__, (int)d->vpIdx, d->norm);
    if (d->ctx && d->lib.capture_set_property_p(d->ctx, CAPTURE_PROPERTY_NORM, d->norm) != 0)
        logError("decoder/%s - VP%d capture_set_property_p(CAPTURE_PROPERTY_NORM) failed: %s", __func__, (int)d->vpIdx,
                 std::strerror(errno));
}

// Packs the signal state into one word: bits 24 to 27 hold the norm, bits 12 to 15 the low four
// bits of WSS, and lower bits flag locks and problems. Lock, FSC lock, a nonzero field frequency,
// "PAL_B_G_H_I_D" (index 4) and WSS 2 give 0x10 | 0x20 | 0x04000000 | 0x2000 = 0x04002030. On -1,
// where LOCK is unknown or a query other than WSS failed, status is still written; EINVAL leaves
// it untouched.
int decoderGetStatus(DecoderInstance* d, uint32_t* status)
{
    if (!d || !status)
        return EINVAL;
    if (!d->ctx)
    {
        logError("decoder/%s - cap_ctx is NULL !", __func__);
        return EINVAL;
    }
    // The position of a name is the number placed in bits 24 to 27, so reordering the list changes
    // the reported status.
    static const char* const kNorms[] = {"NTSC_M_J", "NTSC_4_43",         "PAL_M",    "PAL_60", "PAL_B_G_H_I_D",
                                         "SECAM",    "PAL_COMBINATION_N", "SECAM_525"};
    uint32_t w = 0;
    int rc = 0;
    int32_t lock = 0, fsc = 0, freq = 0, wss = 0;
    const char* normText = nullptr;
    if (known(d, CAPTURE_PROPERTY_LOCK))
    {
        // Without a lock the word gets 0x08000800, which is norm 8 plus the bit that a failed
        // frequency query also sets. FSC lock, frequency and norm are queried only with a lock.
        if (d->lib.capture_get_property_i(d->ctx, CAPTURE_PROPERTY_LOCK, &lock) != 0)
        {
            w |= 0x80;
            rc = -1;
        }
        else if (!lock)
            w |= 0x08000800;
        else
        {
            w |= 0x10;
            if (known(d, CAPTURE_PROPERTY_FSC_LOCK))
            {
                if (d->lib.capture_get_property_i(d->ctx, CAPTURE_PROPERTY_FSC_LOCK, &fsc) != 0)
                    rc = -1;
                else if (fsc)
                    w |= 0x20;
            }
            if (known(d, CAPTURE_PROPERTY_FIELD_FREQ))
            {
                if (d->lib.capture_get_property_i(d->ctx, CAPTURE_PROPERTY_FIELD_FREQ, &freq) != 0)
                {
                    w |= 0x800;
                    rc = -1;
                }
                else if (freq == 0)
                    w |= 0x100;
            }
            if (known(d, CAPTURE_PROPERTY_CURRENT_NORM))
            {
                void* p = nullptr;
                if (d->lib.capture_get_property_p(d->ctx, CAPTURE_PROPERTY_CURRENT_NORM, &p) != 0 || !p)
                {
                    w |= 0x08000000;
                    rc = -1;
                }
                else
                {
                    normText = (const char*)p;
                    // 8 stands for a name outside the list, whose indexes run from 0 to 7. The 0xF
                    // further down stands for a driver that does not offer the norm property.
                    uint32_t n = 8;
                    for (uint32_t i = 0; i < 8; ++i)
                        if (std::strcmp(normText, kNorms[i]) == 0)
                            n = i;
                    w |= n << 24;
                }
            }
            else
                w |= 0x0F000000;
        }
    }
    else
        rc = -1;
    if (known(d, CAPTURE_PROPERTY_WSS) && d->lib.capture_get_property_i(d->ctx, CAPTURE_PROPERTY_WSS, &wss) == 0)
        w |= ((uint32_t)wss & 0xF) << 12;
    logVerbose1("decoder/%s VP%d - cur norm: %s lock:%d fsclock: %d freq: %d wss:%d ret: %d", __func__, (int)d->vpIdx,
                normText ? normText : "UNKNOWN", lock, fsc, freq, wss, rc);
    *status = w;
    return rc;
}

int decoderGetVideoSize(DecoderInstance* d, int32_t* width, int32_t* height)
{
    // Only an MHL/HDMI receiver (source type 4) knows its picture size.
    if (!d || !width || !height || d->sourceType != 4 || !d->mhl)
        return EINVAL;
    uint32_t w = 0, h = 0;
    const int rc = decoderGetVideoResolution(d->mhl, &w, &h);
    if (rc != 0)
        return rc;
    *width = (int32_t)w;
    *height = (int32_t)h;
    return 0;
}

namespace
{
int pulseHandler(plat_message_context_t* ctp, int code, unsigned, void*)
{
    decoderPulseEvent(code, (uint32_t)ctp->msg->pulse.value.sival_int);
    return 0;
}
} // namespace

// Connects to the dispatcher's own channel and attaches codes 0 to 7, so entry i gets code i. An
// entry whose attach fails keeps code -1 and the rest are still tried; a failed connection is what
// returns -1. vpIdx -1 marks an entry that no decoder has claimed.
int initIrqProcessing(plat_dispatch_t* dpp)
{
    int coid = plat_message_connect(dpp, 0);
    for (int i = 0; i < 8; ++i)
    {
        DecoderPulseEntry& e = g_decoderPulseTable[i];
        e.reg.coid = coid;
        e.reg.priority = -1;
        e.reg.code = -1;
        e.reg.mask = -1;
        e.vpIdx = -1;
        if (coid != -1 && plat_pulse_attach(dpp, 0, i, pulseHandler, nullptr) == i)
        {
            e.reg.code = i;
            logVerbose1("irqprc/%s: OK to attach pulse coid/pulseCode =%d/%d", __func__, coid, i);
        }
        else
            logError("irqprc/%s: Failed to attach pulse coid/pulseCode =%d/%d", __func__, coid, i);
    }
    return coid == -1 ? -1 : 0;
}

// Searches by code and not by port. Registering the same code again moves the entry to the later
// port, so each decoder needs a code of its own. The result points into the shared table and must
// not be freed.
DecoderPulseEntry* decoderPulseRegister(int32_t code, uint32_t vpIdx)
{
    for (DecoderPulseEntry& e : g_decoderPulseTable)
        if (e.reg.code == code)
        {
            e.vpIdx = (int32_t)vpIdx;
            return &e;
        }
    return nullptr;
}

// Say the decoder on port 2 uses pulse code 5 and reports a found signal. Entry 5 has vpIdx 2, the
// search stops at the first capture port whose decoderVPidx is 2, and that port's window may get
// the decoder's picture size. An event without DECODER_EVENT_SIGNAL_FOUND goes to the hook with
// port 2 instead.
void decoderPulseEvent(int code, uint32_t event)
{
    logVerbose1("irqprc/%s: Event was received pulsecode/event=%d/%u", "decoderPulseHandler", code, event);
    VidinConfig* cfg = &g_vidinConfig;
    if (cfg->numberVPs == 0)
        return;
    // Every entry, not only the first numberVPs: a decoder's pulse code need not be below the port count.
    for (DecoderPulseEntry& e : g_decoderPulseTable)
    {
        if (e.vpIdx < 0 || e.reg.code != code)
            continue;
        if (event & DECODER_EVENT_SIGNAL_FOUND)
        {
            int capVp = -1;
            for (uint32_t i = 0; i < cfg->numberVPs; ++i)
                if (cfg->ports[i].kind == VP_KIND_VCAP && cfg->ports[i].cfg.vcap.decoderVPidx == e.vpIdx)
                {
                    capVp = (int)i;
                    break;
                }
            logVerbose1("irqprc/%s: MHL_HDMI_EVENT_DEV_STATUS event received(decoder VP: %i, capture VP: %i)",
                        "decoderPulseHandler", e.vpIdx, capVp);
            // initIrqProcessing gives each attached code to one entry, so returning here skips no
            // other match.
            if (capVp < 0)
                return;
            VideoPortRecord& cap = cfg->ports[capVp];
            if (!cap.capturing.load())
                return;
            // A viewport with nonzero width and height is left alone. The size read from the
            // decoder goes to the window but not into cap, so the next found signal asks for it
            // again.
            if (cap.viewportW == 0 || cap.viewportH == 0)
            {
                int32_t w = 0, h = 0;
                // A null object leads to EINVAL from decoderGetVideoSize, and the window then
                // stays as it is.
                auto* dec = (DecoderInstance*)cfg->ports[e.vpIdx].object;
                if (decoderGetVideoSize(dec, &w, &h) == 0)
                {
                    logVerbose1("irqprc/%s: inputViewport height or width is 0. Get from decoder with idx %i - "
                                "(%ix%i).",
                                "decoderPulseHandler", e.vpIdx, w, h);
                    auto* holder = (CaptureUnitHolder*)cap.object;
                    if (holder && holder->window)
                        windowSetViewport(holder->window, cap.viewportX, cap.viewportY, w, h);
                }
            }
        }
        else
        {
            logVerbose1("irqprc/%s: Unblock client for VP=%d", "decoderPulseHandler", e.vpIdx);
            g_decoderEventHook((uint32_t)e.vpIdx, event);
        }
    }
}
