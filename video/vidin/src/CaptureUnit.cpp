#include <vidin/CaptureUnit.hpp>
#include <vidin/CaptureWrapper.hpp>
#include <vidin/Decoder.hpp>
#include <vidin/Deinterlacer.hpp>
#include <drvlog/Log.hpp>
#include <vidin/System.hpp>
#include <vidin/VcapWatchdog.hpp>

#include <plat/fd.h>
#include <plat/interrupt.h>
#include <plat/neutrino.h>
#include <plat/physmem.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const int kFormatUYVY = 14;
const uint32_t kGrey = 0x202020;
const int kDeintBuffers = 6;
const uint32_t kHiddenFrames = 4;
const uint32_t kHiddenDeintFrames = 7;

CaptureUnitHolder* holderOf(VideoPortRecord& p)
{
    return p.kind == VP_KIND_VCAP ? static_cast<CaptureUnitHolder*>(p.object) : nullptr;
}

// The whole buffer as the post's dirty rectangle.
int postWhole(DisplayWindow* win, WindowBuffer* b, const VideoPortRecord& p)
{
    const int dirty[4] = {0, 0, (int)p.cfg.vcap.width, b->height};
    return windowPostBuffer(win, b, dirty);
}

void saveFrame(const VidinConfig* cfg, const VideoPortRecord& p, const WindowBuffer& b, uint32_t n)
{
    logVerbose1("captureunitapp/%s: saveFrame(%d)", "capturingThread", (int)n);
    char path[96];
    std::snprintf(path, sizeof path, "/dev/shmem/vp_%d_frame_%d.uyvy", (int)p.index, (int)n);
    (void)cfg;
    const int fd = plat_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    const size_t size = (size_t)b.stride * (size_t)b.height;
    size_t done = 0;
    while (done < size)
    {
        const long w = plat_write(fd, static_cast<const char*>(b.pointer) + done, size - done);
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    plat_close(fd);
}

void sendRestart(VidinConfig* cfg, uint32_t vpIdx)
{
    logVerbose1("captureunitapp/%s: MsgSendPulse vpIdx=%d coid/pulseCode=%d/%d", "capturingThread", (int)vpIdx,
                cfg->eventCoid, cfg->eventPulseCode);
    if (plat_msg_send_pulse(cfg->eventCoid, -1, cfg->eventPulseCode, (intptr_t)vpIdx) == -1)
        logError("captureunitapp/%s: MsgSendPulse failed vpIdx=%d coid/pulseCode=%d/%d, error=(%s)", "capturingThread",
                 (int)vpIdx, cfg->eventCoid, cfg->eventPulseCode, std::strerror(errno));
}

// A "no frame" event, and the unknown ones.
void noFrame(VideoPortRecord& p, CaptureUnitHolder* h, const CaptureEvent& ev, const char* fn)
{
    if (ev.type != CAPTURE_EVENT_NONE)
    {
        logError("captureunitapp/%s - VP%d - captureWaitForEvent unknown event! (%d)", fn, (int)p.index, (int)ev.type);
        return;
    }
    logVerbose1("captureunitapp/%s - VP%d - captureWaitForEvent failed (%s)", fn, (int)p.index,
                std::strerror(ev.error));
    // The check blanks a watched unit.
    if (h->numberOfWatchdogs > 0)
        vcapWatchdogCheckTimeout(h);
    if (h->capture->blank)
    {
        windowFillColor(&h->window->buffers[0], kGrey);
        postWhole(h->window, &h->window->buffers[0], p);
    }
}

// The watchdog check of a frame: false when it failed and the picture went grey.
bool checkWatched(VideoPortRecord& p, CaptureUnitHolder* h, WindowBuffer& b)
{
    CaptureWrapper* cap = h->capture;
    const int failed = vcapWatchdogCheckFrame(h, static_cast<const uint8_t*>(b.pointer), (uint32_t)b.stride,
                                              p.cfg.vcap.width, (uint32_t)b.height);
    if (failed)
    {
        // The check has blanked the unit.
        if (cap->checkReport.exchange(0))
            logInfo("captureunitapp/%s - VP%d - check frame", "capturingThread", (int)p.index);
        windowFillColor(&b, kGrey);
        postWhole(h->window, &b, p);
        return false;
    }
    if (cap->checkReport.exchange(0))
        logInfo("captureunitapp/%s - VP%d - normal grabbing", "capturingThread", (int)p.index);
    return true;
}

void setPriority(VideoPortRecord& p)
{
    const int32_t wanted = p.deinterlacingMode == 3 ? p.cfg.vcap.threadPriorityAdaptive : p.cfg.vcap.threadPriority;
    if (wanted == -1)
        return;
    const int tid = plat_thread_self();
    int old = 0;
    if (plat_thread_get_priority(tid, &old) != 0)
    {
        logError("captureunitapp/%s VP%d: pthread_getschedparam() failed", "startCapturingThread", (int)p.index);
        return;
    }
    logError("captureunitapp/%s VP%d: increase thread priority from %i to %i!", "startCapturingThread", (int)p.index,
             old, wanted);
    if (plat_thread_set_priority(tid, wanted) != 0)
        logError("captureunitapp/%s VP%d: pthread_setschedparam failed", "startCapturingThread", (int)p.index);
}

// Hands the buffers to the capture library and starts the thread (steps
// after the windows exist).
int startCapture(VidinConfig* cfg, VideoPortRecord& p, CaptureUnitHolder* h)
{
    VcapConfig& c = p.cfg.vcap;
    DisplayWindow* win = h->window;
    const bool panther = c.interlaced && p.deinterlacingMode == 3;
    void* list[WINDOW_MAX_BUFFERS > kDeintBuffers ? WINDOW_MAX_BUFFERS : kDeintBuffers];
    int rc;
    if (!panther)
    {
        const uint32_t n = win->numberOfBuffers;
        for (uint32_t i = 0; i < n; ++i)
            list[i] = win->buffers[i].pointer;
        rc = captureSetBuffers(h->capture, (int32_t)c.width, (int32_t)c.height, win->buffers[0].stride, kFormatUYVY,
                               list, n);
    }
    else
    {
        logInfo("captureunitapp/%s PANTHER de-interlacing mode is set. Allocates %u buffer for de-interlacing",
                "startVideo", (unsigned)kDeintBuffers);
        const size_t size = 2 * (size_t)c.width * (c.height + 20);
        for (int i = 0; i < kDeintBuffers; ++i)
        {
            if (!p.deintBuffers[i])
            {
                uint64_t phys = 0;
                p.deintBuffers[i] = plat_phys_alloc(size, &phys);
                if (!p.deintBuffers[i])
                {
                    logError("captureunitapp/%s VP%d: mmap() failed(%s)", "startVideo", (int)p.index,
                             std::strerror(errno));
                    return -1;
                }
                p.deintBufferSize = size;
            }
            if (plat_mem_offset64(p.deintBuffers[i], size, &p.deintPhys[i], nullptr) != 0)
            {
                logError("captureunitapp/%s VP%d: mem_offset64() failed(%s)", "startVideo", (int)p.index,
                         std::strerror(errno));
                return -1;
            }
            list[i] = p.deintBuffers[i];
        }
        rc = captureSetBuffers(h->capture, (int32_t)c.width, (int32_t)c.height / 2, 2 * (int32_t)c.width, kFormatUYVY,
                               list, kDeintBuffers);
    }
    if (rc != 0)
    {
        logError("captureunitapp/%s VP%d: captureSetBuffers() failed", "startVideo", (int)p.index);
        return -1;
    }
    captureStart(h->capture);
    captureUpdate(h->capture);
    p.capturing = 1;
    if (startCapturingThread(cfg, p.index, panther ? capturingThreadWithAdaptiveDeintr : capturingThread) != 0)
    {
        logError("captureunitapp/%s VP%d: startCapturingThread() failed", "startVideo", (int)p.index);
        p.capturing = 0;
        captureReleaseBuffers(h->capture);
        return -1;
    }
    return 0;
}

// Ends the thread and the capture library's capturing.
int endCapture(VideoPortRecord& p, CaptureUnitHolder* h)
{
    p.capturing = 0;
    const int rc = pthread_join(p.captureThread, nullptr);
    if (rc != 0)
    {
        logError("captureunitapp/%s VP%d: pthread_join() failed(%s)", "stopVideo", (int)p.index, std::strerror(rc));
        return -1;
    }
    captureStop(h->capture);
    captureUpdate(h->capture);
    return 0;
}

void freeDeintBuffers(VideoPortRecord& p)
{
    for (void*& b : p.deintBuffers)
    {
        if (b)
            plat_phys_free(b, p.deintBufferSize);
        b = nullptr;
    }
}
} // namespace

FrameDelayRing* ringCreate(uint32_t capacity)
{
    auto* r = static_cast<FrameDelayRing*>(std::calloc(1, sizeof(FrameDelayRing)));
    if (!r)
        return nullptr;
    r->capacity = capacity;
    if (capacity > 0)
    {
        r->indexes = static_cast<int32_t*>(std::calloc(capacity, sizeof(int32_t)));
        if (!r->indexes)
        {
            std::free(r);
            return nullptr;
        }
    }
    return r;
}

void ringFree(FrameDelayRing* r)
{
    if (!r)
        return;
    std::free(r->indexes);
    std::free(r);
}

int32_t ringPush(FrameDelayRing* r, int32_t index)
{
    if (r->capacity == 0)
        return index;
    int32_t out = -1;
    if (r->count < r->capacity)
        ++r->count;
    else
        out = r->indexes[r->writeIdx];
    r->indexes[r->writeIdx] = index;
    r->writeIdx = (r->writeIdx + 1) % r->capacity;
    return out;
}

int startCapturingThread(VidinConfig* cfg, uint32_t vpIdx, void* (*fn)(void*))
{
    VideoPortRecord& p = cfg->ports[vpIdx];
    const int rc = pthread_create(&p.captureThread, nullptr, fn, &p);
    if (rc != 0)
    {
        logError("captureunitapp/%s VP%d: pthread_create() failed(%s)", "startCapturingThread", (int)vpIdx,
                 std::strerror(rc));
        return rc;
    }
    char name[16];
    std::snprintf(name, sizeof name, "vcap%u", vpIdx);
    pthread_setname_np(p.captureThread, name);
    return 0;
}

int startVideo(VidinConfig* cfg, uint32_t vpIdx)
{
    if (!cfg || vpIdx >= VIDIN_MAX_VPS)
    {
        errno = EINVAL;
        return -1;
    }
    logVerbose1("captureunitapp/%s", "startVideo");
    VideoPortRecord& p = cfg->ports[vpIdx];
    CaptureUnitHolder* h = holderOf(p);
    if (!h || !h->capture || !h->window)
    {
        errno = EINVAL;
        return -1;
    }
    if (p.capturing)
        return 0;
    if (windowGetWindow(h->window, kFormatUYVY, (int)p.cfg.vcap.width, (int)p.cfg.vcap.height) != 0)
    {
        logError("captureunitapp/%s VP%d: windowGetWindow() failed", "startVideo", (int)vpIdx);
        return -1;
    }
    if (startCapture(cfg, p, h) != 0)
    {
        windowReleaseWindow(h->window);
        return -1;
    }
    return 0;
}

int stopVideo(VidinConfig* cfg, uint32_t vpIdx)
{
    if (!cfg || vpIdx >= VIDIN_MAX_VPS)
        return -1;
    logVerbose1("captureunitapp/%s", "stopVideo");
    VideoPortRecord& p = cfg->ports[vpIdx];
    CaptureUnitHolder* h = holderOf(p);
    if (!h || !p.capturing)
        return 0;
    if (endCapture(p, h) != 0)
        return -1;
    if (cfg->vwdEnabled)
        vcapWatchdogDetachAll(h);
    captureReleaseBuffers(h->capture);
    windowReleaseWindow(h->window);
    freeDeintBuffers(p);
    return 0;
}

int restartVideo(VidinConfig* cfg, uint32_t vpIdx)
{
    if (!cfg || vpIdx >= VIDIN_MAX_VPS)
        return EINVAL;
    VideoPortRecord& p = cfg->ports[vpIdx];
    CaptureUnitHolder* h = holderOf(p);
    if (!h)
        return EINVAL;
    // The thread ended after its EIO; it is joined all the same.
    if (endCapture(p, h) != 0)
        return EIO;
    captureReleaseBuffers(h->capture);
    return startCapture(cfg, p, h) == 0 ? 0 : EIO;
}

CaptureLoop* captureLoopCreate(VideoPortRecord* p)
{
    auto* s = static_cast<CaptureLoop*>(std::calloc(1, sizeof(CaptureLoop)));
    if (!s)
        return nullptr;
    s->port = p;
    s->holder = static_cast<CaptureUnitHolder*>(p->object);
    s->ring = ringCreate(p->cfg.vcap.vcapDelay);
    if (!s->ring)
    {
        std::free(s);
        return nullptr;
    }
    s->held = -1;
    return s;
}

void captureLoopFree(CaptureLoop* s)
{
    if (!s)
        return;
    ringFree(s->ring);
    std::free(s);
}

int captureRound(CaptureLoop* s)
{
    VideoPortRecord& p = *s->port;
    const VidinConfig* cfg = &g_vidinConfig;
    CaptureUnitHolder* h = s->holder;
    CaptureWrapper* cap = h->capture;
    DisplayWindow* win = h->window;
    while (cap->blank && p.capturing)
        usleep(16000);
    if (!p.capturing)
        return CAPTURE_ROUND_END;
    CaptureEvent ev{};
    if (captureWaitForEvent(cap, &ev) != 0)
    {
        logVerbose1("captureunitapp/%s - VP%d - captureWaitForEvent failed", "capturingThread", (int)p.index);
        return CAPTURE_ROUND_GO_ON;
    }
    if (ev.error == EIO)
        return CAPTURE_ROUND_RESTART;
    if (!p.capturing)
    {
        logVerbose1("captureunitapp/%s - VP%d - not running any more", "capturingThread", (int)p.index);
        return CAPTURE_ROUND_GO_ON;
    }
    if (ev.type != CAPTURE_EVENT_FRAME)
    {
        noFrame(p, h, ev, "capturingThread");
        return CAPTURE_ROUND_GO_ON;
    }
    const int32_t i = ev.bufferIndex;
    if (i < 0 || (uint32_t)i >= win->numberOfBuffers)
        return CAPTURE_ROUND_GO_ON;
    WindowBuffer& b = win->buffers[i];
    if (s->dumped < cfg->storeNFirstFrames)
        saveFrame(cfg, p, b, s->dumped++);
    if (ev.flags & 1)
    {
        if (windowBufferSetInterlaced(&b, (ev.flags & 2) ? 2 : 1) != 0)
            logError("captureunitapp/%s - VP%d - windowBufferSetInterlaced failed (%s)", "capturingThread",
                     (int)p.index, std::strerror(errno));
    }
    int32_t out;
    if (!cap->blank && h->numberOfWatchdogs > 0 && !checkWatched(p, h, b))
    {
        // Not shown; the grey buffer is held like a shown one.
        out = i;
    }
    else if (cap->blank)
    {
        // Not shown; held like a shown one, so it goes back next round.
        out = i;
    }
    else
    {
        out = ringPush(s->ring, i);
        if (out != -1 && ++s->leftRing > kHiddenFrames)
        {
            if (postWhole(win, &win->buffers[out], p) != 0)
                logError("captureunitapp/%s - VP%d - windowPostBuffer failed (%s)", "capturingThread", (int)p.index,
                         std::strerror(errno));
        }
    }
    if (s->held != -1)
        captureReleaseBuffer(cap, s->held);
    s->held = out;
    return CAPTURE_ROUND_GO_ON;
}

void* capturingThread(void* arg)
{
    VideoPortRecord& p = *static_cast<VideoPortRecord*>(arg);
    setPriority(p);
    CaptureLoop* s = captureLoopCreate(&p);
    if (!s)
        return nullptr;
    int r = CAPTURE_ROUND_GO_ON;
    while (p.capturing && r == CAPTURE_ROUND_GO_ON)
        r = captureRound(s);
    if (r == CAPTURE_ROUND_RESTART)
        sendRestart(&g_vidinConfig, p.index);
    captureLoopFree(s);
    return nullptr;
}

void* capturingThreadWithAdaptiveDeintr(void* arg)
{
    VideoPortRecord& p = *static_cast<VideoPortRecord*>(arg);
    VidinConfig* cfg = &g_vidinConfig;
    CaptureUnitHolder* h = static_cast<CaptureUnitHolder*>(p.object);
    CaptureWrapper* cap = h->capture;
    DisplayWindow* win = h->window;
    logVerbose1("captureunitapp/%s: mode %u", "capturingThreadWithAdaptiveDeintr", cfg->adaptiveDeintMode);
    setPriority(p);
    if (plat_thread_ctl_io() == -1)
    {
        logError("captureunitapp/%s - VP%d - ThreadCtl() failed(%s)", "capturingThreadWithAdaptiveDeintr", (int)p.index,
                 std::strerror(errno));
        return nullptr;
    }
    NdifContext* ndif = ndifAllocate();
    if (!ndif)
    {
        logError("captureunitapp/%s - VP%d - ndifAllocate failed", "capturingThreadWithAdaptiveDeintr", (int)p.index);
        return nullptr;
    }
    const NdifConfig nc{p.cfg.vcap.width, p.cfg.vcap.height / 2, 0, cfg->adaptiveDeintMode, 0};
    int rc = ndifSetConfig(ndif, &nc);
    if (rc != 0)
    {
        logError("captureunitapp/%s - VP%d - ndifSetConfig() failed (%s)", "capturingThreadWithAdaptiveDeintr",
                 (int)p.index, std::strerror(rc));
        ndifFree(ndif);
        return nullptr;
    }
    const uint32_t fieldStride = 2 * p.cfg.vcap.width;
    uint32_t current = 0, finished = 0;
    bool restart = false;
    while (p.capturing)
    {
        CaptureEvent ev{};
        if (captureWaitForEvent(cap, &ev) != 0)
        {
            logVerbose1("captureunitapp/%s - VP%d - captureWaitForEvent failed", "capturingThreadWithAdaptiveDeintr",
                        (int)p.index);
            continue;
        }
        if (ev.error == EIO)
        {
            restart = true;
            break;
        }
        if (!p.capturing)
            continue;
        if (ev.type != CAPTURE_EVENT_FRAME)
        {
            noFrame(p, h, ev, "capturingThreadWithAdaptiveDeintr");
            continue;
        }
        if (!(ev.flags & 1))
        {
            logError("captureunitapp/%s - VP%d - received field isn't marked as interlaced",
                     "capturingThreadWithAdaptiveDeintr", (int)p.index);
            break;
        }
        const int32_t i = ev.bufferIndex;
        if (i < 0 || i >= kDeintBuffers)
            continue;
        // Flag bit 1 marks the top field. Each buffer holds one field at the
        // stride the capture library was given.
        const bool top = (ev.flags & 2) != 0;
        uint8_t* field = static_cast<uint8_t*>(p.deintBuffers[i]);
        const uint64_t phys = p.deintPhys[i];
        WindowBuffer& outBuf = win->buffers[current];
        const NdifField f{i, top ? NDIF_FIELD_TOP : 0u, field, phys, fieldStride};
        const NdifOutput o{static_cast<uint8_t*>(outBuf.pointer), (uint32_t)outBuf.stride};
        NdifResult res{};
        rc = ndifProcess(ndif, &f, &o, &res);
        if (rc != 0)
        {
            logError("captureunitapp/%s - VP%d - ndifProcess() failed (%s)", "capturingThreadWithAdaptiveDeintr",
                     (int)p.index, std::strerror(rc));
            captureReleaseBuffer(cap, i);
            continue;
        }
        if (res.produced)
        {
            if (++finished > kHiddenDeintFrames && postWhole(win, &outBuf, p) != 0)
                logError("captureunitapp/%s - VP%d - windowPostBuffer failed (%s)", "capturingThreadWithAdaptiveDeintr",
                         (int)p.index, std::strerror(errno));
            current = (current + 1) % 4;
        }
        for (int32_t r : res.release)
        {
            if (r == -1)
                break;
            captureReleaseBuffer(cap, r);
        }
    }
    if (restart)
        sendRestart(cfg, p.index);
    ndifFree(ndif);
    return nullptr;
}

void devCtlEventHandler(VidinConfig* cfg, uint32_t vpIdx)
{
    if (vpIdx >= VIDIN_MAX_VPS)
        return;
    VideoPortRecord& p = cfg->ports[vpIdx];
    if (!p.enableRequested)
    {
        logInfo("devctl/%s: VP%d wasn't restarted because capturing is disabled", "devCtlEventHandler", (int)vpIdx);
        return;
    }
    const int32_t d = p.kind == VP_KIND_VCAP ? p.cfg.vcap.decoderVPidx : -1;
    DecoderInstance* dec = nullptr;
    if (d >= 0 && d < VIDIN_MAX_VPS && cfg->ports[d].kind == VP_KIND_DECODER)
        dec = static_cast<DecoderInstance*>(cfg->ports[d].object);
    if (dec)
    {
        logVerbose1("devctl/%s: VP%d disable decoder with idx: %i", "devCtlEventHandler", (int)vpIdx, d);
        if (decoderDisable(dec) != 0)
        {
            logError("devctl/%s - decoderDisable() failed", "devCtlEventHandler");
            return;
        }
        decoderUpdate(dec);
    }
    logVerbose1("devctl/%s: VP%d restart", "devCtlEventHandler", (int)vpIdx);
    if (restartVideo(cfg, vpIdx) != 0)
    {
        logError("devctl/%s - restartVideo() failed", "devCtlEventHandler");
        return;
    }
    if (dec)
    {
        logVerbose1("devctl/%s: VP%d enable decoder with idx: %i", "devCtlEventHandler", (int)vpIdx, d);
        if (decoderEnable(dec) != 0)
        {
            logError("devctl/%s - decoderEnable() failed", "devCtlEventHandler");
            return;
        }
        decoderUpdate(dec);
    }
}
