/*
 * Serves the control messages, writes and unblock requests of a video input resource manager.
 * devCtlHandler copies a message's payload and either parks the client or calls vpDevctl. Setter
 * commands just store values and pending bits in the port record; DEVCTL_UPDATE then runs
 * setValues, which applies them to the decoder or capture unit of each port. Parked clients sit in
 * g_waitingClients, guarded by sTableMutex, and stay blocked until an event, a release or an
 * unblock request answers them. Watchdog commands act on the capture unit's attached watchdogs
 * under two further locks.
 */
#include <vidin/CaptureUnit.hpp>
#include <vidin/CaptureWrapper.hpp>
#include <vidin/Decoder.hpp>
#include <vidin/DevCtl.hpp>
#include <drvlog/Log.hpp>
#include <vidin/System.hpp>
#include <vidin/VcapWatchdog.hpp>

#include <plat/neutrino.h>

#include <pthread.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// An entry is free when its inUse is 0, and count must equal the number of entries in use. Both
// change together under sTableMutex.
WaitingClientTable g_waitingClients;

#ifndef EOK
#define EOK 0
#endif

namespace
{
// Replies to parked clients are sent while this is held and the entry is freed in the same hold,
// so a release and an unblock request cannot both answer one client.
pthread_mutex_t sTableMutex = PTHREAD_MUTEX_INITIALIZER;

// The name for standard 0, which is also what store() keeps for an unknown code.
const char* const kDefaultNorm = "AUTO_PAL_BGHID_NTSC_J_SECAM";

// Must list the same codes as the cases of videoStandardName; a code missing here is stored as 0
// and takes the default name.
bool knownStandard(int32_t s)
{
    switch (s)
    {
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 14:
        return true;
    default:
        return false;
    }
}

// These are the codes named NTSC_J, NTSC_M and NTSC_4_43. They select the 720x480 geometry in
// setViewPortOffset.
bool is525Lines(int32_t s)
{
    return s == 4 || s == 5 || s == 7;
}

// Ties a setter command to the bit that tells setValues what changed. A new setter needs a row in
// the table, a case in store() and a step that applies it.
struct Setter
{
    uint32_t dcmd;
    uint32_t pending;
};

const Setter kSetters[] = {
    {DEVCTL_VP_SET_STANDARD, VP_PENDING_STANDARD},
    {DEVCTL_VP_SET_SOURCE, VP_PENDING_SOURCE},
    {DEVCTL_VP_SET_BRIGHTNESS, VP_PENDING_BRIGHTNESS},
    {DEVCTL_VP_SET_CONTRAST, VP_PENDING_CONTRAST},
    {DEVCTL_VP_SET_COLORSATURATION, VP_PENDING_SATURATION},
    {DEVCTL_VP_SET_HUE, VP_PENDING_HUE},
    {DEVCTL_VP_SET_INPUT_VIEWPORT, VP_PENDING_VIEWPORT},
    {DEVCTL_VP_SET_INPUT_DIMENSION, VP_PENDING_DIMENSION},
    {DEVCTL_VP_ENABLE, VP_PENDING_ENABLE},
    {DEVCTL_VP_SET_MODE, VP_PENDING_MODE},
    {DEVCTL_VP_SET_POWERDOWN, VP_PENDING_POWERDOWN},
};

// w[0] is the port number, so values start at w[1]. Nothing reaches the hardware here. Apart from
// the standard, values are stored as they come; standard 3, for example, is not known and becomes
// 0.
void store(VideoPortRecord& p, uint32_t dcmd, const int32_t* w)
{
    switch (dcmd)
    {
    case DEVCTL_VP_SET_STANDARD:
        p.videoStandard = knownStandard(w[1]) ? w[1] : 0;
        break;
    case DEVCTL_VP_SET_SOURCE:
        p.source = w[1];
        break;
    case DEVCTL_VP_SET_BRIGHTNESS:
        p.brightness = w[1];
        break;
    case DEVCTL_VP_SET_CONTRAST:
        p.contrast = w[1];
        break;
    case DEVCTL_VP_SET_COLORSATURATION:
        p.saturation = w[1];
        break;
    case DEVCTL_VP_SET_HUE:
        p.hue = w[1];
        break;
    case DEVCTL_VP_SET_INPUT_VIEWPORT:
        p.viewportX = w[1];
        p.viewportY = w[2];
        p.viewportW = w[3];
        p.viewportH = w[4];
        break;
    case DEVCTL_VP_SET_INPUT_DIMENSION:
        p.inputWidth = w[1];
        p.inputHeight = w[2];
        break;
    case DEVCTL_VP_ENABLE:
        p.enableRequested = w[1];
        break;
    case DEVCTL_VP_SET_MODE:
        p.deinterlacingMode = w[1];
        break;
    case DEVCTL_VP_SET_POWERDOWN:
        p.powerdown = w[1];
        break;
    default:
        break;
    }
}

// A negative vp means that no port is involved and selects the message without a port number.
int lockTable(const char* where, int vp)
{
    const int rc = pthread_mutex_lock(&sTableMutex);
    if (rc != 0)
    {
        if (vp >= 0)
            logError("devctl/%s : VP%d: couldn't lock mutex to get access to the client table", where, vp);
        else
            logError("Couldn't lock mutex to get access to the client table");
    }
    return rc;
}

void unlockTable(const char* where, int vp)
{
    if (pthread_mutex_unlock(&sTableMutex) != 0)
    {
        if (vp >= 0)
            logError("devctl/%s : VP%d: couldn't unlock mutex to get access to the client table", where, vp);
        else
            logError("Couldn't unlock mutex to get access to the client table");
    }
}

// The devctl reply of a waiting client: header and two words.
int replyWords(int rcvid, int32_t a, int32_t b)
{
    // The header is cleared first, so fields not set here go out as 0. nbytes is 8 for the two
    // 32-bit words that follow it. The result is -1 with errno set when the reply fails.
    plat_io_devctl_reply_t hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.nbytes = 8;
    const int32_t words[2] = {a, b};
    plat_iov_t iov[2];
    PLAT_SETIOV(&iov[0], &hdr, sizeof hdr);
    PLAT_SETIOV(&iov[1], words, sizeof words);
    return plat_msg_replyv(rcvid, EOK, iov, 2);
}

// Call it with the table locked and for an entry in use, or count no longer matches the table.
// Clearing the whole entry also sets inUse to 0.
void freeEntry(WaitingClient& e)
{
    std::memset(&e, 0, sizeof e);
    --g_waitingClients.count;
}

// Replies (first, second) to every waiting entry that match selects, last
// entry first. An entry whose reply failed is freed too, so a client that
// died while waiting neither keeps its slot nor stops the others' release.
template <typename Match>
int releaseEntries(const char* where, int vp, const char* failFmt, Match match, int32_t first, int32_t second,
                   bool* failed)
{
    int released = 0;
    lockTable(where, vp);
    for (int i = VIDIN_MAX_WAITING_CLIENTS - 1; i >= 0; --i)
    {
        WaitingClient& e = g_waitingClients.entries[i];
        // inUse is tested before match because a cleared entry has cmdIdx 0 and would fit a
        // release for index 0.
        if (e.inUse == 0 || !match(e))
            continue;
        logVerbose1("devctl/%s : Unblock client with rcvid: %i (vp %i, event %i) ", where, e.rcvid, first, second);
        if (replyWords(e.rcvid, first, second) == -1)
        {
            logError(failFmt, where, vp, e.rcvid, std::strerror(errno));
            *failed = true;
        }
        else
        {
            ++released;
        }
        // Freed while the table is still locked, so no other path can find this rcvid again.
        freeEntry(e);
    }
    unlockTable(where, vp);
    return released;
}

// Parks the calling client. It returns PLAT_RESMGR_NOREPLY when the client is parked and stays
// blocked, EAGAIN when there is no room, and -1 when the caller should reply at once with the
// payload. The caller has already checked that w[0] is a valid port.
int waitForStatus(plat_resmgr_context_t* ctp, const plat_io_devctl_t* msg, int32_t* w)
{
    logVerbose1("devctl/%s - DEVCTL_VP_WAIT_FOR_STATUS_CHANGED received for vp/event = %u/%u", "devCtlBlockedEntry",
                (unsigned)w[0], (unsigned)w[1]);
    // Event 0 means there is nothing to wait for; the client gets two zero words back.
    if (w[1] == 0)
    {
        w[0] = 0;
        w[1] = 0;
        return -1; // answered at once with the payload
    }
    int rc = EAGAIN;
    lockTable("devCtlBlockedEntry", w[0]);
    if (g_waitingClients.count > VIDIN_MAX_WAITING_CLIENTS - 1)
    {
        logError("devctl/%s: block table is full", "devCtlBlockedEntry");
    }
    else
    {
        WaitingClient* slot = nullptr;
        for (WaitingClient& e : g_waitingClients.entries)
        {
            if (e.inUse == 0)
            {
                slot = &e;
                break;
            }
        }
        // Reached only if count and the entries disagree, since a full table is caught above.
        if (!slot)
        {
            logError("devctl/%s : VP%d: Reached max. number of clients for notification", "devCtlBlockedEntry", w[0]);
        }
        else
        {
            // The search tests for nonzero, so 2 simply marks the entry as used.
            slot->inUse = 2;
            slot->vpIdx = w[0];
            // Releases by command index find the client under this value, so they must pass 0x10
            // or 0xFFFF.
            slot->cmdIdx = 0x10;
            // The mask does not depend on the event asked for: events 1 and 2 wake the client,
            // event 4 does not.
            slot->eventMask = 3;
            // The receive id is kept to answer the client later, and the unblock handler looks for
            // it.
            slot->rcvid = ctp->rcvid;
            slot->dcmd = (uint32_t)msg->dcmd;
            ++g_waitingClients.count;
            logVerbose1("devctl/%s :VP%d: DevCtl wait, type %d", "devCtlBlockedEntry", w[0], 0x10);
            // From here the client is answered through the table, so the framework must not reply
            // as well.
            rc = PLAT_RESMGR_NOREPLY;
        }
    }
    unlockTable("devCtlBlockedEntry", w[0]);
    return rc;
}

// Sets the start offsets and the input size from the standard. setCaptureValues adds the offsets
// to the viewport position and uses the size when the viewport has none.
void setViewPortOffset(VideoPortRecord& p)
{
    const int32_t mode = p.deinterlacingMode.load();
    if (is525Lines(p.videoStandard))
    {
        p.hStart = 0;
        p.vStart = p.cfg.vcap.offsetNTSC;
        p.inputWidth = 720;
        p.inputHeight = 480;
    }
    else
    {
        p.hStart = 17;
        // A configured offset of 6 gives a vertical start of 20.
        p.vStart = p.cfg.vcap.offset + 14;
        p.inputWidth = 686;
        p.inputHeight = 549;
    }
    if (mode == 4)
    {
        // Mode 4 halves the vertical values, rounding down: 549 lines become 274 and a start of 20
        // becomes 10.
        p.vStart /= 2;
        p.inputHeight /= 2;
    }
    logVerbose1("devctl/%s - offset = %d,%d (%dx%d)", "setViewPortOffset", p.hStart, p.vStart, p.inputWidth,
                p.inputHeight);
}

int setDecoderValues(VideoPortRecord& p)
{
    auto* dec = static_cast<DecoderInstance*>(p.object);
    const uint32_t pending = p.pendingChanges;
    // Without a decoder object the pending bits are kept, so the changes can still be applied by a
    // later update.
    if (!dec || pending == 0)
        return EOK;
    if (pending & VP_PENDING_SOURCE)
        decoderSetSource(dec, p.source);
    if (pending & VP_PENDING_STANDARD)
        decoderSetStandard(dec, videoStandardName(p.videoStandard));
    if (pending & VP_PENDING_MODE)
        decoderSetMode(dec, p.deinterlacingMode);
    // Source, standard and mode have been set by now, so the decoder is enabled with its new
    // settings.
    if (pending & VP_PENDING_ENABLE)
    {
        if (p.enableRequested)
        {
            logVerbose1("devctl/%s: VP%d enable", "setValues", (int)p.index);
            if (decoderEnable(dec) != 0)
            {
                logError("devctl/%s - decoderEnable() failed", "setValues");
                // Returning before pendingChanges is cleared keeps the bits, and the next update
                // goes through these steps again.
                return EINTR;
            }
        }
        else
        {
            logVerbose1("devctl/%s: VP%d disable", "setValues", (int)p.index);
            if (decoderDisable(dec) != 0)
            {
                logError("devctl/%s - decoderDisable() failed", "setValues");
                return EINTR;
            }
        }
    }
    decoderUpdate(dec);
    // This also drops bits with no step here, such as brightness or viewport, which have no effect
    // on a decoder port.
    p.pendingChanges = 0;
    return EOK;
}

// Applies the pending changes of a capture port, whose object must be set. Without a capture,
// brightness goes to the window, and viewport and enable still work. While video is running,
// changes of standard, source and mode are dropped from the pending bits, though the record keeps
// the new values.
int setCaptureValues(VidinConfig* cfg, VideoPortRecord& p)
{
    auto* holder = static_cast<CaptureUnitHolder*>(p.object);
    CaptureWrapper* cap = holder->capture;
    const bool capturing = p.capturing.load() != 0;
    // A reference, so bits added or removed below change the port record itself.
    uint32_t& pending = p.pendingChanges;

    if ((pending & VP_PENDING_STANDARD) && cap)
    {
        if (capturing)
            pending &= ~VP_PENDING_STANDARD;
        else
            captureSetStandard(cap, videoStandardName(p.videoStandard));
        // Codes 0 and 2 detect the standard automatically, so there is no fixed geometry for them.
        // For others the new offsets need the viewport step below, even if the client did not ask
        // for it; this block has to stay ahead of that step.
        if (p.videoStandard != 0 && p.videoStandard != 2)
        {
            setViewPortOffset(p);
            pending |= VP_PENDING_VIEWPORT;
        }
    }
    if (pending & VP_PENDING_SOURCE)
    {
        if (capturing)
            pending &= ~VP_PENDING_SOURCE;
        else if (cap)
            captureSetSource(cap, p.source);
    }
    if (pending & VP_PENDING_BRIGHTNESS)
    {
        if (cap)
            captureSetBrightness(cap, p.brightness);
        else
            windowSetBrightness(holder->window, p.brightness);
    }
    if (cap && (pending & VP_PENDING_CONTRAST))
        captureSetContrast(cap, p.contrast);
    if (cap && (pending & VP_PENDING_SATURATION))
        captureSetColorSaturation(cap, p.saturation);
    if (cap && (pending & VP_PENDING_HUE))
        captureSetHue(cap, p.hue);
    if (pending & VP_PENDING_VIEWPORT)
    {
        int32_t x = p.viewportX, y = p.viewportY, w = p.viewportW, h = p.viewportH;
        // A viewport without a size takes the input size. If the linked port is a decoder that
        // reports its size, that replaces the stored values first; otherwise they are used as they
        // are.
        if (w == 0 || h == 0)
        {
            const int32_t d = p.cfg.vcap.decoderVPidx;
            if (d >= 0 && d < VIDIN_MAX_VPS && cfg->ports[d].kind == VP_KIND_DECODER && cfg->ports[d].object)
            {
                int32_t dw = 0, dh = 0;
                if (decoderGetVideoSize(static_cast<DecoderInstance*>(cfg->ports[d].object), &dw, &dh) == 0)
                {
                    p.inputWidth = dw;
                    p.inputHeight = dh;
                    logVerbose1("devctl/%s: VP%d inputViewport height or width is 0. Get from decoder with idx %i - "
                                "(%ix%i).",
                                "setValues", (int)p.index, d, dw, dh);
                }
            }
            w = p.inputWidth;
            h = p.inputHeight;
            logVerbose1("devctl/%s: VP%d inputViewport height or width is 0. Set to %ix%i.", "setValues", (int)p.index,
                        w, h);
        }
        // With x = 10 and a horizontal start of 17 the window begins at 27.
        windowSetViewport(holder->window, x + p.hStart, y + p.vStart, w, h);
        // Removing the bit here keeps a change of viewport alone from causing a captureUpdate
        // below.
        pending &= ~VP_PENDING_VIEWPORT;
    }
    if (pending & VP_PENDING_MODE)
    {
        if (capturing)
            pending &= ~VP_PENDING_MODE;
        else if (cap)
            captureSetMode(cap, p.deinterlacingMode);
    }
    if (pending & VP_PENDING_ENABLE)
    {
        if (p.enableRequested)
        {
            logVerbose1("devctl/%s: VP%d enable", "setValues", (int)p.index);
            if (startVideo(cfg, p.index) != 0)
            {
                logError("devctl/%s - startVideo() failed", "setValues");
                // The pending bits survive this return, except those already removed above, so the
                // next update tries the start again.
                return EINTR;
            }
        }
        else
        {
            logVerbose1("devctl/%s: VP%d disable", "setValues", (int)p.index);
            if (stopVideo(cfg, p.index) != 0)
            {
                logError("devctl/%s - stopVideo() failed", "setValues");
                return EINTR;
            }
        }
    }
    // Runs only when a change is left that the steps above did not remove. A start or stop in the
    // same update takes its place.
    if (pending != 0 && !(pending & VP_PENDING_ENABLE) && cap)
        captureUpdate(cap);
    pending = 0;
    logError("devctl.c: <-- setValues - idx =%d ", (int)p.index);
    return EOK;
}
} // namespace

// Returns a string literal, so the pointer stays valid and must not be freed. Keep the cases in
// step with knownStandard; 0 takes the default.
const char* videoStandardName(int32_t standard)
{
    switch (standard)
    {
    case 2:
        return "AUTO_PAL_N_NTSC_J_SECAM";
    case 4:
        return "NTSC_J";
    case 5:
        return "NTSC_M";
    case 6:
        return "PAL_60";
    case 7:
        return "NTSC_4_43";
    case 8:
        return "PAL_BGHID";
    case 9:
        return "PAL_N";
    case 10:
        return "PAL_M";
    case 12:
        return "PAL_COMBINATION_N";
    case 14:
        return "SECAM";
    default:
        return kDefaultNorm;
    }
}

// Applies pending changes port by port in index order. The first failure ends the run with EINTR:
// earlier ports are already changed, and later ones keep their pending bits for the next update.
int setValues(VidinConfig* cfg)
{
    logVerbose1("devctl/%s", "setValues");
    for (uint32_t i = 0; i < cfg->numberVPs && i < VIDIN_MAX_VPS; ++i)
    {
        VideoPortRecord& p = cfg->ports[i];
        int rc = EOK;
        // A capture port without an object, or a port of another kind, is passed over and keeps
        // its pending bits.
        if (p.kind == VP_KIND_DECODER)
            rc = setDecoderValues(p);
        else if (p.kind == VP_KIND_VCAP && p.object)
            rc = setCaptureValues(cfg, p);
        if (rc != EOK)
        {
            logError("devctl/%s: setValues failed", "setValues");
            return EINTR;
        }
    }
    return EOK;
}

namespace
{
// The watchdog status word of a state.
uint32_t watchdogStateBits(uint32_t state)
{
    // The values stay within bits 16 to 18, which leaves the top byte free for the watchdog id.
    // Invalid and unknown states read as 0 like a good state, and just the log tells them apart.
    switch (state)
    {
    case videowatchdog::VWD_OK:
    case videowatchdog::VWD_INIT:
        return 0;
    case videowatchdog::VWD_FREEZE:
        return 0x40000;
    case videowatchdog::VWD_OUT_OF_SEQ:
        return 0x30000;
    case videowatchdog::VWD_SYNC_FAILED:
        return 0x10000;
    case videowatchdog::VWD_INVALID:
        logError("%s: DEVCTL_VWD_GET_STATUS: vwdGetErrorCode() return VWD_INVALID", "devCtlHandler");
        return 0;
    default:
        logError("%s: DEVCTL_VWD_GET_STATUS: Unknown VWD_ErrorCode: %d ", "devCtlHandler", (int)state);
        return 0;
    }
}

bool watchdogBit(uint32_t id, uint32_t mask)
{
    // The low byte of the id is the bit number: id 0x103 is selected by mask 0x8. The range test
    // comes before the shift because shifting by 32 or more is undefined, so ids with a larger low
    // byte are not selected.
    const uint32_t bit = id & 0xFF;
    return bit < 32 && (mask & (1u << bit)) != 0;
}

// The watchdog commands; -1 for another command.
int watchdogDevctl(VideoPortRecord& p, uint32_t dcmd, int32_t* w, size_t* replyBytes)
{
    const int vp = (int)p.index;
    if (dcmd == DEVCTL_VWD_SET_NOTIFICATION_MASK)
    {
        logInfo("VP%d: DEVCTL_VWD_SET_NOTIFICATION_MASK %08x", vp, (unsigned)w[1]);
        return EOK;
    }
    if (dcmd == DEVCTL_VWD_SETUP)
    {
        // On a capture port the y position is moved by the configured offset: y = 20 with an
        // offset of 5 is set up at 25. Other ports use y as given.
        const int32_t offset = p.kind == VP_KIND_VCAP ? p.cfg.vcap.offsetNTSC : 0;
        logInfo("VP%d: setup id = %d, x = %d, y = %d (%d)", vp, (int)w[1], (int)w[2], (int)w[3], (int)offset);
        vwdAddWatchdog(vcapWatchdogServer(), (uint32_t)w[1], kVwdSurfaceBase + p.index, w[2], w[3] + offset);
        return EOK;
    }
    // -1 is not an errno code here; vpDevctl turns it into EINVAL.
    if (dcmd != DEVCTL_VWD_START && dcmd != DEVCTL_VWD_STOP && dcmd != DEVCTL_VWD_GET_ACTIVE &&
        dcmd != DEVCTL_VWD_GET_STATUS)
        return -1;
    // The remaining commands need the watchdogs of a capture unit, so a port of another kind or
    // one without an object gets EINVAL.
    CaptureUnitHolder* h = p.kind == VP_KIND_VCAP ? static_cast<CaptureUnitHolder*>(p.object) : nullptr;
    if (!h)
        return EINVAL;
    VideoWatchdogServer* s = vcapWatchdogServer();
    // The attachment lock is taken before the server's mutex, and the destructors release them in
    // reverse order on return. Code that needs both must use the same order or it can deadlock.
    struct AttachmentLock
    {
        AttachmentLock() { vcapWatchdogLock(); }
        ~AttachmentLock() { vcapWatchdogUnlock(); }
    } attachmentLock;
    communication::MutexLocker serverLock(s->mutex);
    int rc = EOK;
    const uint32_t mask = (uint32_t)w[1];
    const uint32_t n = h->numberOfWatchdogs;
    if (dcmd == DEVCTL_VWD_START || dcmd == DEVCTL_VWD_STOP)
    {
        const bool start = dcmd == DEVCTL_VWD_START;
        uint32_t done = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            VideoWatchdog* wd = h->watchdogs[i];
            if (!watchdogBit(vwdGetId(wd), mask))
                continue;
            // watchdogBit has let through only numbers below 32, so this shift is defined.
            const uint32_t bit = 1u << (vwdGetId(wd) & 0xFF);
            if (start)
            {
                vwdEnable(wd);
                h->runningWatchdogs |= bit;
            }
            else
            {
                vwdDisable(wd);
                h->runningWatchdogs &= ~bit;
            }
            if (h->capture)
                h->capture->checkReport = 1;
            ++done;
        }
        if (!start)
        {
            // A stop also clears mask bits for which no attached watchdog was found.
            h->runningWatchdogs &= ~mask;
            logInfo("VP%d: DEVCTL_VWD_STOP %x", vp, (unsigned)mask);
        }
        else if (done > 0)
            logInfo("VP%d: DEVCTL_VWD_START %x [OK]", vp, (unsigned)mask);
        else
            logError("VP%d: DEVCTL_VWD_START %x [FAIL]", vp, (unsigned)mask);
    }
    else if (dcmd == DEVCTL_VWD_GET_ACTIVE)
    {
        w[1] = (int32_t)h->runningWatchdogs.load();
        *replyBytes = 8;
    }
    else
    {
        // Stays EINVAL unless a watchdog has exactly this id; here the whole word is compared, not
        // its low byte.
        rc = EINVAL;
        for (uint32_t i = 0; i < n; ++i)
            if (vwdGetId(h->watchdogs[i]) == (uint32_t)w[1])
            {
                const uint32_t id = (uint32_t)w[1];
                // The id goes into the top byte above the state: id 3 in the freeze state gives
                // 0x03040000.
                w[2] = (int32_t)(((id & 0xFF) << 24) | watchdogStateBits(vwdGetErrorCode(h->watchdogs[i])));
                *replyBytes = 12;
                rc = EOK;
                break;
            }
    }
    return rc;
}
} // namespace

// Runs one command on a payload that is both input and output: replies overwrite the words in
// data, and replyBytes says how many bytes of it to send back. It stays 0 for commands that return
// no data. The result is EOK or an errno code.
int vpDevctl(VidinConfig* cfg, uint32_t dcmd, void* data, size_t nbytes, size_t* replyBytes)
{
    *replyBytes = 0;
    // The length must equal the size encoded in the command and consist of whole 32-bit words.
    if (nbytes != PLAT_DEVCTL_DATA_SIZE(dcmd) || (nbytes % 4) != 0 || nbytes == 0 || !data)
        return EINVAL;
    auto* w = static_cast<int32_t*>(data);
    // Update and release are handled before w[0] is checked as a port number, because they are not
    // tied to one port.
    if (dcmd == DEVCTL_UPDATE)
        return setValues(cfg);
    if (dcmd == DEVCTL_VP_RELEASE)
    {
        bool failed = false;
        const uint32_t which = (uint32_t)w[1];
        // 0xFFFF releases all waiting clients; other values are compared by their low byte. Each
        // released client receives -1 and 0.
        const int n = releaseEntries(
            "devCtlHandler", -1, "devctl/%s : VP_%d: MsgReply failed for client %i: %s",
            [which](const WaitingClient& e) { return which == 0xFFFF || e.cmdIdx == (which & 0xFF); }, -1, 0, &failed);
        w[0] = -1;
        // The caller learns how many clients were reached; failed replies are not counted.
        w[1] = n;
        *replyBytes = 8;
        return EOK;
    }
    // The cast turns a negative port number into a large one, so a single comparison covers both
    // ends of the range.
    const uint32_t vp = (uint32_t)w[0];
    if (vp >= VIDIN_MAX_VPS)
        return EINVAL;
    VideoPortRecord& p = cfg->ports[vp];
    for (const Setter& s : kSetters)
    {
        if (s.dcmd == dcmd)
        {
            store(p, dcmd, w);
            // Setting a bit with OR lets several setters collect before one update. The same
            // setter sent twice leaves its last value.
            p.pendingChanges |= s.pending;
            return EOK;
        }
    }
    if (dcmd == DEVCTL_VP_GET_STATUS)
    {
        if (p.kind != VP_KIND_DECODER)
            return EINVAL;
        // Reported unchanged as long as no enable was requested; the decoder is not asked in that
        // case.
        uint32_t status = 0x80;
        if (p.enableRequested)
        {
            const int rc = decoderGetStatus(static_cast<DecoderInstance*>(p.object), &status);
            if (rc != 0)
            {
                logError("devctl/%s VP%d: - decoderGetStatus() failed(%s)", "devCtlHandler", (int)vp,
                         std::strerror(rc));
                return rc;
            }
        }
        w[1] = (int32_t)status;
        *replyBytes = 8;
        return EOK;
    }
    const int rc = watchdogDevctl(p, dcmd, w, replyBytes);
    return rc == -1 ? EINVAL : rc;
}

// Wakes the waiting clients whose event mask shares a bit with event and returns how many replies
// succeeded. The port number is not part of the match; clients get it as the first word, followed
// by 1.
int devCtlEventPrc(uint32_t vpIdx, uint32_t event)
{
    bool failed = false;
    return releaseEntries(
        "devCtlEventPrc", (int)vpIdx, "devctl/%s : VP_%d: MsgReply failed for client %i: %s",
        [event](const WaitingClient& e) { return (e.eventMask & event) != 0; }, (int32_t)vpIdx, 1, &failed);
}

// Releases clients by command index, or all of them for 0xFFFF, with value as the first word of
// the reply. One failed reply makes the result -1, although the other clients were released.
int releaseWaitingClients(uint32_t cmdIdx, int32_t value)
{
    bool failed = false;
    const int n = releaseEntries(
        "releaseWaitingClients", -1, "devctl/%s : VP_%d: MsgReply failed for client %i: %s",
        [cmdIdx](const WaitingClient& e) { return cmdIdx == 0xFFFF || e.cmdIdx == (cmdIdx & 0xFF); }, value, 0,
        &failed);
    return failed ? -1 : n;
}

int devCtlHandler(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    // The default handler goes first; a result other than PLAT_RESMGR_DEFAULT means the message is
    // dealt with, and it is returned as it is.
    const int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    const uint32_t dcmd = (uint32_t)msg->dcmd;
    const size_t nbytes = msg->nbytes;
    // 64 bytes is the size of the 16-word buffer below, so a larger payload must not get past this
    // test.
    if (nbytes != PLAT_DEVCTL_DATA_SIZE(dcmd) || nbytes == 0 || nbytes > 64)
        return EINVAL;
    // Static because the reply vector points into it after this function has returned; the same
    // holds for reply. Both are shared between calls, so calls must not overlap.
    static int32_t words[16];
    // Clears what the previous message left, so words beyond a short payload read as 0.
    std::memset(words, 0, sizeof words);
    if (plat_resmgr_msgread(ctp, words, nbytes, PLAT_IO_DEVCTL_HDR) != (long)nbytes)
        return EINVAL;

    size_t replyBytes = 0;
    int rc;
    if (dcmd == DEVCTL_VP_WAIT_FOR_STATUS_CHANGED)
    {
        // waitForStatus stores the port number in the table without checking it, so the check
        // happens here.
        if ((uint32_t)words[0] >= VIDIN_MAX_VPS)
            return EINVAL;
        rc = waitForStatus(ctp, msg, words);
        // Either the client is parked or there was no room; in both cases no payload is sent.
        if (rc != -1)
            return rc;
        rc = EOK;
        replyBytes = 8;
    }
    else
    {
        rc = vpDevctl(&g_vidinConfig, dcmd, words, nbytes, &replyBytes);
    }
    if (rc != EOK)
        return rc;
    static plat_io_devctl_reply_t reply;
    std::memset(&reply, 0, sizeof reply);
    reply.nbytes = (uint32_t)replyBytes;
    PLAT_SETIOV(&ctp->iov[0], &reply, sizeof reply);
    // One part is the header alone; with data, the words follow as a second part.
    if (replyBytes == 0)
        return PLAT_RESMGR_NPARTS(1);
    PLAT_SETIOV(&ctp->iov[1], words, replyBytes);
    return PLAT_RESMGR_NPARTS(2);
}

int dataIOWriteHandler(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    const int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err != EOK)
    {
        if (err == EBADF)
            logError("Client doesn't have write access to this resource");
        else
            logError("An unknown xtype was given");
        return err;
    }
    const size_t n = msg->nbytes > 0 ? (size_t)msg->nbytes : 0;
    // The extra zero byte ends the string for strcasecmp and atoi, whatever the client sent.
    std::vector<char> text(n + 1, '\0');
    if (n > 0 && plat_resmgr_msgread(ctp, text.data(), n, PLAT_IO_WRITE_HDR) != (long)n)
        return EIO;
    // "v3" and "v3\n" alike; a lone "v" sets nothing.
    if (n >= 2 && strcasecmp(text.data(), "v") != 0 && (text[0] == 'v' || text[0] == 'V'))
    {
        // atoi stops at the first character that is not a digit, so "v3\n" sets 3, and "vx" sets
        // 0.
        g_drvVerbosity = std::atoi(text.data() + 1);
        logInfo("Set verbosity level to %i", g_drvVerbosity.load());
    }
    // All bytes are reported as written, even when the text was not a verbosity command, so the
    // client does not send the rest again.
    PLAT_IO_SET_WRITE_NBYTES(ctp, n);
    return EOK;
}

// Called when a blocked client is to be let go. It looks for the client's receive id in the
// waiting table, answers it with ETIMEDOUT and frees the entry.
int dataIOUnblockHandler(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb)
{
    const int r = plat_iofunc_unblock_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    const int rcvid = ctp->rcvid;
    logVerbose1("dataIOUnblockHandler: unblock request for rcvid %i", rcvid);
    bool found = false;
    lockTable("dataIOUnblockHandler", -1);
    for (WaitingClient& e : g_waitingClients.entries)
    {
        if (e.inUse == 0 || e.rcvid != rcvid)
            continue;
        found = true;
        logVerbose3("Unblock for client %i due to a timeout", rcvid);
        // Sent with the table locked, so releaseEntries cannot answer the same client in between.
        // The entry is freed even if this fails.
        if (plat_msg_error(rcvid, ETIMEDOUT) == -1)
            logError("MsgError failed for client %i: %s", rcvid, std::strerror(errno));
        freeEntry(e);
    }
    unlockTable("dataIOUnblockHandler", -1);
    if (!found)
        logInfo("dataIOUnblockHandler: Client with rcvid %i wasn't found", rcvid);
    // A client found in the table has already been answered by plat_msg_error, so the framework
    // must not send a second reply.
    return PLAT_RESMGR_NOREPLY;
}
