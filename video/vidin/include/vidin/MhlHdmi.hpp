// The MHL/HDMI and capture-audio devices of a decoder port whose plug-in
// drives an MHL/HDMI receiver: "/dev/capture-mhl-hdmi" and "/dev/captureaudio",
// served by one dispatch handle and its own thread. Every command is a
// property read or write of the plug-in; the plug-in's events come back as
// pulses and go out to the registered observers.
#pragma once

#include <vidin/DecoderProperty.hpp>

#include <plat/devctl.h>
#include <plat/iofunc.h>
#include <plat/resmgr.h>

#include <pthread.h>

#include <cstdint>

enum : uint32_t
{
    DCMD_CAPTUREAUDIO_ENABLE = 0x80040500u,
    DCMD_CAPTUREAUDIO_SET_MUTE_EVENT_MASK = 0x80040503u,
    DCMD_CAPTUREAUDIO_GET_AUDIO_CHANNEL_COUNT = 0x40040504u,
    DCMD_CAPTUREAUDIO_GET_CHANNEL_STATUS_DATA = 0x40050505u,
    DCMD_CAPTUREAUDIO_GET_INFO_FRAME = 0x402C0506u,
    DCMD_CAPTUREAUDIO_GET_PLL_LOCKED_STATUS = 0x40040507u,
    DCMD_CAPTUREAUDIO_SET_DPLL_AUDIO_MCLK_OUT = 0x80040508u,
    DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER = 0x800C050Au,
    DCMD_CAPTUREAUDIO_GET_AUDIO_ENABLE = 0x4004050Bu,
    DCMD_MHL_HDMI_IS_CABLE_CONNECTED = 0x40040532u,
    DCMD_MHL_HDMI_GET_STATUS = 0x40040533u,
    DCMD_MHL_HDMI_SET_EVENT_OBSERVER = 0x800C0534u,
    DCMD_MHL_HDMI_SEND_CEC_COMMAND = 0x80040564u,
    DCMD_MHL_HDMI_GET_CEC_DECK_STATUS = 0x40040565u,
    DCMD_MHL_HDMI_GET_RESULT = 0x40040566u,
    DCMD_MHL_HDMI_DV_SEND_MSC_RCP_COMMAND = 0x80080567u,
    DCMD_MHL_HDMI_GET_DEVICE_TYPE = 0x4004056Au,
    // Three commands go by the plug-in's property code.
    CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG_CMD = 0x4E414D43u,
    CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE_CMD = 0x4E414D55u,
    CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO_CMD = 0x4E474149u,
};

enum : uint32_t
{
    MHL_HDMI_EVENT_DEV_STATUS = 0x1,
    MHL_HDMI_EVENT_CABLE_DETECTION = 0x2,
};

constexpr int kMhlObservers = 15;

// The request of both SET_EVENT_OBSERVER commands; mask 0 removes.
struct MhlObserverRequest
{
    int32_t coid;
    int32_t code;
    uint32_t mask;
};

// rcvid -1: free. conn is the OCB of the registering connection (null for
// the driver's own entry): removal and close match on it, since a receive
// id names one message, not its connection.
struct MhlEventObserver
{
    int32_t coid;
    int32_t code;
    uint32_t mask;
    int32_t rcvid;
    const void* conn;
};

struct MhlHdmiDevice;

struct MhlHdmiAttr
{
    plat_iofunc_attr_t attr;
    MhlHdmiDevice* dev;
};

struct MhlHdmiDevice
{
    plat_dispatch_t* dpp;
    plat_resmgr_attr_t rattr;
    plat_dispatch_context_t* ctp;
    plat_resmgr_connect_funcs_t connectFuncs;
    plat_resmgr_io_funcs_t ioFuncs;
    MhlHdmiAttr attr;
    DecoderBinding binding;
    pthread_t thread;
    DecoderEventRegistration reg;
    MhlEventObserver hdmi[kMhlObservers];
    MhlEventObserver audio[kMhlObservers];
    uint8_t reply[16 + 64]; // the devctl reply header and data
    // The lists and the registration: the driver's own entry is added from
    // the initialising thread while the interface thread already serves.
    pthread_mutex_t lock;
};

MhlHdmiDevice* mhlHdmiInit(capture_context_t ctx, const CaptureLib* lib);
void mhlHdmiRelease(MhlHdmiDevice* dev);
void* mhlHdmiInterfaceThread(void* dev);
int mhlHdmiNotifyOnSignalDimensionChange(MhlHdmiDevice* dev, int32_t coid, int32_t code);
// conn: the registering connection (null for the driver's own).
int registerMHLEventObserver(MhlHdmiDevice* dev, int32_t rcvid, const void* conn, const MhlObserverRequest* req);
int updateDecoderEvent(MhlHdmiDevice* dev);
uint32_t compareDeviceEvent(uint32_t event, uint32_t mask);
uint32_t compareAudioEvent(uint32_t event, uint32_t mask);
uint32_t mapAudioEventMask(uint32_t mask);
int decoderGetVideoResolution(MhlHdmiDevice* dev, uint32_t* width, uint32_t* height);
