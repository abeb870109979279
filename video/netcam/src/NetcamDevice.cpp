#include <netcam/AVTPStreamDorsi2.hpp>
#include <netcam/AVTPStreamPcap.hpp>
#include <drvlog/Log.hpp>
#include <netcam/NetcamDevice.hpp>

#include <plat/neutrino.h>
#include <plat/trace.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace
{
const int kTraceEvent = 20007;
CNetcamDevice* sDevice = nullptr;

int64_t nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void trace(const char* text)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "dev-netcam: %s", text);
    plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, kTraceEvent, buf);
}

// A devctl reply: the header cleared, then n data bytes.
int replyDevctl(int rcvid, int status, const void* data, size_t n)
{
    plat_io_devctl_reply_t hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.nbytes = uint32_t(n);
    plat_iov_t iov[2];
    PLAT_SETIOV(&iov[0], &hdr, sizeof hdr);
    PLAT_SETIOV(&iov[1], data, n);
    return plat_msg_replyv(rcvid, status, iov, n ? 2 : 1);
}

int devctlTrampoline(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    return sDevice->devctl(ctp, msg, ocb);
}
int unblockTrampoline(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb)
{
    return sDevice->unblock(ctp, msg, ocb);
}
int eventTrampoline(plat_message_context_t* ctp, int type, unsigned, void* handle)
{
    return static_cast<CNetcamDevice*>(handle)->event(ctp, type);
}
} // namespace

CNetcamDevice::CNetcamDevice()
{
    netcamConfigDefaults(m_config);
    sDevice = this;
}

CNetcamDevice::~CNetcamDevice()
{
    release();
    if (sDevice == this)
        sDevice = nullptr;
}

void CNetcamDevice::createStream()
{
    if (netcamUsesPcap(m_config))
        m_stream.reset(new CAVTPStreamPcap());
    else
        m_stream.reset(new CAVTPStreamDorsi2());
}

void CNetcamDevice::release()
{
    if (m_stream)
        m_stream->release();
    m_decoder.close();
    m_display.destroyContext();
}

uint8_t CNetcamDevice::frameRate(uint32_t count, int64_t ms)
{
    // At least a millisecond; above 126 the rate would reach the detected bit.
    if (ms < 1)
        ms = 1;
    int64_t rate = int64_t(count) * 1000 / ms;
    return uint8_t(rate > 126 ? 126 : rate);
}

int CNetcamDevice::attach(plat_dispatch_t* dpp)
{
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &m_connect, PLAT_RESMGR_IO_NFUNCS, &m_io);
    m_io.devctl = devctlTrampoline;
    m_io.unblock = unblockTrampoline;
    plat_iofunc_attr_init(&m_attr, PLAT_S_IFNAM | 0666, nullptr, nullptr);
    plat_resmgr_attr_t rattr;
    std::memset(&rattr, 0, sizeof rattr);
    rattr.nparts_max = 2;
    rattr.msg_max_size = 1024;
    if (plat_resmgr_attach(dpp, &rattr, "/dev/netcam", PLAT_FTYPE_ANY, 0, &m_connect, &m_io, &m_attr) == -1)
    {
        logError("Unable to attach name: %s", std::strerror(errno));
        return 1;
    }
    m_coid = plat_message_connect(dpp, 0);
    if (m_coid == -1)
    {
        logError("message_connect() failed: %s", std::strerror(errno));
        return 1;
    }
    plat_message_attr_t mattr;
    std::memset(&mattr, 0, sizeof mattr);
    if (plat_message_attach(dpp, &mattr, EVENT_VIDEO_STARTED, 515, eventTrampoline, this) == -1)
    {
        logError("message_attach() failed: %s", std::strerror(errno));
        return 1;
    }
    return 0;
}

bool CNetcamDevice::requestStop()
{
    m_stop.store(1);
    return m_threadRunning;
}

int CNetcamDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    const uint32_t dcmd = uint32_t(msg->dcmd);
    const size_t nbytes = msg->nbytes;
    logNotice("devCtlHandler: command %u received(%i bytes)", dcmd, int(nbytes));
    if (nbytes < 8)
        return EINVAL;
    int32_t words[5] = {0, 0, 0, 0, 0};
    const size_t want = dcmd == DEVCTL_VP_SET_INPUT_VIEWPORT ? 20 : 8;
    if (nbytes < want || plat_resmgr_msgread(ctp, words, want, PLAT_IO_DEVCTL_HDR) != long(want))
        return EINVAL;
    switch (dcmd)
    {
    case DEVCTL_VP_ENABLE:
    {
        logNotice("devCtlHandler: -> DEVCTL_VP_ENABLE(%u, %u)", unsigned(words[0]), unsigned(words[1]));
        const bool start = words[1] != 0;
        const bool running = m_videoStarted && m_stop.load() == 0;
        if (start ? running : !m_threadRunning)
            return replyDevctl(ctp->rcvid, 0, nullptr, 0) == -1 ? errno : PLAT_RESMGR_NOREPLY;
        if (m_pendingRcvid != -1 || (start && m_threadRunning)) // another request, or a thread still ending
        {
            logError(start ? "devCtlHandler: startVideo requested while another connection is processed(%i)"
                           : "devCtlHandler: stopVideo requested while another connection is processed(%i)",
                     m_pendingRcvid);
            return EBUSY;
        }
        if (start)
        {
            int rc = startVideo();
            if (rc != 0)
                return rc;
        }
        else
            m_stop.store(1);
        m_pendingRcvid = ctp->rcvid;
        return PLAT_RESMGR_NOREPLY;
    }
    case DEVCTL_VP_GET_STATUS:
    {
        const int32_t reply[2] = {0, m_status};
        m_statusHanded = m_status;
        logNotice("devCtlHandler: <- DEVCTL_VP_GET_STATUS(%u, %u)", 0u, unsigned(m_status));
        return replyDevctl(ctp->rcvid, 0, reply, sizeof reply) == -1 ? errno : PLAT_RESMGR_NOREPLY;
    }
    case DEVCTL_VP_WAIT_FOR_STATUS_CHANGED:
    {
        logNotice("devCtlHandler: -> DEVCTL_VP_WAIT_FOR_STATUS_CHANGED(%u, %u)", unsigned(words[0]),
                  unsigned(words[1]));
        if (m_status != m_statusHanded)
        {
            const int32_t reply[2] = {0, 5};
            logNotice("devCtlHandler: <- DEVCTL_VP_WAIT_FOR_STATUS_CHANGED(%u, %u)", 0u, 5u);
            return replyDevctl(ctp->rcvid, 0, reply, sizeof reply) == -1 ? errno : PLAT_RESMGR_NOREPLY;
        }
        if (m_waitingRcvid != -1)
        {
            logError("devCtlHandler: DEVCTL_VP_WAIT_FOR_STATUS_CHANGED was rejected as client(%i) is registered "
                     "already",
                     m_waitingRcvid);
            return EBUSY;
        }
        m_waitingRcvid = ctp->rcvid;
        return PLAT_RESMGR_NOREPLY;
    }
    case DEVCTL_VP_SET_INPUT_VIEWPORT:
        logNotice("devCtlHandler: -> DEVCTL_VP_SET_INPUT_VIEWPORT(%i, %i, %i, %i)", words[1], words[2], words[3],
                  words[4]);
        return m_display.setSourceViewPort(words[1], words[2], words[3], words[4]);
    default:
        return EINVAL;
    }
}

int CNetcamDevice::unblock(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_unblock_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    const int rcvid = ctp->rcvid;
    logNotice("unblockHandler: unblock request for rcvid %i", rcvid);
    if (rcvid == m_pendingRcvid)
    {
        if (m_stop.load() == 0 || m_threadRunning)
        {
            logNotice("unblockHandler: Abort startVideo request(%i) due to client unblock request", rcvid);
            m_stop.store(1);
        }
        logNotice("unblockHandler: release a pending startVideo request(%i)", rcvid);
        m_pendingRcvid = -1;
        plat_msg_error(rcvid, ETIMEDOUT);
    }
    else if (rcvid == m_waitingRcvid)
    {
        logNotice("unblockHandler: release DEVCTL_VP_WAIT_FOR_STATUS_CHANGED request(%i) due to client unblock "
                  "request",
                  rcvid);
        m_waitingRcvid = -1;
        plat_msg_error(rcvid, ETIMEDOUT);
    }
    return PLAT_RESMGR_NOREPLY;
}

int CNetcamDevice::event(plat_message_context_t* ctp, int type)
{
    uint8_t msg[8] = {0};
    std::memcpy(msg, reinterpret_cast<const uint8_t*>(ctp->msg), ctp->size < 8 ? ctp->size : 8);
    int32_t value;
    std::memcpy(&value, msg + 4, 4);
    logNotice("netcamEventCallback: received an event with type %d", type);
    if (type == EVENT_VIDEO_STARTED || type == EVENT_VIDEO_STOPPED)
    {
        // A failed start ends the thread as a stop does.
        m_videoStarted = type == EVENT_VIDEO_STARTED && value == 0;
        if (!m_videoStarted)
            m_threadRunning = false;
        if (m_pendingRcvid != -1)
        {
            logNotice("netcamEventCallback: Unblock client %i", m_pendingRcvid);
            if (value == 0)
                replyDevctl(m_pendingRcvid, 0, nullptr, 0);
            else
                plat_msg_error(m_pendingRcvid, value);
            m_pendingRcvid = -1;
        }
    }
    else if (type == STATUS_INFO)
    {
        const uint8_t detected = msg[4], rate = msg[5];
        logNotice("netcamEventCallback: STATUS_INFO event received locked %u, fps: %d", unsigned(detected), int(rate));
        m_status = uint8_t((detected & 1) | ((rate ? (rate & 0x7F) : 0x7F) << 1));
        if (m_waitingRcvid != -1)
        {
            logNotice("netcamEventCallback: Unblock DEVCTL_VP_WAIT_FOR_STATUS_CHANGED client %i", m_waitingRcvid);
            const int32_t reply[2] = {0, 5};
            replyDevctl(m_waitingRcvid, 0, reply, sizeof reply);
            m_waitingRcvid = -1;
        }
    }
    plat_msg_reply(ctp->rcvid, 0, nullptr, 0);
    return 0;
}

int CNetcamDevice::startVideo()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    m_stop.store(0);
    int rc = plat_thread_create(&m_tid, &attr, videoMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        m_stop.store(1);
        return rc;
    }
    m_threadRunning = true;
    if (m_config.threadPriority != -1)
    {
        int was = 0;
        plat_thread_get_priority(m_tid, &was);
        logNotice("Set thread priority to %i(was %i)", m_config.threadPriority, was);
        rc = plat_thread_set_priority(m_tid, m_config.threadPriority);
        if (rc != 0)
        {
            logError("Pthread_setschedparam failed(%s)", std::strerror(rc));
            m_stop.store(1); // the thread ends at once and reports its stop
            return rc;
        }
    }
    return 0;
}

void CNetcamDevice::send(int type, int32_t value)
{
    uint8_t msg[8];
    std::memcpy(msg, &type, 4);
    std::memcpy(msg + 4, &value, 4);
    plat_msg_send(m_coid, msg, sizeof msg, nullptr, 0);
}

void CNetcamDevice::sendStatus()
{
    uint8_t msg[8] = {0};
    const int type = STATUS_INFO;
    std::memcpy(msg, &type, 4);
    msg[4] = m_streamDetected;
    msg[5] = m_frameRate;
    plat_msg_send(m_coid, msg, sizeof msg, nullptr, 0);
}

void* CNetcamDevice::videoMain(void* self)
{
    plat_thread_set_name(plat_thread_self(), "videoProcessing");
    static_cast<CNetcamDevice*>(self)->videoLoop();
    return nullptr;
}

int CNetcamDevice::videoStart()
{
    if (!m_stream)
        return EINVAL;
    const NetcamConfig& c = m_config;
    int rc = m_display.setDisplay(c.screenWindowName, c.screenWindowClass, c.screenPipeline, 0);
    if (rc != 0)
        return rc;
    rc = m_decoder.open(c.decoderEngineName, c.decoderCodecName, c.decoderMaxBitRate, c.decoderMaxFrameRate,
                        c.decoderMaxWidth, c.decoderMaxHeight);
    if (rc != 0)
    {
        m_display.destroyWindow();
        return rc;
    }
    rc = m_stream->init(c.networkInterface, c.networkBufferKb, c.networkBufferCount);
    if (rc != 0)
    {
        m_decoder.close();
        m_display.destroyWindow();
        return rc;
    }
    return 0;
}

void CNetcamDevice::videoStop()
{
    m_blackNode = nullptr;
    m_decoder.close();
    m_display.destroyWindow();
    m_stream->release();
}

void CNetcamDevice::onSignalLost()
{
    SDisplayBufferNode* node = m_blackNode ? m_blackNode : m_buffers.pop();
    if (!node)
        logError("CNetcamDevice::onSignalLost: Can't show a black screen because all render buffers are locked by "
                 "decoder!");
    else
    {
        m_blackNode = node;
        const SDisplayBuffer& r = *node->record;
        std::memset(node->pointer, 0, size_t(r.height) * size_t(r.stride));
        uint8_t* uv = node->chroma();
        for (int y = 0; y < r.height / 2; ++y)
            std::memset(uv + size_t(y) * size_t(r.stride), 128, size_t(r.width / 2) * 2);
        SRegion whole;
        whole.width = r.width;
        whole.height = r.height;
        m_display.post(r, whole);
        logNotice("black screen pushed to screen");
    }
    m_streamDetected = 0;
    m_frameRate = 0;
    sendStatus();
    logNotice("video stream is lost");
}

void CNetcamDevice::videoLoop()
{
    int rc = videoStart();
    send(EVENT_VIDEO_STARTED, rc);
    if (rc != 0)
        return;
    // The stop flag was cleared before the thread started: a stop asked for
    // meanwhile (the client gave up) is kept.
    m_streamDetected = 0;
    m_frameRate = 0;
    sendStatus();
    m_lastPostMs = nowMs();
    while (m_stop.load() == 0)
    {
        uint8_t* data = nullptr;
        const int size = m_stream->getFrame(&data);
        bool shown = false;
        if (size > 0)
        {
            logDebug("video frame received");
            trace("video frame received");
            SDecodedOutput out;
            bool has = false;
            rc = m_decoder.decodeFrame(data, size, &out, &has);
            logDebug("video frame decoded");
            trace("video frame decoded");
            if (rc == 0 && has)
            {
                SRegion region;
                region.x = out.x;
                region.y = out.y;
                region.width = out.width;
                region.height = out.height;
                m_display.setRegion(region);
                m_display.post(*out.node->record, region);
                logDebug("video frame pushed to screen");
                trace("video frame pushed to screen");
                const int64_t now = nowMs();
                m_lastPostMs = now;
                shown = true;
                if (!m_streamDetected)
                {
                    if (m_blackNode)
                    {
                        m_buffers.push(m_blackNode);
                        m_blackNode = nullptr;
                    }
                    m_streamDetected = 1;
                    m_frameRate = 0;
                    m_rateCount = 1;
                    m_rateStartMs = now;
                    sendStatus();
                    logNotice("video stream is detected");
                }
                else if (++m_rateCount >= 100)
                {
                    m_frameRate = frameRate(m_rateCount, now - m_rateStartMs);
                    sendStatus();
                    m_rateCount = 0;
                    m_rateStartMs = now;
                }
            }
        }
        if (!shown && m_streamDetected && nowMs() - m_lastPostMs >= int64_t(m_config.signalLostTimeoutMs))
            onSignalLost();
    }
    videoStop();
    send(EVENT_VIDEO_STOPPED, 0);
}
