/*
 * Reads a small strip of light and dark cells out of each video frame and judges by the 4-bit
 * counter in it whether the picture still advances. vwdCheckFrame decodes the strip, records it in
 * the slot's history and, once synchronised, hands the counter to vwdCounterCheck, whose error
 * count turns repeated trouble into a failure code. Watchdogs live in the server's slots, which
 * are reused rather than freed, so a pointer to one outlasts its removal. The server's mutex
 * covers the slots and the shared text buffer; nested calls take it again, so it has to be
 * recursive.
 */
#include <drvlog/Log.hpp>
#include <vidin/VideoWatchdog.hpp>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <new>

namespace videowatchdog
{

// Indexed by state code, so the order must match the numbers. Checks treat codes from VWD_FREEZE
// up as failures.
const char* const VWD_STATE_NAME[6] = {"VWD_OK(0)",         "VWD_INIT(1)",        "VWD_FREEZE(2)",
                                       "VWD_OUT_OF_SEQ(3)", "VWD_SYNC_FAILED(4)", "VWD_INVALID(5)"};

namespace
{
const uint32_t kCellPixels = 9;
const uint32_t kCellBytes = 2 * kCellPixels;
const uint32_t kSyncFrames = 15;
const uint32_t kSyncGiveUp = 30;
const uint32_t kErrorLimit = 15;

uint64_t monotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

uint64_t (*sClock)() = monotonicMicros;

const char* stateName(uint32_t code)
{
    return code <= VWD_INVALID ? VWD_STATE_NAME[code] : "?";
}

// Appends to the server's text buffer; the caller holds the server's lock.
void put(VideoWatchdogServer* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(VideoWatchdogServer* s, const char* fmt, ...)
{
    // One byte is kept for the terminator, so room 1 means full. vsnprintf returns the untruncated
    // length: with room 10 and a text of 12, textPos moves by 9 and stays inside the buffer.
    const uint32_t room = (uint32_t)sizeof s->text - s->textPos;
    if (room <= 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s->text + s->textPos, room, fmt, ap);
    va_end(ap);
    if (n > 0)
        s->textPos += (uint32_t)n < room ? (uint32_t)n : room - 1;
}

void putPattern(VideoWatchdogServer* s, const WatchdogHistoryRecord& r)
{
    put(s, "ctr:%2u [raw:%02X] <= ", (r.value >> 2) & 15u, r.value);
    for (uint8_t c : r.region.cells)
        put(s, "%02X", c);
    put(s, " <= ");
    for (uint32_t k = 0; k < kCells; ++k)
    {
        for (uint32_t b = 0; b < kCellBytes; ++b)
        {
            put(s, "%02X", r.strip[k * kCellBytes + b]);
            if (b % 4 == 3)
                put(s, " ");
        }
        put(s, "[%02X] ", r.region.cells[k]);
    }
}

void dumpHistory(VideoWatchdogServer* s, VideoWatchdog* w)
{
    logInfo("[VWD] HISTORY[%lu]:", (unsigned long)w->region.id);
    WatchdogHistory* q = w->history.get();
    if (!q || q->empty())
        return;
    // Lines come out oldest first. With begin 5 and end 3, this run starts at index 5, and the
    // second loop below adds indexes 0 to 2.
    auto run = q->iterator1();
    auto line = [s](const WatchdogHistoryRecord& r)
    {
        s->textPos = 0;
        put(s, "err:%2u | ", r.errorCount);
        putPattern(s, r);
        logError("[VWD] %s", s->text);
    };
    for (WatchdogHistoryRecord* r = run.first; r != run.second; ++r)
        line(*r);
    // A wrapped or full queue goes on at the start of its storage.
    if (q->begin() >= q->end())
    {
        WatchdogHistoryRecord* base = run.first - q->begin();
        for (uint32_t i = 0; i < q->end(); ++i)
            line(base[i]);
    }
}

// The pattern is logged before the dump because both write to the server's one text buffer. The
// failing record has already been pushed, so it closes the history.
void reportError(VideoWatchdogServer* s, VideoWatchdog* w, uint32_t code, const WatchdogHistoryRecord& r)
{
    ::logError("[VWD] ERROR: %s, COUNTER = %d, FRAME = %lu", stateName(code), (int)r.value, (unsigned long)w->frames);
    ::logError("[VWD] PATTERN = %s", vwdPatternText(s, r));
    dumpHistory(s, w);
}

void resetCounter(VideoWatchdog* w)
{
    w->last = 0;
    w->errorCount = 0;
    w->state = VWD_INIT;
}

// Builds slot w afresh: a new, empty history queue.
void buildSlot(VideoWatchdog* w, uint32_t id, uint32_t surface, int32_t x, int32_t y)
{
    w->enabled = 0;
    w->synchronised = 0;
    w->reported = 0;
    w->outsideReported = 0;
    w->frames = 0;
    w->region = WatchdogRegion{};
    w->region.id = id;
    w->region.surface = surface;
    w->region.x = x;
    w->region.y = y;
    resetCounter(w);
    w->lastCheck = 0;
    // May be null when memory is short; the users of the queue test for that, and the watchdog
    // then runs without a history.
    w->history = communication::CRef<WatchdogHistory>(new (std::nothrow) WatchdogHistory);
    logInfo("[VWD] id = %lu, [%u/%u] [%ux%u]", (unsigned long)id, (unsigned)x, (unsigned)y, w->region.width,
            w->region.height);
}

// Unlike buildSlot, this keeps the synchronised flag, the last check time and the history. A
// watchdog set up again under its old id therefore goes straight back to counter checks if it was
// synchronised before.
void setUp(VideoWatchdog* w, uint32_t id, uint32_t surface, int32_t x, int32_t y)
{
    w->region.id = id;
    w->region.surface = surface;
    w->region.x = x;
    w->region.y = y;
    w->frames = 0;
    w->reported = 0;
    w->outsideReported = 0;
    resetCounter(w);
}

void sleepFullMs(uint32_t ms)
{
    // The deadline is absolute, so a sleep cut short by a signal resumes without growing longer. A
    // carry keeps tv_nsec below one second: 900 ms plus 200 ms becomes one second more and 100 ms.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
    {
    }
}

bool sBuildDateLogged = false;
} // namespace

uint64_t vwdNow()
{
    return sClock();
}

// Replaces the time source for the check times; null brings the monotonic clock back.
void vwdSetClock(uint64_t (*clock)())
{
    sClock = clock ? clock : monotonicMicros;
}

StripDecode vwdDecodeStrip(const uint8_t* strip)
{
    StripDecode d{0, 0, {}};
    for (uint32_t k = 0; k < kCells; ++k)
    {
        uint32_t nW = 0, nB = 0, nG = 0;
        // Only the middle five of a cell's nine pixels are sampled, which leaves two on either
        // side as a margin for blurred or shifted edges.
        for (uint32_t p = kCellPixels * k + 2; p <= kCellPixels * k + 6; ++p)
        {
            // The luma is the second byte of each two-byte pixel. Values from 112 to 143 count as
            // grey.
            const uint8_t luma = strip[2 * p + 1];
            if (luma >= 144)
                ++nW;
            else if (luma <= 111)
                ++nB;
            else
                ++nG;
        }
        const bool counterCell = k >= 2 && k <= 5;
        uint32_t bit = 0;
        // Two or more grey samples make a cell unreadable, but only in cells 2 to 5, which hold
        // the counter, is that an error. Elsewhere the bit just reads 0.
        if (nG >= 2)
        {
            d.cells[k] = 0xFF;
            if (counterCell)
                d.error = VWD_INVALID;
        }
        else if (nW >= 2 && nB >= 2)
        {
            // A split cell is an error wherever it lies. Three light and two dark samples are
            // recorded as 0xB2.
            d.cells[k] = (uint8_t)(0x80 + 16 * nW + nB);
            d.error = VWD_INVALID;
        }
        else
        {
            d.cells[k] = (uint8_t)(16 * nW + nB);
            // At most one sample is grey and one of the two counts is at most 1 here, so the other
            // is at least 3 and decides the bit.
            bit = nW >= 3 ? 1 : 0;
        }
        // Cell 0 lands in bit 7, so the counter cells fill bits 5 to 2. Counter 9 lights cells 2
        // and 5, giving 0x24, and (0x24 >> 2) & 15 is 9 again.
        d.value |= bit << (7 - k);
    }
    return d;
}

// All kinds of error share one count, and the kind seen when it passes kErrorLimit names the
// failure. Fifteen bad frames in a row from zero are tolerated and the sixteenth fails. An
// undecodable frame leaves the last counter alone.
uint32_t vwdCounterCheck(VideoWatchdog* w, uint32_t value, uint32_t decodeError)
{
    if (decodeError)
    {
        if (w->errorCount > kErrorLimit)
        {
            w->state = VWD_INVALID;
            return VWD_INVALID;
        }
        if (++w->errorCount == kErrorLimit + 1)
        {
            w->state = VWD_INVALID;
            return VWD_INVALID;
        }
        return VWD_OK;
    }
    const uint32_t counter = (value >> 2) & 15u;
    // The difference is taken modulo 16, so the wrap is no jump: from 14 to 2 is a step of 4. Up
    // to five missed frames pass as normal.
    const uint32_t step = (counter - w->last) & 15u;
    if (step >= 1 && step <= 6)
    {
        w->last = counter;
        // Good frames pay errors off two at a time. After sixteen errors one good frame leaves 14,
        // so two more bad ones fail again.
        w->errorCount = w->errorCount >= 2 ? w->errorCount - 2 : 0;
        w->state = VWD_OK;
        return VWD_OK;
    }
    if (step == 0)
    {
        if (++w->errorCount > kErrorLimit)
        {
            w->state = VWD_FREEZE;
            return VWD_FREEZE;
        }
        w->state = VWD_OK;
        return VWD_OK;
    }
    // The new position is taken over even after a jump, so a single jump costs one error and the
    // next frame is measured from here.
    w->last = counter;
    if (++w->errorCount > kErrorLimit)
    {
        w->state = VWD_OUT_OF_SEQ;
        return VWD_OUT_OF_SEQ;
    }
    w->state = VWD_INVALID;
    return VWD_OK;
}

// The result points into the server's buffer and is overwritten by the next text built there, so
// the caller should hold the mutex until it is done with it.
const char* vwdPatternText(VideoWatchdogServer* s, const WatchdogHistoryRecord& r)
{
    communication::MutexLocker lock(s->mutex);
    s->textPos = 0;
    s->text[0] = '\0';
    putPattern(s, r);
    return s->text;
}

void* VideoWatchdogServer::guardSelf(void*)
{
    sleepFullMs(200);
    ::logError("[VWD] guard thread started");
    return nullptr;
}

} // namespace videowatchdog

using namespace videowatchdog;

VideoWatchdogServer* vwdCreateServer()
{
    if (!sBuildDateLogged)
    {
        sBuildDateLogged = true;
        logInfo("[VWD] build date = %s %s", __DATE__, __TIME__);
    }
    auto* s = new (std::nothrow) VideoWatchdogServer;
    if (!s)
        return nullptr;
    for (VideoWatchdog& w : s->slots)
    {
        buildSlot(&w, 0, kFreeSurface, 0, 0);
        w.enabled = 1;
    }
    if (s->guard.create(&VideoWatchdogServer::guardSelf, s))
    {
        s->guard.setName("VideoWatchdogServer::guard");
        // Nobody waits for it: it logs once and ends.
        pthread_detach(s->guard.id());
    }
    return s;
}

void vwdSetAddedCallback(VideoWatchdogServer* s, WatchdogAddedCallback fn)
{
    if (!s)
        return;
    communication::MutexLocker lock(s->mutex);
    s->added = fn;
}

void vwdSetRemovedCallback(VideoWatchdogServer* s, WatchdogRemovedCallback fn)
{
    if (!s)
        return;
    communication::MutexLocker lock(s->mutex);
    s->removed = fn;
}

VideoWatchdog* vwdAddWatchdog(VideoWatchdogServer* s, uint32_t id, uint32_t surface, int32_t x, int32_t y)
{
    if (!s)
        return nullptr;
    communication::MutexLocker lock(s->mutex);
    VideoWatchdog* w = nullptr;
    const char* how = "new";
    // Looks for the same id first, then for a freed slot, and only then takes an unused one.
    // Reusing the slot of a known id keeps its pointer, by which the added callback recognises a
    // repeated set-up.
    for (uint32_t i = 0; i < s->used && !w; ++i)
        if (s->slots[i].region.id == id)
        {
            w = &s->slots[i];
            how = "replace";
        }
    for (uint32_t i = 0; i < s->used && !w; ++i)
        if (s->slots[i].region.surface == kFreeSurface)
            w = &s->slots[i];
    if (w)
        setUp(w, id, surface, x, y);
    else if (s->used < kSlots)
    {
        w = &s->slots[s->used++];
        buildSlot(w, id, surface, x, y);
    }
    else
    {
        ::logError("[VWD] pid = %d, ERROR: add failed: watchdog [id = %lu, surface = %lu, x = %d, y = %d]",
                   (int)getpid(), (unsigned long)id, (unsigned long)surface, (int)x, (int)y);
        return nullptr;
    }
    // Copied while the lock is still held, and called only after the slot is set up, as the
    // callback reads its surface. The caller must not hold the mutex itself: the unlock below
    // would then release just one level.
    WatchdogAddedCallback cb = s->added;
    logInfo("[VWD] pid = %d, added (%s) watchdog [id = %lu, surface = %lu, x = %d, y = %d], lst = 0x%p", (int)getpid(),
            how, (unsigned long)id, (unsigned long)surface, (int)x, (int)y, (void*)cb);
    if (cb)
    {
        // The callback takes the attachment's lock: never held under this one.
        s->mutex.unlock();
        cb(s, w);
        // Taken again because the locker's destructor unlocks once more on return.
        s->mutex.lock();
    }
    return w;
}

void vwdRemoveWatchdog(VideoWatchdogServer* s, VideoWatchdog* w)
{
    if (!s || !w)
        return;
    communication::MutexLocker lock(s->mutex);
    const uint32_t surface = w->region.surface;
    // The id is overwritten too, so that a later add with the old id doesn't match this slot. The
    // slot still counts in used and keeps its history queue.
    w->region.id = kFreeSurface;
    w->region.surface = kFreeSurface;
    w->enabled = 1;
    w->synchronised = 0;
    w->reported = 0;
    w->outsideReported = 0;
    w->frames = 0;
    w->lastCheck = 0;
    resetCounter(w);
    logInfo("[VWD] pid = %d, remove watchdog [id = %lu]", (int)getpid(), (unsigned long)surface);
}

uint32_t vwdCheckFrame(VideoWatchdogServer* s, VideoWatchdog* w, uint32_t* value, const uint8_t* strip)
{
    if (!s || !w)
        return VWD_INVALID;
    communication::MutexLocker lock(s->mutex);
    // A freed slot is answered before the strip is touched, and its frame count and check time
    // stay as they are.
    if (w->region.surface == kFreeSurface)
    {
        if (value)
            *value = 0;
        return VWD_OK;
    }
    ++w->frames;
    w->lastCheck = vwdNow();
    const StripDecode d = vwdDecodeStrip(strip);
    for (uint32_t k = 0; k < kCells; ++k)
        w->region.cells[k] = d.cells[k];
    WatchdogHistoryRecord r;
    r.region = w->region;
    for (uint32_t i = 0; i < kStripBytes; ++i)
        r.strip[i] = strip[i];
    r.value = d.value;
    r.decodeError = d.error;
    // The count before this frame is judged, so a failing frame is recorded with a count one lower
    // than the one that failed it.
    r.errorCount = w->errorCount;
    if (d.error)
        logInfo("[VWD][%lu] INVALID PATTERN frame:%6lu | err:%2u | %s", (unsigned long)w->region.id,
                (unsigned long)w->frames, w->errorCount, vwdPatternText(s, r));
    if (WatchdogHistory* q = w->history.get())
    {
        if (q->full())
            q->pop();
        q->push(r);
    }
    // Synchronising takes the first readable strip from the 15th frame on; the frames before it
    // need not have been readable. Unreadable ones answer VWD_INIT up to the 29th and
    // VWD_SYNC_FAILED from the 30th, but a readable one can still synchronise later.
    if (!w->synchronised)
    {
        if (value)
            *value = 0;
        if (!d.error)
        {
            if (w->frames < kSyncFrames)
                return VWD_INIT;
            // The check runs for its side effect of storing the counter as the starting point. Its
            // first step is measured from an arbitrary value, so an error it may count is wiped.
            w->synchronised = 1;
            (void)vwdCounterCheck(w, d.value, 0);
            w->errorCount = 0;
            return VWD_OK;
        }
        if (w->frames < kSyncGiveUp)
            return VWD_INIT;
        reportError(s, w, VWD_SYNC_FAILED, r);
        return VWD_SYNC_FAILED;
    }
    const uint32_t rc = vwdCounterCheck(w, d.value, d.error);
    // The full report is logged once; reported stays set until the slot is set up again or
    // removed, while the code is still returned for later failing frames.
    if (rc >= VWD_FREEZE && !w->reported)
    {
        reportError(s, w, rc, r);
        w->reported = 1;
    }
    if (value)
        *value = d.value;
    return rc;
}

uint32_t vwdGetId(const VideoWatchdog* w)
{
    return w ? w->region.id : 0;
}

uint32_t vwdGetSurface(const VideoWatchdog* w)
{
    return w ? w->region.surface : kFreeSurface;
}

uint32_t vwdGetErrorCode(const VideoWatchdog* w)
{
    return w ? w->state : VWD_INVALID;
}

// Changes the state alone, not the error count. The next counter check replaces it, unless that
// frame is an undecodable one still within the limit.
void vwdSetErrorCode(VideoWatchdog* w, uint32_t code)
{
    if (w)
        w->state = code;
}

void vwdEnable(VideoWatchdog* w)
{
    if (w)
        w->enabled = 1;
}

void vwdDisable(VideoWatchdog* w)
{
    if (w)
        w->enabled = 0;
}

uint32_t vwdGetStripOffset(const VideoWatchdog* w, uint32_t bytesPerPixel, uint32_t pitch)
{
    if (!w)
        return 0;
    // For x 16, y 40, two bytes per pixel and a pitch of 1440 this is 32 + 57600 = 57632. A
    // negative position would wrap, so it must be ruled out beforehand.
    return (uint32_t)w->region.x * bytesPerPixel + (uint32_t)w->region.y * pitch;
}

void vwdGetLastCheckTime(const VideoWatchdog* w, uint64_t* out)
{
    if (out)
        *out = w ? w->lastCheck : 0;
}
