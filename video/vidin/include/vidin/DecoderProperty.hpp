// The property access of the MHL/HDMI and capture-audio devices: every
// command is a read or write of a decoder plug-in property. Results are
// error codes: EOK, EINVAL (null argument), ENOENT (the plug-in lacks the
// property), EIO (the plug-in refused it).
#pragma once

#include <vidin/CaptureLib.hpp>

#include <cstddef>
#include <cstdint>

// Gives the MHL/HDMI and audio code named commands over a plug-in's raw property interface. A
// caller passes a binding of context and entry points; the four generic accessors take any
// property code, while the other functions each stand for one operation. Values come back through
// pointer arguments, leaving the return value free for the error code.
enum : uint32_t
{
    // These codes share one number space with the CAPTURE_PROPERTY codes of CaptureLib.hpp, since
    // both go through the same prop argument. A new code must differ from those in both lists.
    CAPTURE_PROPERTY_PXROXA_AUDIO_ENABLE = VIDIN_FOURCC('N', 'A', 'E', 'N'),
    CAPTURE_PROPERTY_PXROXA_AUDIO_GET_PLL_LOCKED_STATUS = VIDIN_FOURCC('N', 'G', 'P', 'L'),
    CAPTURE_PROPERTY_PXROXA_AUDIO_GET_CHANNEL_COUNT = VIDIN_FOURCC('N', 'G', 'C', 'C'),
    CAPTURE_PROPERTY_PXROXA_MHL_HDMI_IS_CONTENT_ENCRYPTED = VIDIN_FOURCC('N', 'M', 'C', 'E'),
    CAPTURE_PROPERTY_PXROXA_SRC_WIDTH = VIDIN_FOURCC('N', 'S', 'W', 'I'),
    CAPTURE_PROPERTY_PXROXA_SRC_HEIGHT = VIDIN_FOURCC('N', 'S', 'H', 'E'),
    CAPTURE_PROPERTY_PXROXA_STATUS_BIT0 = VIDIN_FOURCC('N', 'V', 'L', 'K'),
    CAPTURE_PROPERTY_PXROXA_MHL_HDMI_DEVICE_TYPE = VIDIN_FOURCC('N', 'D', 'E', 'V'),
    CAPTURE_PROPERTY_PXROXA_AUDIO_GET_INFO_FRAME = VIDIN_FOURCC('N', 'G', 'I', 'F'),
    CAPTURE_PROPERTY_PXROXA_AUDIO_GET_CHANNEL_STATUS_DATA = VIDIN_FOURCC('N', 'G', 'C', 'S'),
    CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO = VIDIN_FOURCC('N', 'G', 'A', 'I'),
    CAPTURE_PROPERTY_PXROXA_AUDIO_SET_DPLL_AUDIO_MCLK_OUT = VIDIN_FOURCC('N', 'S', 'M', 'C'),
    CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE = VIDIN_FOURCC('N', 'A', 'M', 'U'),
    // One letter away from the clock output's code: 'NAMC' here, 'NSMC' there.
    CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG = VIDIN_FOURCC('N', 'A', 'M', 'C'),
    CAPTURE_PROPERTY_PXROXA_CEC_COMMAND = VIDIN_FOURCC('C', 'E', 'C', 'C'),
    CAPTURE_PROPERTY_PXROXA_MHL_HDMI_SEND_MSC_RCP_COMMAND = VIDIN_FOURCC('M', 'S', 'C', 'C'),
};

// The plug-in's capture context and its entry points.
struct DecoderBinding
{
    // The context must have been created through the same lib.
    capture_context_t ctx;
    // Borrowed, not owned: the binding is usable only while the library stays loaded and the
    // context exists.
    const CaptureLib* lib;
};

// The two sizes are not interchangeable: the reply is 20 bytes longer, so copying 44 bytes from
// the plug-in's record would run past its end.
constexpr size_t kDecoderInfoFrameBytes = 24;    // the plug-in's record
constexpr size_t kAudioInfoFrameReplyBytes = 44; // the device's reply

int decoderGetProperty_INT32(const DecoderBinding* b, uint32_t code, int32_t* value);
int decoderGetProperty_PTR(const DecoderBinding* b, uint32_t code, void** value);
int decoderSetProperty_INT32(const DecoderBinding* b, uint32_t code, int32_t value);
// The const covers the binding only; value is passed as writable memory.
int decoderSetProperty_PTR(const DecoderBinding* b, uint32_t code, void* value);

// Check the return code before using the value, as an error need not leave a meaningful one
// behind.
int decoderGetAudioOutputEnable(const DecoderBinding* b, uint32_t* enabled);
int decoderGetAudioPllStatus(const DecoderBinding* b, uint32_t* locked);
int decoderGetAudioChannelCount(const DecoderBinding* b, uint32_t* count);
int decoderGetMhlHdmiStatus(const DecoderBinding* b, uint32_t* status);
int decoderGetVideoDeviceType(const DecoderBinding* b, uint32_t* type);
int decoderIsCableConnected(const DecoderBinding* b, uint32_t* connected);
// The caller supplies kAudioInfoFrameReplyBytes (44) bytes. An array argument is a bare pointer
// here, so the compiler does not check its length.
int decoderReadAudioInfoframe(const DecoderBinding* b, uint8_t* reply44);
int decoderGetAudioChanStatus(const DecoderBinding* b, uint8_t* status5);
int decoderGetAcrInfo(const DecoderBinding* b, uint8_t* acr8);
int decoderSetMCLK_OUT(const DecoderBinding* b, uint32_t selection);
int decoderSetAudioUnmute(const DecoderBinding* b, uint32_t value);
int decoderAudioOuputEnable(const DecoderBinding* b, uint32_t enable);
int decoderDoCec(const DecoderBinding* b, uint32_t command);
// The record is untyped, so a wrong layout compiles without complaint.
int decoderSetAudioMuteConfig(const DecoderBinding* b, void* record);
int decoderDoMSC(const DecoderBinding* b, void* record);
// Takes its mask by value, unlike decoderSetAudioMuteConfig, which takes a record's address.
int decoderSetAudioMuteEventConfig(const DecoderBinding* b, uint32_t mask);
int decoderGetCecCommandResult(const DecoderBinding* b, uint32_t* result);
int decoderGetCecDeckStatus(const DecoderBinding* b, uint32_t* status);
