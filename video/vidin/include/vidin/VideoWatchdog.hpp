// The video watchdog server: follows the frame counter strip that a watched
// source draws into every picture, one check point per strip.
#pragma once

#include <communication/CRef.hpp>
#include <communication/Mutex.hpp>
#include <communication/StaticQueue.hpp>
#include <communication/StaticThread.hpp>

#include <cstdint>

namespace videowatchdog
{

enum : uint32_t
{
    VWD_OK = 0,
    VWD_INIT = 1,
    VWD_FREEZE = 2,
    VWD_OUT_OF_SEQ = 3,
    VWD_SYNC_FAILED = 4,
    VWD_INVALID = 5,
};

extern const char* const VWD_STATE_NAME[6];

constexpr uint32_t kStripPixels = 72;
constexpr uint32_t kStripBytes = 2 * kStripPixels;
constexpr uint32_t kCells = 8;
constexpr uint32_t kSlots = 16;
constexpr uint32_t kHistoryLength = 32;
constexpr uint32_t kFreeSurface = 0xFFFFFFFFu;

struct WatchdogRegion
{
    uint32_t id = 0;
    uint32_t surface = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = kStripPixels;
    uint32_t height = 1;
    uint8_t cells[kCells] = {};
};
static_assert(sizeof(WatchdogRegion) == 32, "a region is copied whole into the history");

struct WatchdogHistoryRecord
{
    WatchdogRegion region;
    uint8_t strip[kStripBytes] = {};
    uint32_t value = 0;
    uint32_t decodeError = 0;
    uint32_t errorCount = 0;
};

typedef communication::StaticQueue<WatchdogHistoryRecord, kHistoryLength> WatchdogHistory;

struct VideoWatchdog
{
    uint8_t enabled = 0;
    uint8_t synchronised = 0;
    uint8_t reported = 0;
    uint8_t outsideReported = 0; // a strip outside the frame is logged once per set-up
    uint32_t frames = 0;
    WatchdogRegion region;
    uint32_t last = 0;
    uint32_t errorCount = 0;
    uint32_t state = VWD_INIT;
    uint64_t lastCheck = 0; // monotonic microseconds, 0 when none
    communication::CRef<WatchdogHistory> history;
};

class VideoWatchdogServer;
typedef int (*WatchdogAddedCallback)(VideoWatchdogServer*, VideoWatchdog*);
typedef void (*WatchdogRemovedCallback)(VideoWatchdogServer*, VideoWatchdog*);

class VideoWatchdogServer
{
public:
    VideoWatchdogServer() : mutex(communication::Mutex::Recursive, "VideoWatchdogServer::mutex") {}
    VideoWatchdogServer(const VideoWatchdogServer&) = delete;
    VideoWatchdogServer& operator=(const VideoWatchdogServer&) = delete;

    static void* guardSelf(void* server);

    VideoWatchdog slots[kSlots];
    uint32_t used = 0;
    communication::Mutex mutex;
    char text[1024] = {};
    uint32_t textPos = 0;
    WatchdogAddedCallback added = nullptr;
    WatchdogRemovedCallback removed = nullptr;
    communication::StaticThread guard;
};

// The result of decoding one strip.
struct StripDecode
{
    uint32_t value;
    uint32_t error; // 0, or VWD_INVALID
    uint8_t cells[kCells];
};

// The strip's eight cells, sampled at their middle five pixels.
StripDecode vwdDecodeStrip(const uint8_t* strip);
// The counter check on a check point's counter state; returns a status code.
uint32_t vwdCounterCheck(VideoWatchdog* w, uint32_t value, uint32_t decodeError);
// The pattern text of a history record, into the server's text buffer.
const char* vwdPatternText(VideoWatchdogServer* s, const WatchdogHistoryRecord& r);

// Microseconds of the clock the checks use: the monotonic clock unless set.
uint64_t vwdNow();
void vwdSetClock(uint64_t (*clock)());

} // namespace videowatchdog

using videowatchdog::VideoWatchdog;
using videowatchdog::VideoWatchdogServer;

VideoWatchdogServer* vwdCreateServer();
void vwdSetAddedCallback(VideoWatchdogServer* s, videowatchdog::WatchdogAddedCallback fn);
void vwdSetRemovedCallback(VideoWatchdogServer* s, videowatchdog::WatchdogRemovedCallback fn);
VideoWatchdog* vwdAddWatchdog(VideoWatchdogServer* s, uint32_t id, uint32_t surface, int32_t x, int32_t y);
void vwdRemoveWatchdog(VideoWatchdogServer* s, VideoWatchdog* w);
uint32_t vwdCheckFrame(VideoWatchdogServer* s, VideoWatchdog* w, uint32_t* value, const uint8_t* strip);

uint32_t vwdGetId(const VideoWatchdog* w);
uint32_t vwdGetSurface(const VideoWatchdog* w);
uint32_t vwdGetErrorCode(const VideoWatchdog* w);
void vwdSetErrorCode(VideoWatchdog* w, uint32_t code);
void vwdEnable(VideoWatchdog* w);
void vwdDisable(VideoWatchdog* w);
uint32_t vwdGetStripOffset(const VideoWatchdog* w, uint32_t bytesPerPixel, uint32_t pitch);
void vwdGetLastCheckTime(const VideoWatchdog* w, uint64_t* out);
