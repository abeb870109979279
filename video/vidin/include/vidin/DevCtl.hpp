// The video-port devctl set of the driver's node, the pending changes and
// their application, and the clients that wait for a status change.
#pragma once

#include <vidin/Config.hpp>

#include <plat/iofunc.h>
#include <plat/resmgr.h>

#include <cstddef>
#include <cstdint>

enum : uint32_t
{
    DEVCTL_VP_SET_STANDARD = 0x80080500,
    DEVCTL_VP_SET_SOURCE = 0x80080501,
    DEVCTL_VP_SET_BRIGHTNESS = 0x80080502,
    DEVCTL_VP_SET_CONTRAST = 0x80080503,
    DEVCTL_VP_SET_COLORSATURATION = 0x80080504,
    DEVCTL_VP_SET_HUE = 0x80080505,
    DEVCTL_VP_GET_STATUS = 0xC0080506,
    DEVCTL_UPDATE = 0x80040507,
    DEVCTL_VP_SET_INPUT_VIEWPORT = 0x80140509,
    DEVCTL_VP_SET_INPUT_DIMENSION = 0x800C050A,
    DEVCTL_VP_ENABLE = 0x8008050B,
    DEVCTL_VP_SET_MODE = 0x8008050C,
    DEVCTL_VP_SET_POWERDOWN = 0x8008050D,
    DEVCTL_VP_WAIT_FOR_STATUS_CHANGED = 0xC0080510,
    DEVCTL_VP_RELEASE = 0xC0080512,
    DEVCTL_VWD_SETUP = 0x80100519,
    DEVCTL_VWD_START = 0x8008051A,
    DEVCTL_VWD_STOP = 0x8008051B,
    DEVCTL_VWD_GET_ACTIVE = 0xC008051C,
    DEVCTL_VWD_SET_NOTIFICATION_MASK = 0x8008051D,
    DEVCTL_VWD_GET_STATUS = 0xC00C051E,
};

enum : uint32_t
{
    VP_PENDING_STANDARD = 0x001,
    VP_PENDING_SOURCE = 0x002,
    VP_PENDING_BRIGHTNESS = 0x004,
    VP_PENDING_SATURATION = 0x008,
    VP_PENDING_HUE = 0x010,
    VP_PENDING_CONTRAST = 0x020,
    VP_PENDING_VIEWPORT = 0x040,
    VP_PENDING_DIMENSION = 0x080,
    VP_PENDING_ENABLE = 0x100,
    VP_PENDING_MODE = 0x200,
    VP_PENDING_POWERDOWN = 0x400,
};

enum
{
    VIDIN_MAX_WAITING_CLIENTS = 10,
};

struct WaitingClient
{
    int32_t inUse; // 0 free, 2 waiting
    int32_t vpIdx;
    uint32_t cmdIdx;
    uint32_t eventMask;
    int32_t rcvid;
    uint32_t dcmd; // of the request, for the later reply
    uint32_t spare;
};

struct WaitingClientTable
{
    int32_t count;
    WaitingClient entries[VIDIN_MAX_WAITING_CLIENTS];
};

extern WaitingClientTable g_waitingClients;

// The norm text of a video standard value.
const char* videoStandardName(int32_t standard);

// A command that is answered at once: its answer (EOK or an error number);
// data holds the reply payload on EOK, *replyBytes its size. The waiting
// command is not among them.
int vpDevctl(VidinConfig* cfg, uint32_t dcmd, void* data, size_t nbytes, size_t* replyBytes);
// Applies the pending changes of every port: EOK or EINTR.
int setValues(VidinConfig* cfg);

// Clients released on a decoder event of a port.
int devCtlEventPrc(uint32_t vpIdx, uint32_t event);
// Clients of a command index (0xFFFF every one) released with (value, 0).
int releaseWaitingClients(uint32_t cmdIdx, int32_t value);

int devCtlHandler(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb);
int dataIOWriteHandler(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb);
int dataIOUnblockHandler(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb);
