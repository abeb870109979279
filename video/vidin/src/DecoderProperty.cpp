/*
 * Reads and writes properties of a video decoder through the capture functions of a binding's
 * library, and turns the results into errno codes. Four generic calls, get and set for an integer
 * or a pointer, first ask the library whether it offers the property and then make the call. The
 * named functions go through them and add a log line with the property's name. Results are EOK,
 * EINVAL for a missing argument, ENOENT for a property that is not offered and EIO for a failed
 * call.
 */
#include <vidin/DecoderProperty.hpp>
#include <drvlog/Log.hpp>

#include <cerrno>
#include <cstring>

#ifndef EOK
// Some C libraries define EOK in errno.h and others do not; the code relies on success being 0.
#define EOK 0
#endif

namespace
{
// The common checks of the four generic operations: EOK to go on.
int admit(const DecoderBinding* b, uint32_t code, const char* who)
{
    // These tests come first because the property check already calls through lib with ctx.
    if (!b || !b->lib || !b->ctx)
        return EINVAL;
    if (!b->lib->capture_is_property(b->ctx, code))
    {
        logVerbose1("decoder/%s: property=%u is inaccessible !", who, code);
        return ENOENT;
    }
    return EOK;
}

int done(int rc, const char* who, const char* what, uint32_t code)
{
    // Failure is the value -1 alone; another nonzero result counts as success. The cause in errno
    // goes to the log, while the caller sees EIO whatever it was.
    if (rc == -1)
    {
        logVerbose1("decoder/%s: %s property=%u failed(%s)", who, what, code, std::strerror(errno));
        return EIO;
    }
    return EOK;
}

// An integer read with its own failure message.
int getU32(const DecoderBinding* b, uint32_t code, uint32_t* out, const char* who, const char* name)
{
    if (!out)
        return EINVAL;
    // The library fills a local, so *out keeps its old value when the read fails.
    int32_t v = 0;
    const int rc = decoderGetProperty_INT32(b, code, &v);
    if (rc != EOK)
    {
        logVerbose1("decoder/%s: get property %s failed(%s)", who, name, std::strerror(rc));
        return rc;
    }
    *out = (uint32_t)v;
    return EOK;
}

// msg is the whole format string: its first %s receives who and a second one, if present, the
// error text. The code of the generic call is returned unchanged, so callers can tell ENOENT from
// EIO.
int setI(const DecoderBinding* b, uint32_t code, int32_t value, const char* who, const char* msg)
{
    const int rc = decoderSetProperty_INT32(b, code, value);
    if (rc != EOK)
        logVerbose1(msg, who, std::strerror(rc));
    return rc;
}

// The pointer counterpart of setI, with the same rule for msg. No length goes with the pointer, so
// the record must have the layout and size that the property expects.
int setP(const DecoderBinding* b, uint32_t code, void* value, const char* who, const char* msg)
{
    const int rc = decoderSetProperty_PTR(b, code, value);
    if (rc != EOK)
        logVerbose1(msg, who, std::strerror(rc));
    return rc;
}

// A pointer read into the caller's buffer.
int getInto(const DecoderBinding* b, uint32_t code, void* buf, const char* who, const char* name)
{
    if (!buf)
        return EINVAL;
    // p starts out as the caller's buffer and the data is expected there; p itself is not handed
    // back. No length is passed, so the buffer must be large enough for the property's data.
    void* p = buf;
    const int rc = decoderGetProperty_PTR(b, code, &p);
    if (rc != EOK)
        logVerbose1("decoder/%s: get property %s failed(%s)", who, name, std::strerror(rc));
    return rc;
}
} // namespace

int decoderGetProperty_INT32(const DecoderBinding* b, uint32_t code, int32_t* value)
{
    // admit has to pass first: it proves that b, lib and ctx are set, which the call below depends
    // on. The library gets value as it is; getU32 gives it the address of a local.
    const int rc = admit(b, code, __func__);
    if (rc != EOK)
        return rc;
    return done(b->lib->capture_get_property_i(b->ctx, code, value), __func__, "get", code);
}

int decoderGetProperty_PTR(const DecoderBinding* b, uint32_t code, void** value)
{
    // value works in both directions: the callers here point it at their own buffer beforehand and
    // afterwards read that buffer, not the pointer.
    const int rc = admit(b, code, __func__);
    if (rc != EOK)
        return rc;
    return done(b->lib->capture_get_property_p(b->ctx, code, value), __func__, "get", code);
}

int decoderSetProperty_INT32(const DecoderBinding* b, uint32_t code, int32_t value)
{
    const int rc = admit(b, code, __func__);
    if (rc != EOK)
        return rc;
    return done(b->lib->capture_set_property_i(b->ctx, code, value), __func__, "set", code);
}

int decoderSetProperty_PTR(const DecoderBinding* b, uint32_t code, void* value)
{
    // Passes the pointer on without looking at what it points to, so the record must stay valid at
    // least for the duration of the call.
    const int rc = admit(b, code, __func__);
    if (rc != EOK)
        return rc;
    return done(b->lib->capture_set_property_p(b->ctx, code, value), __func__, "set", code);
}

int decoderGetAudioOutputEnable(const DecoderBinding* b, uint32_t* enabled)
{
    // Reads back the same property that decoderAudioOuputEnable writes.
    return getU32(b, CAPTURE_PROPERTY_PXROXA_AUDIO_ENABLE, enabled, __func__, "CAPTURE_PROPERTY_PXROXA_AUDIO_ENABLE");
}

int decoderGetAudioPllStatus(const DecoderBinding* b, uint32_t* locked)
{
    return getU32(b, CAPTURE_PROPERTY_PXROXA_AUDIO_GET_PLL_LOCKED_STATUS, locked, __func__,
                  "CAPTURE_PROPERTY_PXROXA_AUDIO_GET_PLL_LOCKED_STATUS");
}

int decoderGetAudioChannelCount(const DecoderBinding* b, uint32_t* count)
{
    return getU32(b, CAPTURE_PROPERTY_PXROXA_AUDIO_GET_CHANNEL_COUNT, count, __func__,
                  "CAPTURE_PROPERTY_PXROXA_AUDIO_GET_CHANNEL_COUNT");
}

int decoderGetMhlHdmiStatus(const DecoderBinding* b, uint32_t* status)
{
    if (!b || !status)
        return EINVAL;
    // Four separate reads go into locals first. If one fails the function returns EIO, even where
    // the cause was ENOENT, and *status is not changed.
    uint32_t enc = 0, w = 0, h = 0, bit0 = 0;
    if (getU32(b, CAPTURE_PROPERTY_PXROXA_MHL_HDMI_IS_CONTENT_ENCRYPTED, &enc, "decoderGetVideoEncription",
               "CAPTURE_PROPERTY_PXROXA_MHL_HDMI_IS_CONTENT_ENCRYPTED") != EOK ||
        getU32(b, CAPTURE_PROPERTY_PXROXA_SRC_WIDTH, &w, "decoderGetVideoWidth", "CAPTURE_PROPERTY_PXROXA_SRC_WIDTH") !=
            EOK ||
        getU32(b, CAPTURE_PROPERTY_PXROXA_SRC_HEIGHT, &h, "decoderGetVideoHeigth",
               "CAPTURE_PROPERTY_PXROXA_SRC_HEIGHT") != EOK)
        return EIO;
    int32_t v = 0;
    if (decoderGetProperty_INT32(b, CAPTURE_PROPERTY_PXROXA_STATUS_BIT0, &v) != EOK)
        return EIO;
    bit0 = (uint32_t)v;
    // The top five bits of the caller's word survive; the lower 27 are rebuilt, and bit 2 ends up
    // 0.
    uint32_t word = *status & 0xF8000000u;
    // Bit 0 is the status bit, bit 1 encryption, bits 3 to 14 the height and bits 15 to 26 the
    // width, so sizes above 4095 lose their high bits. Encrypted 1280x720 with the status bit set
    // gives 1 | 2 | 0x1680 | 0x2800000 = 0x2801683.
    word |= (bit0 & 1u) | ((enc & 1u) << 1) | ((h & 0xFFFu) << 3) | ((w & 0xFFFu) << 15);
    *status = word;
    return EOK;
}

int decoderGetVideoDeviceType(const DecoderBinding* b, uint32_t* type)
{
    uint32_t t = 0;
    // A null type is passed on as a null output, so getU32 answers EINVAL before the library is
    // asked. The raw values 1, 2 and 4 become 1, 2 and 3; others, such as 3, become 0.
    const int rc = getU32(b, CAPTURE_PROPERTY_PXROXA_MHL_HDMI_DEVICE_TYPE, type ? &t : nullptr, __func__,
                          "CAPTURE_PROPERTY_PXROXA_MHL_HDMI_DEVICE_TYPE");
    if (rc != EOK)
        return rc;
    *type = t == 1 ? 1 : t == 2 ? 2 : t == 4 ? 3 : 0;
    return EOK;
}

int decoderIsCableConnected(const DecoderBinding* b, uint32_t* connected)
{
    if (!b || !connected)
        return EINVAL;
    // The connection is derived from the device type: raw 4 becomes type 3 and so connected, while
    // an unknown raw 3 becomes type 0 and counts as not connected. A failed read gives EIO and
    // leaves *connected alone.
    uint32_t t = 0;
    if (decoderGetVideoDeviceType(b, &t) != EOK)
        return EIO;
    *connected = t != 0 ? 1 : 0;
    return EOK;
}

int decoderReadAudioInfoframe(const DecoderBinding* b, uint8_t* reply)
{
    if (!reply)
        return EINVAL;
    // The record starts zeroed, so bytes the library does not write reach the reply as 0.
    uint8_t rec[kDecoderInfoFrameBytes] = {};
    void* p = rec;
    const int rc = decoderGetProperty_PTR(b, CAPTURE_PROPERTY_PXROXA_AUDIO_GET_INFO_FRAME, &p);
    if (rc != EOK)
    {
        logVerbose1("decoder/%s: property CAPTURE_PROPERTY_PXROXA_AUDIO_GET_INFO_FRAME is inaccessible !", __func__);
        return rc;
    }
    // Clearing waits until the read has succeeded, so an error leaves the reply untouched. The
    // caller's buffer must hold kAudioInfoFrameReplyBytes.
    std::memset(reply, 0, kAudioInfoFrameReplyBytes);
    // The record is spread over a wider layout: bytes 4 to 7 go to 20, byte 8 to 24, bytes 12 to
    // 19 to 28 and 32, and bytes 20 and 22 to 36 and 38. Reply bytes not named here stay 0.
    reply[0] = rec[0];
    reply[1] = rec[1];
    std::memcpy(reply + 20, rec + 4, 4);
    reply[24] = rec[8];
    std::memcpy(reply + 28, rec + 12, 4);
    std::memcpy(reply + 32, rec + 16, 4);
    reply[36] = rec[20];
    reply[38] = rec[22];
    logVerbose1("decoder/%s: not all field in DCMD_CAPTUREAUDIO_GET_INFO_FRAME are filled out correctly !!!", __func__);
    return EOK;
}

int decoderGetAudioChanStatus(const DecoderBinding* b, uint8_t* status5)
{
    return getInto(b, CAPTURE_PROPERTY_PXROXA_AUDIO_GET_CHANNEL_STATUS_DATA, status5, __func__,
                   "CAPTURE_PROPERTY_PXROXA_AUDIO_GET_CHANNEL_STATUS_DATA");
}

int decoderGetAcrInfo(const DecoderBinding* b, uint8_t* acr8)
{
    return getInto(b, CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO, acr8, __func__,
                   "CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO");
}

int decoderSetMCLK_OUT(const DecoderBinding* b, uint32_t selection)
{
    // A selection above 6 is not an error; it is replaced by 0, so 6 is sent as 6 and 7 as 0.
    return setI(b, CAPTURE_PROPERTY_PXROXA_AUDIO_SET_DPLL_AUDIO_MCLK_OUT, selection <= 6 ? (int32_t)selection : 0,
                __func__,
                "decoder/%s: property CAPTURE_PROPERTY_PXROXA_AUDIO_SET_DPLL_AUDIO_MCLK_OUT is inaccessible !");
}

int decoderSetAudioUnmute(const DecoderBinding* b, uint32_t value)
{
    return setI(b, CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE, (int32_t)value, __func__,
                "decoder/%s: property CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE is inaccessible !");
}

int decoderAudioOuputEnable(const DecoderBinding* b, uint32_t enable)
{
    return setI(b, CAPTURE_PROPERTY_PXROXA_AUDIO_ENABLE, (int32_t)enable, __func__,
                "decoder/%s: set property CAPTURE_PROPERTY_PXROXA_AUDIO_ENABLE failed(%s)");
}

int decoderDoCec(const DecoderBinding* b, uint32_t command)
{
    return setI(b, CAPTURE_PROPERTY_PXROXA_CEC_COMMAND, (int32_t)command, __func__,
                "decoder/%s: property DCMD_MHL_HDMI_SEND_CEC_COMMAND is inaccessible !");
}

int decoderSetAudioMuteConfig(const DecoderBinding* b, void* record)
{
    return setP(b, CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG, record, __func__,
                "decoder/%s: property CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG is inaccessible !");
}

int decoderDoMSC(const DecoderBinding* b, void* record)
{
    return setP(b, CAPTURE_PROPERTY_PXROXA_MHL_HDMI_SEND_MSC_RCP_COMMAND, record, __func__,
                "decoder/%s: property CAPTURE_PROPERTY_PXROXA_MHL_HDMI_SEND_MSC_RCP_COMMAND is inaccessible !");
}

int decoderSetAudioMuteEventConfig(const DecoderBinding*, uint32_t)
{
    // No property is behind this call. It answers with the code admit uses for a property that is
    // not offered, so a caller can treat both cases alike.
    logVerbose1("decoder/%s: property DCMD_CAPTUREAUDIO_SET_MUTE_EVENT_MASK is inaccessible !", __func__);
    return ENOENT;
}

int decoderGetCecCommandResult(const DecoderBinding*, uint32_t*)
{
    // As with the mute event call, ENOENT comes back without a look at the arguments, and the
    // result word is not written.
    logVerbose1("decoder/%s: property DCMD_MHL_HDMI_GET_RESULT is inaccessible !", __func__);
    return ENOENT;
}

int decoderGetCecDeckStatus(const DecoderBinding*, uint32_t*)
{
    logVerbose1("decoder/%s: property DCMD_MHL_HDMI_GET_CEC_DECK_STATUS is inaccessible !", __func__);
    return ENOENT;
}
