/*
 * Ties watchdogs to the capture units they watch and turns their verdicts into a blanked picture.
 * The server's added callback finds the port by its surface number and enters the watchdog in that
 * unit's list; the per-frame check and the time-out check then walk the list, mark failing ids in
 * runningWatchdogs and set the blank flag. One mutex, sLock, guards the lists and the server,
 * which is created on first use. Where both locks are needed, sLock comes first and the server's
 * mutex second; the opposite order could deadlock.
 */
#include <vidin/CaptureWrapper.hpp>
#include <vidin/Config.hpp>
#include <drvlog/Log.hpp>
#include <vidin/VcapWatchdog.hpp>

#include <pthread.h>

using namespace videowatchdog;

namespace
{
pthread_mutex_t sLock = PTHREAD_MUTEX_INITIALIZER;
VideoWatchdogServer* sServer = nullptr;

struct Locked
{
    Locked() { pthread_mutex_lock(&sLock); }
    ~Locked() { pthread_mutex_unlock(&sLock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

CaptureUnitHolder* holderOf(VideoPortRecord& p)
{
    return p.kind == VP_KIND_VCAP ? static_cast<CaptureUnitHolder*>(p.object) : nullptr;
}

void markError(CaptureUnitHolder* h, uint32_t id)
{
    // The low byte of the id picks the bit: id 3 sets 0x8. Low bytes from 32 up leave no mark, as
    // shifting 1u that far is undefined.
    const uint32_t bit = id & 0xFF;
    if (bit < 32)
        h->runningWatchdogs |= 1u << bit;
}

// Under the attachment lock, before a failure it reports can be read: the
// set-up a client makes on reading it clears the blank again, never before.
void blankUnit(CaptureUnitHolder* h)
{
    if (h->capture)
        h->capture->blank = 1;
}

bool stripInside(const VideoWatchdog* w, uint32_t width, uint32_t height)
{
    // The sums are formed in 64 bits, so a large offset plus the strip's size can't wrap and pass
    // as inside. A strip that ends exactly on the frame's edge still fits.
    const int64_t x = w->region.x, y = w->region.y;
    return x >= 0 && y >= 0 && x + (int64_t)w->region.width <= (int64_t)width &&
           y + (int64_t)w->region.height <= (int64_t)height;
}
} // namespace

void vcapWatchdogServerInit()
{
    Locked lock;
    if (sServer)
        return;
    sServer = vwdCreateServer();
    vwdSetAddedCallback(sServer, vwdWatchdogAdded);
    vwdSetRemovedCallback(sServer, vwdWatchdogRemoved);
}

VideoWatchdogServer* vcapWatchdogServer()
{
    // Init takes sLock itself, so it has to return before the lock is taken here; callers likewise
    // fetch the server before they lock. After a failed creation sServer is still null and the
    // next call tries again.
    vcapWatchdogServerInit();
    Locked lock;
    return sServer;
}

void vcapWatchdogSetClock(uint64_t (*clock)())
{
    vwdSetClock(clock);
}

// Lends sLock to other code, which must pair it with vcapWatchdogUnlock and meanwhile call none of
// the functions here that take it themselves.
void vcapWatchdogLock()
{
    pthread_mutex_lock(&sLock);
}

void vcapWatchdogUnlock()
{
    pthread_mutex_unlock(&sLock);
}

void vcapWatchdogDetachAll(CaptureUnitHolder* h)
{
    if (!h)
        return;
    VideoWatchdogServer* s = vcapWatchdogServer();
    Locked lock;
    h->runningWatchdogs = 0;
    const uint32_t n = h->numberOfWatchdogs;
    h->numberOfWatchdogs = 0;
    for (uint32_t i = 0; i < n && i < VIDIN_MAX_WATCHDOGS; ++i)
    {
        // This frees the server's slot without calling back, so the unit's own entry is cleared
        // here.
        vwdRemoveWatchdog(s, h->watchdogs[i]);
        h->watchdogs[i] = nullptr;
    }
}

int vcapWatchdogCheckFrame(CaptureUnitHolder* h, const uint8_t* frame, uint32_t pitch, uint32_t width, uint32_t height)
{
    if (!h)
        return 0;
    VideoWatchdogServer* s = vcapWatchdogServer();
    Locked lock;
    int result = 0;
    for (uint32_t i = 0; i < h->numberOfWatchdogs && i < VIDIN_MAX_WATCHDOGS; ++i)
    {
        VideoWatchdog* w = h->watchdogs[i];
        // A set-up from the dispatch thread moves the strip under the server's lock.
        communication::MutexLocker serverLock(s->mutex);
        uint32_t status;
        // Has to come before the read: the strip's address is built from x and y alone, with no
        // bounds check of its own.
        if (!stripInside(w, width, height))
        {
            if (!w->outsideReported)
            {
                w->outsideReported = 1;
                logError("[vcapWatchdogCheckFrame] watchdog %u: strip at %d/%d [%ux%u] outside the %ux%u frame",
                         vwdGetId(w), (int)w->region.x, (int)w->region.y, w->region.width, w->region.height, width,
                         height);
            }
            status = VWD_INVALID;
        }
        else
        {
            uint32_t value = 0;
            status = vwdCheckFrame(s, w, &value, frame + vwdGetStripOffset(w, 2, pitch));
        }
        // VWD_OK and VWD_INIT lie below VWD_FREEZE, so a watchdog that is still synchronising
        // doesn't blank the picture.
        if (status >= VWD_FREEZE)
        {
            result = 1;
            markError(h, vwdGetId(w));
        }
    }
    if (result)
        blankUnit(h);
    return result;
}

int vcapWatchdogCheckTimeout(CaptureUnitHolder* h)
{
    if (!h)
        return 0;
    VideoWatchdogServer* s = vcapWatchdogServer();
    Locked lock;
    // Read under sLock: vcapWatchdogCheckFrame stamps its check times under the same lock, so none
    // of them is later than now and the unsigned difference below can't wrap.
    const uint64_t now = vwdNow();
    blankUnit(h);
    int result = 0;
    for (uint32_t i = 0; i < h->numberOfWatchdogs && i < VIDIN_MAX_WATCHDOGS; ++i)
    {
        VideoWatchdog* w = h->watchdogs[i];
        communication::MutexLocker serverLock(s->mutex);
        uint64_t last = 0;
        vwdGetLastCheckTime(w, &last);
        // Zero means no check since the slot was built or freed, and counts as timed out.
        if (last == 0 || now - last > kVwdTimeoutMicros)
        {
            result = 1;
            markError(h, vwdGetId(w));
            vwdSetErrorCode(w, VWD_FREEZE);
        }
    }
    return result;
}

// Returns 1 only for a new entry. A repeated set-up finds its pointer already listed and answers
// 0, but has cleared the unit's blank flag by then.
int vwdWatchdogAdded(VideoWatchdogServer*, VideoWatchdog* w)
{
    if (!w)
    {
        logError("[vwdWatchdogAdded] can not add null watchdog\n");
        return 0;
    }
    VidinConfig* cfg = &g_vidinConfig;
    Locked lock;
    const uint32_t surface = vwdGetSurface(w);
    for (uint32_t i = 0; i < cfg->numberVPs && i < VIDIN_MAX_VPS; ++i)
    {
        VideoPortRecord& p = cfg->ports[i];
        CaptureUnitHolder* h = holderOf(p);
        // Each check point goes to the capture unit of its own port.
        if (!h || kVwdSurfaceBase + p.index != surface)
            continue;
        if (h->capture)
            h->capture->blank = 0;
        const uint32_t n = h->numberOfWatchdogs;
        for (uint32_t k = 0; k < n; ++k)
            if (h->watchdogs[k] == w)
            {
                logVerbose1("[vwdWatchdogAdded] (repl) type = %d, %p to %p => %d\n", (int)p.kind, (void*)w, (void*)h,
                            (int)n);
                return 0;
            }
        if (n >= VIDIN_MAX_WATCHDOGS)
        {
            logError("[vwdWatchdogAdded] no place to add watchdog %d\n", (int)n);
            break;
        }
        h->watchdogs[n] = w;
        h->numberOfWatchdogs = n + 1;
        logVerbose1("[vwdWatchdogAdded] (new) type = %d, %p to %p => %d\n", (int)p.kind, (void*)w, (void*)h,
                    (int)(n + 1));
        return 1;
    }
    logError("[vwdWatchdogAdded] no watchdog added");
    for (uint32_t i = 0; i < cfg->numberVPs && i < VIDIN_MAX_VPS; ++i)
    {
        VideoPortRecord& p = cfg->ports[i];
        CaptureUnitHolder* h = holderOf(p);
        logError("[vwdWatchdogAdded] check %d/%d, type = %d, sid = %d = %lu, count = %lu @ %p", (int)i,
                 (int)cfg->numberVPs, (int)p.kind, (int)(kVwdSurfaceBase + p.index), (unsigned long)surface,
                 (unsigned long)(h ? h->numberOfWatchdogs.load() : 0), (void*)h);
    }
    return 0;
}

void vwdWatchdogRemoved(VideoWatchdogServer*, VideoWatchdog* w)
{
    VidinConfig* cfg = &g_vidinConfig;
    Locked lock;
    for (uint32_t i = 0; i < cfg->numberVPs && i < VIDIN_MAX_VPS; ++i)
    {
        CaptureUnitHolder* h = holderOf(cfg->ports[i]);
        if (!h)
            continue;
        const uint32_t n = h->numberOfWatchdogs;
        for (uint32_t k = 0; k < n; ++k)
            if (h->watchdogs[k] == w)
            {
                // The last entry fills the gap, so order isn't kept: removing a from [a, b, c]
                // leaves [c, b].
                h->watchdogs[k] = h->watchdogs[n - 1];
                h->watchdogs[n - 1] = nullptr;
                h->numberOfWatchdogs = n - 1;
                logVerbose1("[vwdWatchdogRemoved] %p\n", (void*)w);
                return;
            }
    }
}
