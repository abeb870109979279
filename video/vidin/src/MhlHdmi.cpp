#include <drvlog/Log.hpp>
#include <vidin/MhlHdmi.hpp>

#include <plat/neutrino.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef EOK
#define EOK 0
#endif

namespace
{
const char kHdmiPath[] = "/dev/capture-mhl-hdmi";
const char kAudioPath[] = "/dev/captureaudio";

struct AudioEvent
{
    uint32_t pluginBit;
    const char* name;
};
// Client bit n of an audio mask stands for kAudioEvents[n].
const AudioEvent kAudioEvents[] = {
    {0x800, "CS_DATA_VALID"},       {0x1000, "INTERNAL_MUTE"},       {0x2000, "AV_MUTE"},      {0x4000, "AUDIO_CH_MD"},
    {0x20000, "AUDIO_C_PCKT"},      {0x40000, "TMDSPLL_LCK"},        {0x200000, "TMDS_CLK_A"}, {0x20000000, "CHANGE_N"},
    {0x40000000, "AUDIO_PCKT_ERR"}, {0x80000000, "AUDIO_MODE_CHNG"}, {0x10, "NEW_SAMP_RT"},    {0x20, "NEW_TMDS_FRQ"},
    {0x40, "FIFO_NEAR_UFLO"},       {0x80, "NEW_AUDIO_INFO"},
};
constexpr uint32_t kDevStatusBits = 0x3;
constexpr uint32_t kCableBit = 0x80000;

struct Locked
{
    explicit Locked(MhlHdmiDevice* d) : dev(d) { pthread_mutex_lock(&dev->lock); }
    ~Locked() { pthread_mutex_unlock(&dev->lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    MhlHdmiDevice* dev;
};

MhlHdmiDevice* deviceOf(plat_iofunc_ocb_t* ocb)
{
    return ocb && ocb->attr ? ((MhlHdmiAttr*)ocb->attr)->dev : nullptr;
}

void freeEntries(MhlEventObserver* list)
{
    for (int i = 0; i < kMhlObservers; ++i)
        list[i] = MhlEventObserver{0, 0, 0, -1, nullptr};
}

// Adds or removes one entry of a list; the messages differ by list.
int registerIn(MhlHdmiDevice* dev, MhlEventObserver* list, int32_t rcvid, const void* conn,
               const MhlObserverRequest* req, const char* who, const char* prefix)
{
    Locked held(dev);
    int rc = EOK;
    if (req->mask == 0)
    {
        rc = EINVAL;
        for (int i = 0; i < kMhlObservers; ++i)
        {
            MhlEventObserver& e = list[i];
            if (e.rcvid != -1 && e.coid == req->coid && e.code == req->code && e.conn == conn)
            {
                logVerbose1("mhl-hdmi/%s: %sunregister client(%i %i, %i)", who, prefix, rcvid, req->coid, req->code);
                e = MhlEventObserver{0, 0, 0, -1, nullptr};
                rc = EOK;
                break;
            }
        }
        if (rc != EOK)
            logVerbose2("mhl-hdmi/%s: %scouldn't find client(%i, %i)", who, prefix, req->coid, req->code);
    }
    else
    {
        rc = EBUSY;
        for (int i = 0; i < kMhlObservers; ++i)
            if (list[i].rcvid == -1)
            {
                list[i] = MhlEventObserver{req->coid, req->code, req->mask, rcvid, conn};
                rc = EOK;
                break;
            }
        if (rc != EOK)
            logVerbose2("mhl-hdmi/%s: %swas rejected! %i clients are registered already!", who, prefix, kMhlObservers);
    }
    updateDecoderEvent(dev);
    return rc;
}

// The pulse of value v to an observer: through its registering connection,
// or for the driver's own entry (receive id 0) on the connection it gave.
void notify(const MhlEventObserver& e, uint32_t v)
{
    int rc;
    if (e.rcvid > 0)
    {
        struct plat_sigevent ev;
        PLAT_SIGEV_PULSE_INIT(&ev, e.coid, -1, e.code, (intptr_t)v);
        rc = plat_msg_deliver_event(e.rcvid, &ev);
    }
    else
        rc = plat_msg_send_pulse(e.coid, -1, e.code, (intptr_t)v);
    if (rc == -1)
        logError("mhl-hdmi/%s: MsgDeliverEvent failed (%s)\n", "decoderEventHandler", std::strerror(errno));
}

int decoderEventHandler(plat_message_context_t* ctp, int, unsigned, void* handle)
{
    auto* dev = (MhlHdmiDevice*)handle;
    if (!ctp || !dev)
        return EINVAL;
    const uint32_t e = (uint32_t)ctp->msg->pulse.value.sival_int;
    logVerbose1("mhl-hdmi/%s: occuredEvents 0x%08x", __func__, e);
    Locked held(dev);
    for (int i = 0; i < kMhlObservers; ++i)
    {
        const MhlEventObserver& h = dev->hdmi[i];
        if (h.rcvid != -1)
        {
            const uint32_t v = compareDeviceEvent(e, h.mask);
            if (v)
            {
                logVerbose1("mhl-hdmi/%s: Notify mhl/hdmi client (%i, %i, 0x%x)", __func__, h.rcvid, h.code, v);
                notify(h, v);
            }
        }
        const MhlEventObserver& a = dev->audio[i];
        if (a.rcvid != -1)
        {
            const uint32_t v = compareAudioEvent(e, a.mask);
            if (v)
            {
                logVerbose1("mhl-hdmi/%s: Notify audio client (%i, %i, 0x%x, 0x%x)", __func__, a.rcvid, a.code, e, v);
                notify(a, v);
            }
        }
    }
    return 0;
}

// The table's size of the payload a "to" command needs.
struct Command
{
    uint32_t code;
    bool from;
    size_t size;
};
const Command kCommands[] = {
    {DCMD_CAPTUREAUDIO_ENABLE, false, 4},
    {DCMD_CAPTUREAUDIO_SET_MUTE_EVENT_MASK, false, 4},
    {DCMD_CAPTUREAUDIO_GET_AUDIO_CHANNEL_COUNT, true, 4},
    {DCMD_CAPTUREAUDIO_GET_CHANNEL_STATUS_DATA, true, 5},
    {DCMD_CAPTUREAUDIO_GET_INFO_FRAME, true, 44},
    {DCMD_CAPTUREAUDIO_GET_PLL_LOCKED_STATUS, true, 4},
    {DCMD_CAPTUREAUDIO_SET_DPLL_AUDIO_MCLK_OUT, false, 4},
    {DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER, false, 12},
    {DCMD_CAPTUREAUDIO_GET_AUDIO_ENABLE, true, 4},
    {DCMD_MHL_HDMI_IS_CABLE_CONNECTED, true, 4},
    {DCMD_MHL_HDMI_GET_STATUS, true, 4},
    {DCMD_MHL_HDMI_SET_EVENT_OBSERVER, false, 12},
    {DCMD_MHL_HDMI_SEND_CEC_COMMAND, false, 4},
    {DCMD_MHL_HDMI_GET_CEC_DECK_STATUS, true, 4},
    {DCMD_MHL_HDMI_GET_RESULT, true, 4},
    {DCMD_MHL_HDMI_DV_SEND_MSC_RCP_COMMAND, false, 8},
    {DCMD_MHL_HDMI_GET_DEVICE_TYPE, true, 4},
    {CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG_CMD, false, 9},
    {CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE_CMD, false, 4},
    {CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO_CMD, true, 8},
};

// A "from" command: its operation writes into out (zeroed, 64 bytes).
int fromCommand(MhlHdmiDevice* dev, uint32_t dcmd, uint8_t* out)
{
    const DecoderBinding* b = &dev->binding;
    const char* who = "devCtlHandler";
    uint32_t* w = (uint32_t*)out;
    int rc;
    switch (dcmd)
    {
    case DCMD_CAPTUREAUDIO_GET_AUDIO_CHANNEL_COUNT:
        logVerbose1("mhl-hdmi/%s: -> DCMD_CAPTUREAUDIO_GET_AUDIO_CHANNEL_COUNT", who);
        if ((rc = decoderGetAudioChannelCount(b, w)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_CAPTUREAUDIO_GET_AUDIO_CHANNEL_COUNT(%u)", who, *w);
        return rc;
    case DCMD_CAPTUREAUDIO_GET_CHANNEL_STATUS_DATA:
        logVerbose1("mhl-hdmi/%s: -> DCMD_CAPTUREAUDIO_GET_CHANNEL_STATUS_DATA", who);
        if ((rc = decoderGetAudioChanStatus(b, out)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_CAPTUREAUDIO_GET_CHANNEL_STATUS_DATA(0x%X 0x%X 0x%X 0x%X 0x%X)", who,
                        out[0], out[1], out[2], out[3], out[4]);
        return rc;
    case DCMD_CAPTUREAUDIO_GET_INFO_FRAME:
        logVerbose1("mhl-hdmi/%s: -> DCMD_CAPTUREAUDIO_GET_INFO_FRAME", who);
        if ((rc = decoderReadAudioInfoframe(b, out)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_CAPTUREAUDIO_GET_INFO_FRAME(version %u, size %u)", who, out[1], out[2]);
        return rc;
    case DCMD_CAPTUREAUDIO_GET_PLL_LOCKED_STATUS:
        logVerbose1("mhl-hdmi/%s: -> DCMD_CAPTUREAUDIO_GET_PLL_LOCKED_STATUS", who);
        if ((rc = decoderGetAudioPllStatus(b, w)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_CAPTUREAUDIO_GET_PLL_LOCKED_STATUS(%u)", who, *w);
        return rc;
    case DCMD_CAPTUREAUDIO_GET_AUDIO_ENABLE:
        logVerbose1("mhl-hdmi/%s: -> DCMD_CAPTUREAUDIO_GET_AUDIO_ENABLE", who);
        if ((rc = decoderGetAudioOutputEnable(b, w)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_CAPTUREAUDIO_GET_AUDIO_ENABLE(%u)", who, *w);
        return rc;
    case DCMD_MHL_HDMI_IS_CABLE_CONNECTED:
        if ((rc = decoderIsCableConnected(b, w)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_MHL_HDMI_IS_CABLE_CONNECTED(%X)", who, *w);
        return rc;
    case DCMD_MHL_HDMI_GET_STATUS:
        if ((rc = decoderGetMhlHdmiStatus(b, w)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_MHL_HDMI_GET_STATUS(%X)", who, *w);
        return rc;
    case DCMD_MHL_HDMI_GET_CEC_DECK_STATUS:
        if ((rc = decoderGetCecDeckStatus(b, w)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_MHL_HDMI_GET_CEC_DECK_STATUS(%X)", who, *w);
        return rc;
    case DCMD_MHL_HDMI_GET_RESULT:
        if ((rc = decoderGetCecCommandResult(b, w)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_MHL_HDMI_GET_RESULT(%X)", who, *w);
        return rc;
    case DCMD_MHL_HDMI_GET_DEVICE_TYPE:
        if ((rc = decoderGetVideoDeviceType(b, w)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- DCMD_MHL_HDMI_GET_DEVICE_TYPE(%X)", who, *w);
        return rc;
    case CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO_CMD:
        logVerbose1("mhl-hdmi/%s: -> CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO", who);
        if ((rc = decoderGetAcrInfo(b, out)) == EOK)
            logVerbose1("mhl-hdmi/%s: <- CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO N/CTS = %u/%u", who, w[0], w[1]);
        return rc;
    default:
        return EINVAL;
    }
}

// A "to" command on its payload (at least the table's size, zero-padded).
int toCommand(MhlHdmiDevice* dev, plat_resmgr_context_t* ctp, plat_iofunc_ocb_t* ocb, uint32_t dcmd, uint8_t* in)
{
    const DecoderBinding* b = &dev->binding;
    const char* who = "devCtlHandler";
    uint32_t w0, w1;
    std::memcpy(&w0, in, 4);
    std::memcpy(&w1, in + 4, 4);
    const char* name;
    int rc;
    switch (dcmd)
    {
    case DCMD_CAPTUREAUDIO_ENABLE:
        name = "DCMD_CAPTUREAUDIO_ENABLE";
        logVerbose1("mhl-hdmi/%s: -> DCMD_CAPTUREAUDIO_ENABLE(%u)", who, w0);
        rc = decoderAudioOuputEnable(b, w0);
        break;
    case DCMD_CAPTUREAUDIO_SET_MUTE_EVENT_MASK:
        name = "DCMD_CAPTUREAUDIO_SET_MUTE_EVENT_MASK";
        logVerbose1("mhl-hdmi/%s: -> DCMD_CAPTUREAUDIO_SET_MUTE_EVENT_MASK", who);
        rc = decoderSetAudioMuteEventConfig(b, w0);
        break;
    case DCMD_CAPTUREAUDIO_SET_DPLL_AUDIO_MCLK_OUT:
        name = "DCMD_CAPTUREAUDIO_SET_DPLL_AUDIO_MCLK_OUT";
        logVerbose1("mhl-hdmi/%s: -> DCMD_CAPTUREAUDIO_SET_DPLL_AUDIO_MCLK_OUT(%u)", who, w0);
        rc = decoderSetMCLK_OUT(b, w0);
        break;
    case DCMD_MHL_HDMI_SEND_CEC_COMMAND:
        name = "DCMD_MHL_HDMI_SEND_CEC_COMMAND";
        logVerbose1("mhl-hdmi/%s: -> DCMD_MHL_HDMI_SEND_CEC_COMMAND(%u)", who, w0);
        rc = decoderDoCec(b, w0);
        break;
    case DCMD_MHL_HDMI_DV_SEND_MSC_RCP_COMMAND:
    {
        name = "DCMD_MHL_HDMI_DV_SEND_MSC_RCP_COMMAND";
        logVerbose1("mhl-hdmi/%s: -> DCMD_MHL_HDMI_DV_SEND_MSC_RCP_COMMAND(%u)", who, w0);
        uint32_t rcp[2] = {w0, w1 ^ 0x80u}; // the key's bit 7 is sent inverted
        rc = decoderDoMSC(b, rcp);
        break;
    }
    case CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG_CMD:
        name = "CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG";
        logVerbose1("mhl-hdmi/%s: -> CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG muteSpeed/unmuteDelay = %u/%u", who,
                    in[8], w1);
        rc = decoderSetAudioMuteConfig(b, in);
        break;
    case CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE_CMD:
        name = "CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE";
        logVerbose1("mhl-hdmi/%s: -> CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE(%u)", who, w0);
        rc = decoderSetAudioUnmute(b, w0);
        break;
    case DCMD_MHL_HDMI_SET_EVENT_OBSERVER:
    case DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER:
    {
        MhlObserverRequest req;
        std::memcpy(&req, in, sizeof req);
        const bool hdmi = dcmd == DCMD_MHL_HDMI_SET_EVENT_OBSERVER;
        logVerbose1("mhl-hdmi/%s: -> %s rcvid %i (%i, %i, 0x%X)", who,
                    hdmi ? "DCMD_MHL_HDMI_SET_EVENT_OBSERVER" : "DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER", ctp->rcvid,
                    req.coid, req.code, req.mask);
        if (hdmi)
            return registerMHLEventObserver(dev, ctp->rcvid, ocb, &req);
        return registerIn(dev, dev->audio, ctp->rcvid, ocb, &req, who, "DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER ");
    }
    default:
        return EINVAL;
    }
    if (rc != EOK)
        logVerbose1("mhl-hdmi/%s: <- %s(%s)", who, name, std::strerror(rc));
    return rc;
}

int devCtlHandler(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    const int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    MhlHdmiDevice* dev = deviceOf(ocb);
    if (!dev)
        return EINVAL;
    const uint32_t dcmd = (uint32_t)msg->dcmd;
    logVerbose1("mhl-hdmi/%s: command %u received(%i bytes)", __func__, dcmd & 0xFFFFu, (int)msg->nbytes);
    const Command* cmd = nullptr;
    for (const Command& c : kCommands)
        if (c.code == dcmd)
            cmd = &c;
    if (!cmd)
        return EINVAL;
    uint8_t* data = dev->reply + sizeof(plat_io_devctl_reply_t);
    std::memset(dev->reply, 0, sizeof dev->reply);
    if (cmd->from)
    {
        const int rc = fromCommand(dev, dcmd, data);
        if (rc != EOK)
            return rc;
        auto* rep = (plat_io_devctl_reply_t*)dev->reply;
        rep->nbytes = (uint32_t)cmd->size;
        PLAT_SETIOV(&ctp->iov[0], dev->reply, sizeof(plat_io_devctl_reply_t) + cmd->size);
        return PLAT_RESMGR_NPARTS(1);
    }
    // Only what the client sent: a short payload is refused, never read past.
    const size_t sent = std::min<size_t>(msg->nbytes, 64);
    if (sent < cmd->size)
        return EINVAL;
    if (plat_resmgr_msgread(ctp, data, sent, PLAT_IO_DEVCTL_HDR) < (long)cmd->size)
        return EINVAL;
    return toCommand(dev, ctp, ocb, dcmd, data);
}

int unblockHandler(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb)
{
    const int r = plat_iofunc_unblock_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    logVerbose1("mhl-hdmi/%s: unblock request for rcvid %i", __func__, ctp->rcvid);
    return EOK;
}

// A closed connection takes all of its entries in both lists with it.
int closeHandler(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
{
    MhlHdmiDevice* dev = deviceOf(ocb);
    if (!dev)
        return EINVAL;
    {
        Locked held(dev);
        for (int i = 0; i < kMhlObservers; ++i)
        {
            if (dev->hdmi[i].rcvid != -1 && dev->hdmi[i].conn == ocb)
            {
                logVerbose1("mhl-hdmi/%s: Delete client with rcvid %i from hdmi observer list", __func__,
                            dev->hdmi[i].rcvid);
                dev->hdmi[i] = MhlEventObserver{0, 0, 0, -1, nullptr};
            }
            if (dev->audio[i].rcvid != -1 && dev->audio[i].conn == ocb)
            {
                logVerbose1("mhl-hdmi/%s: Delete client with rcvid %i from audio observer list", __func__,
                            dev->audio[i].rcvid);
                dev->audio[i] = MhlEventObserver{0, 0, 0, -1, nullptr};
            }
        }
    }
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}

void teardown(MhlHdmiDevice* dev)
{
    if (dev->ctp)
        plat_dispatch_context_free(dev->ctp);
    if (dev->dpp)
        plat_dispatch_destroy(dev->dpp);
    pthread_mutex_destroy(&dev->lock);
    std::free(dev);
}
} // namespace

MhlHdmiDevice* mhlHdmiInit(capture_context_t ctx, const CaptureLib* lib)
{
    auto* dev = (MhlHdmiDevice*)std::calloc(1, sizeof(MhlHdmiDevice));
    if (!dev)
        return nullptr;
    pthread_mutex_init(&dev->lock, nullptr);
    freeEntries(dev->hdmi);
    freeEntries(dev->audio);
    dev->binding.ctx = ctx;
    dev->binding.lib = lib;
    dev->dpp = plat_dispatch_create();
    if (!dev->dpp)
    {
        logError("mhl-hdmi/%s: Unable to allocate dispatch handle", __func__);
        teardown(dev);
        return nullptr;
    }
    dev->rattr.nparts_max = 1;
    dev->rattr.msg_max_size = 1024;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &dev->connectFuncs, PLAT_RESMGR_IO_NFUNCS, &dev->ioFuncs);
    dev->ioFuncs.devctl = devCtlHandler;
    dev->ioFuncs.unblock = unblockHandler;
    dev->ioFuncs.close_ocb = closeHandler;
    plat_iofunc_attr_init(&dev->attr.attr, PLAT_S_IFNAM | 0666, nullptr, nullptr);
    dev->attr.dev = dev;
    for (const char* path : {kHdmiPath, kAudioPath})
        if (plat_resmgr_attach(dev->dpp, &dev->rattr, path, PLAT_FTYPE_ANY, 0, &dev->connectFuncs, &dev->ioFuncs,
                               &dev->attr.attr) == -1)
        {
            logError("mhl-hdmi/%s: Unable to attach name: '%s' (%s)", __func__, path, std::strerror(errno));
            teardown(dev);
            return nullptr;
        }
    dev->reg.priority = -1;
    dev->reg.code = plat_pulse_attach(dev->dpp, PLAT_MSG_FLAG_ALLOC_PULSE, 0, decoderEventHandler, dev);
    if (dev->reg.code == -1)
    {
        logError("mhl-hdmi/%s: pulse_attach() failed (%s)", __func__, std::strerror(errno));
        teardown(dev);
        return nullptr;
    }
    dev->reg.coid = plat_message_connect(dev->dpp, 0);
    if (dev->reg.coid == -1)
    {
        logError("mhl-hdmi/%s: message_connect() failed (%s)", __func__, std::strerror(errno));
        teardown(dev);
        return nullptr;
    }
    dev->ctp = plat_dispatch_context_alloc(dev->dpp);
    const int rc = dev->ctp ? pthread_create(&dev->thread, nullptr, mhlHdmiInterfaceThread, dev) : ENOMEM;
    if (rc != 0)
    {
        logError("mhl-hdmi/%s: pthread_create() failed (%s)", __func__, std::strerror(rc));
        teardown(dev);
        return nullptr;
    }
    return dev;
}

void mhlHdmiRelease(MhlHdmiDevice* dev)
{
    if (!dev)
        return;
    // The thread leaves its loop when its block returns no context; a
    // cancel could catch it inside the platform layer's locks.
    if (plat_dispatch_unblock(dev->ctp) == -1)
        logError("mhl-hdmi/%s: pthread_cancel(%u) failed(%s)", __func__, (unsigned)dev->thread, std::strerror(errno));
    const int rc = pthread_join(dev->thread, nullptr);
    if (rc != 0)
        logError("mhl-hdmi/%s: pthread_join(%u) failed(%s)", __func__, (unsigned)dev->thread, std::strerror(rc));
    plat_dispatch_context_free(dev->ctp);
    dev->ctp = nullptr;
    plat_dispatch_destroy(dev->dpp);
    dev->dpp = nullptr;
    pthread_mutex_destroy(&dev->lock);
    std::free(dev);
}

void* mhlHdmiInterfaceThread(void* arg)
{
    auto* dev = (MhlHdmiDevice*)arg;
    if (!dev)
        return nullptr;
    for (;;)
    {
        plat_dispatch_context_t* c = plat_dispatch_block(dev->ctp);
        if (!c)
            return nullptr;
        if (plat_dispatch_handler(c) == -1)
            logError("mhl-hdmi/%s: dispatch_handler: %s", __func__, std::strerror(errno));
    }
}

int registerMHLEventObserver(MhlHdmiDevice* dev, int32_t rcvid, const void* conn, const MhlObserverRequest* req)
{
    if (!dev || !req)
        return EINVAL;
    return registerIn(dev, dev->hdmi, rcvid, conn, req, __func__, "");
}

int mhlHdmiNotifyOnSignalDimensionChange(MhlHdmiDevice* dev, int32_t coid, int32_t code)
{
    const MhlObserverRequest req{coid, code, MHL_HDMI_EVENT_DEV_STATUS};
    return registerMHLEventObserver(dev, 0, nullptr, &req);
}

int updateDecoderEvent(MhlHdmiDevice* dev)
{
    if (!dev)
        return EINVAL;
    uint32_t h = 0, a = 0;
    for (int i = 0; i < kMhlObservers; ++i)
    {
        if (dev->hdmi[i].rcvid != -1)
            h |= dev->hdmi[i].mask;
        if (dev->audio[i].rcvid != -1)
            a |= dev->audio[i].mask;
    }
    uint32_t bits = 0;
    if (h & MHL_HDMI_EVENT_DEV_STATUS)
        bits |= kDevStatusBits;
    if (h & MHL_HDMI_EVENT_CABLE_DETECTION)
        bits |= kCableBit;
    // Registered bits stay registered.
    dev->reg.mask = (int32_t)((uint32_t)dev->reg.mask | bits | mapAudioEventMask(a));
    logVerbose1("mhl-hdmi/%s: set property CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT with data = %i", __func__,
                dev->reg.mask);
    const DecoderBinding& b = dev->binding;
    if (!b.lib || !b.ctx || !b.lib->capture_is_property(b.ctx, CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT))
    {
        logVerbose2("mhl-hdmi/%s property CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT not accessible", __func__);
        return ENOENT;
    }
    if (b.lib->capture_set_property_p(b.ctx, CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT, &dev->reg) != 0)
    {
        logError("mhl-hdmi/%s: capture_set_property_p(CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT) failed(%s)", __func__,
                 std::strerror(errno));
        return EIO;
    }
    if (b.lib->capture_update(b.ctx, 0) == -1)
    {
        logError("mhl-hdmi/%s capture_update error failed (%s)", __func__, std::strerror(errno));
        return EIO;
    }
    return EOK;
}

uint32_t compareDeviceEvent(uint32_t event, uint32_t mask)
{
    uint32_t v = 0;
    if ((mask & MHL_HDMI_EVENT_DEV_STATUS) && (event & kDevStatusBits))
    {
        logVerbose1("mhl-hdmi/%s: occured MHL_HDMI_EVENT_DEV_STATUS", __func__);
        v |= MHL_HDMI_EVENT_DEV_STATUS;
    }
    if ((mask & MHL_HDMI_EVENT_CABLE_DETECTION) && (event & kCableBit))
    {
        logVerbose1("mhl-hdmi/%s: occured MHL_HDMI_EVENT_CABLE_DETECTION", __func__);
        v |= MHL_HDMI_EVENT_CABLE_DETECTION;
    }
    return v;
}

uint32_t compareAudioEvent(uint32_t event, uint32_t mask)
{
    uint32_t v = 0;
    for (uint32_t n = 0; n < sizeof kAudioEvents / sizeof kAudioEvents[0]; ++n)
        if ((mask & (1u << n)) && (event & kAudioEvents[n].pluginBit))
        {
            logVerbose1("mhl-hdmi/%s: occured %s", __func__, kAudioEvents[n].name);
            v |= 1u << n;
        }
    return v;
}

uint32_t mapAudioEventMask(uint32_t mask)
{
    uint32_t bits = 0;
    for (uint32_t n = 0; n < sizeof kAudioEvents / sizeof kAudioEvents[0]; ++n)
        if (mask & (1u << n))
            bits |= kAudioEvents[n].pluginBit;
    return bits;
}

int decoderGetVideoResolution(MhlHdmiDevice* dev, uint32_t* width, uint32_t* height)
{
    if (!dev || !width || !height)
        return EINVAL;
    uint32_t word = 0;
    const int rc = decoderGetMhlHdmiStatus(&dev->binding, &word);
    if (rc != EOK)
        return rc;
    *width = (word >> 15) & 0xFFFu;
    *height = (word >> 3) & 0xFFFu;
    return EOK;
}
