// The video watchdog server: strip decoding, the counter check, its logs and
// slots; and the attachment of its check points to capture units.
#include "VidinFixture.hpp"

#include <vidin/CaptureWrapper.hpp>
#include <vidin/System.hpp>
#include <vidin/VcapWatchdog.hpp>
#include <vidin/VideoWatchdog.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

namespace
{
using namespace videowatchdog;
using vidintest::VidinTest;

typedef std::array<uint8_t, kStripBytes> Strip;

// Every pixel of cell k at luma lumas[k], chroma 128.
Strip cellStrip(const std::array<int, kCells>& lumas)
{
    Strip s{};
    for (uint32_t p = 0; p < kStripPixels; ++p)
    {
        s[2 * p] = 128;
        s[2 * p + 1] = (uint8_t)lumas[p / 9];
    }
    return s;
}

const int W = 235, B = 16;

// The strip a counting source draws: white, black, counter bits 3..0, black, white.
Strip counterStrip(uint32_t counter)
{
    std::array<int, kCells> l{W, B, 0, 0, 0, 0, B, W};
    for (int k = 0; k < 4; ++k)
        l[2 + k] = (counter >> (3 - k)) & 1 ? W : B;
    return cellStrip(l);
}

// Sets middle sample i (0-4) of cell k.
void setSample(Strip& s, uint32_t k, uint32_t i, int luma)
{
    s[2 * (9 * k + 2 + i) + 1] = (uint8_t)luma;
}

TEST(VideoWatchdogDecode, StripsGiveValueErrorAndCellCodes)
{
    struct Case
    {
        const char* what;
        Strip strip;
        uint32_t value, error;
        std::array<uint8_t, kCells> cells;
    };
    std::vector<Case> cases{
        {"white at 144",
         cellStrip({144, 144, 144, 144, 144, 144, 144, 144}),
         0xFF,
         0,
         {0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50}},
        {"black at 111",
         cellStrip({111, 111, 111, 111, 111, 111, 111, 111}),
         0x00,
         0,
         {0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05}},
        {"grey at 112",
         cellStrip({112, 112, 112, 112, 112, 112, 112, 112}),
         0x00,
         5,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"grey at 143",
         cellStrip({143, 143, 143, 143, 143, 143, 143, 143}),
         0x00,
         5,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"counter 5", counterStrip(5), 0x95, 0, {0x50, 0x05, 0x05, 0x50, 0x05, 0x50, 0x05, 0x50}},
    };
    // A grey cell is bit 0; only in the counter's cells is it an error.
    for (uint32_t k = 0; k < kCells; ++k)
    {
        std::array<int, kCells> l{W, W, W, W, W, W, W, W};
        l[k] = 128;
        std::array<uint8_t, kCells> cells{0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50};
        cells[k] = 0xFF;
        cases.push_back({"grey cell", cellStrip(l), 0xFFu & ~(1u << (7 - k)), k >= 2 && k <= 5 ? 5u : 0u, cells});
    }
    // Three white and two black: ambiguous.
    Strip mixed = cellStrip({W, W, W, W, W, W, W, W});
    setSample(mixed, 1, 1, B);
    setSample(mixed, 1, 3, B);
    cases.push_back({"3 white 2 black", mixed, 0xBF, 5, {0x50, 0xB2, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50}});
    // Three white, one black, one grey: white.
    Strip oneOff = cellStrip({B, B, B, B, B, B, B, B});
    for (uint32_t i = 0; i < 3; ++i)
        setSample(oneOff, 4, i, W);
    setSample(oneOff, 4, 4, 128);
    cases.push_back({"3 white 1 black 1 grey", oneOff, 0x08, 0, {0x05, 0x05, 0x05, 0x05, 0x31, 0x05, 0x05, 0x05}});
    // The two pixels at each edge of a cell are not sampled.
    Strip edges = counterStrip(5);
    for (uint32_t k = 0; k < kCells; ++k)
        for (uint32_t p : {0u, 1u, 7u, 8u})
            edges[2 * (9 * k + p) + 1] = 128;
    cases.push_back({"grey edges", edges, 0x95, 0, {0x50, 0x05, 0x05, 0x50, 0x05, 0x50, 0x05, 0x50}});

    for (const Case& c : cases)
    {
        StripDecode d = vwdDecodeStrip(c.strip.data());
        EXPECT_EQ(c.value, d.value) << c.what;
        EXPECT_EQ(c.error, d.error) << c.what;
        for (uint32_t k = 0; k < kCells; ++k)
            EXPECT_EQ(c.cells[k], d.cells[k]) << c.what << " cell " << k;
    }
}

TEST(VideoWatchdogCounter, StepsSetStateAndErrorCount)
{
    // value of counter c: cells 2-5 are bits 5-2.
    auto value = [](uint32_t c) { return (c & 15) << 2; };
    struct Step
    {
        uint32_t counter, error, answer, state, errors, last;
    };
    struct Case
    {
        const char* what;
        uint32_t startErrors, startLast;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"+6 is in sequence", 0, 3, {{9, 0, VWD_OK, VWD_OK, 0, 9}}},
        {"+7 is not", 0, 3, {{10, 0, VWD_OK, VWD_INVALID, 1, 10}}},
        {"wraps at 16", 0, 14, {{2, 0, VWD_OK, VWD_OK, 0, 2}}},
        {"in sequence takes 2 off",
         5,
         3,
         {{4, 0, VWD_OK, VWD_OK, 3, 4}, {5, 0, VWD_OK, VWD_OK, 1, 5}, {6, 0, VWD_OK, VWD_OK, 0, 6}}},
        {"same counter", 14, 3, {{3, 0, VWD_OK, VWD_OK, 15, 3}, {3, 0, VWD_FREEZE, VWD_FREEZE, 16, 3}}},
        {"jumps", 14, 3, {{12, 0, VWD_OK, VWD_INVALID, 15, 12}, {4, 0, VWD_OUT_OF_SEQ, VWD_OUT_OF_SEQ, 16, 4}}},
        {"decode errors",
         14,
         3,
         {{3, 5, VWD_OK, VWD_INIT, 15, 3},
          {3, 5, VWD_INVALID, VWD_INVALID, 16, 3},
          {3, 5, VWD_INVALID, VWD_INVALID, 16, 3}}},
    };
    for (const Case& c : cases)
    {
        VideoWatchdog w;
        w.errorCount = c.startErrors;
        w.last = c.startLast;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step& s = c.steps[i];
            EXPECT_EQ(s.answer, vwdCounterCheck(&w, value(s.counter), s.error)) << c.what << " step " << i;
            EXPECT_EQ(s.state, w.state) << c.what << " step " << i;
            EXPECT_EQ(s.errors, w.errorCount) << c.what << " step " << i;
            EXPECT_EQ(s.last, w.last) << c.what << " step " << i;
        }
    }
}

class VideoWatchdogServerTest : public VidinTest
{
protected:
    VideoWatchdogServerTest() : server(vwdCreateServer()) {}

    // One frame of counter c; the value it answers in *out.
    uint32_t frame(VideoWatchdog* w, uint32_t c, uint32_t* out = nullptr)
    {
        Strip s = counterStrip(c);
        uint32_t v = 0xDEAD;
        const uint32_t rc = vwdCheckFrame(server.get(), w, &v, s.data());
        if (out)
            *out = v;
        return rc;
    }
    // 15 clean frames; the 15th shows counter 1, in sequence from 0.
    void sync(VideoWatchdog* w)
    {
        for (uint32_t k = 1; k <= 15; ++k)
            ASSERT_EQ(k < 15 ? VWD_INIT : VWD_OK, frame(w, (k + 2) & 15)) << k;
        ASSERT_TRUE(w->synchronised);
        ASSERT_EQ(1u, w->last);
    }

    // The server is never torn down in the driver; here it goes with the test.
    std::unique_ptr<VideoWatchdogServer> server;
};

TEST_F(VideoWatchdogServerTest, CleanStreamSynchronisesOnFrame15)
{
    VideoWatchdog* w = vwdAddWatchdog(server.get(), 3, 1053, 16, 40);
    ASSERT_NE(nullptr, w);
    for (uint32_t k = 1; k <= 15; ++k)
    {
        uint32_t v = 0;
        EXPECT_EQ(k < 15 ? VWD_INIT : VWD_OK, frame(w, (k + 2) & 15, &v)) << k;
        EXPECT_EQ(0u, v) << k;
    }
    uint32_t v = 0;
    EXPECT_EQ(VWD_OK, frame(w, 2, &v));
    EXPECT_EQ(0x89u, v);
    EXPECT_EQ(VWD_OK, vwdGetErrorCode(w));
    EXPECT_EQ(16u, w->frames);
    EXPECT_EQ(16u, w->history->size());
}

TEST_F(VideoWatchdogServerTest, SameCounterFreezesOnThe16thFrameAndLogsOncePerSetUp)
{
    VideoWatchdog* w = vwdAddWatchdog(server.get(), 3, 1053, 16, 40);
    ASSERT_NO_FATAL_FAILURE(sync(w));
    for (int i = 1; i <= 15; ++i)
        ASSERT_EQ(VWD_OK, frame(w, 1)) << i;
    EXPECT_EQ(VWD_FREEZE, frame(w, 1));
    EXPECT_EQ(VWD_FREEZE, frame(w, 1));
    EXPECT_EQ(VWD_FREEZE, vwdGetErrorCode(w));
    EXPECT_EQ(1u, slogWith("[VWD] ERROR: VWD_FREEZE(2), COUNTER = 133, FRAME = 31").size());
    EXPECT_EQ(1u, slogWith("[VWD] ERROR: ").size());
    EXPECT_EQ(1u, slogWith("[VWD] HISTORY[3]:").size());

    ASSERT_EQ(w, vwdAddWatchdog(server.get(), 3, 1053, 16, 40));
    EXPECT_EQ(VWD_INIT, vwdGetErrorCode(w));
    for (int i = 1; i <= 16; ++i)
        ASSERT_EQ(VWD_OK, frame(w, 1)) << i; // 1 is in sequence from 0 once
    EXPECT_EQ(VWD_FREEZE, frame(w, 1));
    EXPECT_EQ(2u, slogWith("[VWD] ERROR: ").size());
}

TEST_F(VideoWatchdogServerTest, JumpsAreCountedThenOutOfSequence)
{
    VideoWatchdog* w = vwdAddWatchdog(server.get(), 4, 1053, 16, 40);
    ASSERT_NO_FATAL_FAILURE(sync(w));
    uint32_t c = 1;
    for (int i = 1; i <= 15; ++i)
    {
        c = (c + 8) & 15;
        uint32_t v = 0xDEAD;
        ASSERT_EQ(VWD_OK, frame(w, c, &v)) << i;
        EXPECT_EQ(c << 2 | 0x81, v) << i;
        EXPECT_EQ(VWD_INVALID, vwdGetErrorCode(w)) << i;
    }
    EXPECT_EQ(VWD_OUT_OF_SEQ, frame(w, (c + 8) & 15));
    EXPECT_EQ(1u, slogWith("[VWD] ERROR: VWD_OUT_OF_SEQ(3)").size());
}

TEST_F(VideoWatchdogServerTest, UnreadableStripNeverSynchronisesAndLogsFromFrame30)
{
    VideoWatchdog* w = vwdAddWatchdog(server.get(), 5, 1053, 16, 40);
    Strip grey = cellStrip({W, B, 128, 128, 128, 128, B, W});
    for (uint32_t k = 1; k <= 31; ++k)
    {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(k < 30 ? VWD_INIT : VWD_SYNC_FAILED, vwdCheckFrame(server.get(), w, &v, grey.data())) << k;
        EXPECT_EQ(0u, v) << k;
    }
    EXPECT_EQ(31u, slogWith("[VWD][5] INVALID PATTERN frame:").size());
    EXPECT_EQ(1u, slogWith("[VWD] ERROR: VWD_SYNC_FAILED(4), COUNTER = 129, FRAME = 30").size());
    EXPECT_EQ(2u, slogWith("[VWD] ERROR: VWD_SYNC_FAILED(4)").size());
    // That path leaves the state and the reported flag alone.
    EXPECT_EQ(VWD_INIT, vwdGetErrorCode(w));
    EXPECT_EQ(0u, w->reported);
    EXPECT_EQ(0u, w->synchronised);
}

TEST_F(VideoWatchdogServerTest, PatternTextShowsCounterCellsAndBytes)
{
    WatchdogHistoryRecord r;
    Strip s = counterStrip(5);
    s[0] = 0x12; // the first chroma byte, to show byte order
    std::memcpy(r.strip, s.data(), s.size());
    const StripDecode d = vwdDecodeStrip(r.strip);
    std::memcpy(r.region.cells, d.cells, kCells);
    r.value = d.value;
    const std::string white = "80EB80EB 80EB80EB 80EB80EB 80EB80EB 80EB[50] ";
    const std::string black = "80108010 80108010 80108010 80108010 8010[05] ";
    const std::string expected = "ctr: 5 [raw:95] <= 5005055005500550 <= "
                                 "12EB80EB 80EB80EB 80EB80EB 80EB80EB 80EB[50] " +
                                 black + black + white + black + white + black + white;
    EXPECT_EQ(expected, vwdPatternText(server.get(), r));
}

TEST_F(VideoWatchdogServerTest, HistoryIsDumpedOldestFirstAcrossTheWrap)
{
    VideoWatchdog* w = vwdAddWatchdog(server.get(), 6, 1053, 16, 40);
    ASSERT_NO_FATAL_FAILURE(sync(w));
    uint32_t c = 1;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(VWD_OK, frame(w, c = (c + 1) & 15));
    for (int i = 1; i <= 15; ++i)
        ASSERT_EQ(VWD_OK, frame(w, c));
    ASSERT_EQ(VWD_FREEZE, frame(w, c));
    ASSERT_TRUE(w->history->full());
    ASSERT_NE(0u, w->history->begin()); // wrapped
    std::vector<std::string> lines = slogWith("[VWD] err:");
    ASSERT_EQ(32u, lines.size());
    // Frames 20 to 51: sixteen advancing counters, then sixteen frozen ones.
    for (uint32_t i = 0; i < 32; ++i)
    {
        char head[32];
        std::snprintf(head, sizeof head, "%2u | ctr:%2u ", i < 16 ? 0 : i - 16, i < 16 ? (6 + i) & 15 : c);
        EXPECT_EQ(0u, lines[i].find(head)) << i << ": " << lines[i];
    }
    EXPECT_EQ(1u, slogWith("[VWD] HISTORY[6]:").size());
}

TEST_F(VideoWatchdogServerTest, SlotsFillReplaceAndReuse)
{
    std::vector<VideoWatchdog*> ws;
    for (uint32_t id = 0; id < kSlots; ++id)
    {
        ws.push_back(vwdAddWatchdog(server.get(), id, 1052, 0, (int32_t)id));
        ASSERT_NE(nullptr, ws.back());
    }
    EXPECT_EQ(nullptr, vwdAddWatchdog(server.get(), 16, 1052, 1, 2));
    EXPECT_EQ(1u, slogWith("ERROR: add failed: watchdog [id = 16, surface = 1052, x = 1, y = 2]").size());
    vwdRemoveWatchdog(server.get(), ws[5]);
    EXPECT_EQ(VWD_OK, frame(ws[5], 1)); // a free slot
    EXPECT_EQ(0u, ws[5]->frames);
    EXPECT_EQ(ws[5], vwdAddWatchdog(server.get(), 16, 1053, 1, 2));
    EXPECT_EQ(16u, vwdGetId(ws[5]));
    EXPECT_EQ(1053u, vwdGetSurface(ws[5]));
    EXPECT_EQ(kSlots, server->used);

    // Replacing keeps synchronisation and history, restarts the counting.
    VideoWatchdog* w = ws[7];
    ASSERT_NO_FATAL_FAILURE(sync(w));
    communication::CRef<WatchdogHistory> history = w->history;
    EXPECT_EQ(w, vwdAddWatchdog(server.get(), 7, 1054, 30, 31));
    EXPECT_EQ(1u, w->synchronised);
    EXPECT_EQ(0u, w->frames);
    EXPECT_EQ(history.get(), w->history.get());
    EXPECT_EQ(15u, w->history->size());
    EXPECT_EQ(30, w->region.x);
    EXPECT_EQ(1054u, vwdGetSurface(w));
    uint32_t v = 0;
    EXPECT_EQ(VWD_OK, frame(w, 2, &v)); // checked at once, no new synchronisation
    EXPECT_EQ(0x89u, v);
    EXPECT_EQ(1u, slogWith("added (replace) watchdog [id = 7, surface = 1054, x = 30, y = 31]").size());
}

TEST_F(VideoWatchdogServerTest, NullServerOrWatchdogAnswersInvalid)
{
    VideoWatchdog* w = vwdAddWatchdog(server.get(), 1, 1052, 0, 0);
    Strip s = counterStrip(1);
    const struct
    {
        VideoWatchdogServer* server;
        VideoWatchdog* watchdog;
    } cases[] = {{nullptr, w}, {server.get(), nullptr}, {nullptr, nullptr}};
    for (const auto& c : cases)
    {
        uint32_t v = 77;
        EXPECT_EQ(VWD_INVALID, vwdCheckFrame(c.server, c.watchdog, &v, s.data()));
        EXPECT_EQ(77u, v);
    }
    EXPECT_EQ(nullptr, vwdAddWatchdog(nullptr, 1, 1052, 0, 0));
    vwdRemoveWatchdog(nullptr, w);
    vwdRemoveWatchdog(server.get(), nullptr);
    EXPECT_EQ(0u, w->frames);
    EXPECT_EQ(1u, vwdGetId(w));
}

// A frame of width x height pixels whose last byte is followed by a page
// that cannot be read.
class GuardedFrame
{
public:
    GuardedFrame(uint32_t width, uint32_t height) : pitch(2 * width), bytes(size_t(pitch) * height)
    {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        mapped = ((bytes + page - 1) / page + 1) * page;
        base = static_cast<uint8_t*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + mapped - page, page, PROT_NONE);
        frame = base + mapped - page - bytes;
        std::memset(frame, 16, bytes);
    }
    ~GuardedFrame() { munmap(base, mapped); }
    // Draws counter c's strip at x, y.
    void draw(uint32_t c, uint32_t x, uint32_t y)
    {
        Strip s = counterStrip(c);
        std::memcpy(frame + size_t(y) * pitch + 2 * x, s.data(), s.size());
    }

    uint32_t pitch;
    size_t bytes;
    uint8_t* frame = nullptr;

private:
    size_t mapped = 0;
    uint8_t* base = nullptr;
};

// Capture units in the driver's port record, without their libraries.
class WatchdogAttachment : public VidinTest
{
protected:
    WatchdogAttachment()
    {
        g_vidinConfig.numberVPs = 3;
        g_vidinConfig.ports[1].kind = VP_KIND_DISP;
        for (uint32_t i : {0u, 2u})
        {
            g_vidinConfig.ports[i].kind = VP_KIND_VCAP;
            g_vidinConfig.ports[i].object = &holders[i / 2];
            holders[i / 2].capture = &wrappers[i / 2];
            wrappers[i / 2].blank = 1;
        }
        server = vcapWatchdogServer();
    }
    ~WatchdogAttachment() override
    {
        for (CaptureUnitHolder& h : holders)
            vcapWatchdogDetachAll(&h);
        for (VideoWatchdog* w : loose)
            vwdRemoveWatchdog(server, w);
        vcapWatchdogSetClock(nullptr);
    }
    VideoWatchdog* add(uint32_t id, uint32_t port, int32_t x = 0, int32_t y = 0)
    {
        return vwdAddWatchdog(server, id, kVwdSurfaceBase + port, x, y);
    }

    static uint64_t clock() { return s_now; }
    static uint64_t s_now;

    VideoWatchdogServer* server = nullptr;
    CaptureWrapper wrappers[2]{};
    CaptureUnitHolder holders[2]{};
    std::vector<VideoWatchdog*> loose; // in the server, on no unit
};
uint64_t WatchdogAttachment::s_now = 0;

TEST_F(WatchdogAttachment, AUnitTakesFourCheckPointsOfItsOwnPort)
{
    CaptureUnitHolder& h = holders[0];
    VideoWatchdog* first = add(1, 0);
    EXPECT_EQ(0u, wrappers[0].blank.load());
    EXPECT_EQ(1u, h.numberOfWatchdogs.load());
    for (uint32_t id = 2; id <= 4; ++id)
        add(id, 0);
    ASSERT_EQ(4u, h.numberOfWatchdogs.load());
    loose.push_back(add(5, 0));
    EXPECT_EQ(4u, h.numberOfWatchdogs.load());
    EXPECT_EQ(1u, slogWith("[vwdWatchdogAdded] no place to add watchdog 4").size());
    EXPECT_EQ(1u, slogWith("[vwdWatchdogAdded] no watchdog added").size());
    EXPECT_EQ(1u, slogWith("[vwdWatchdogAdded] check 0/3, type = 1, sid = 1052 = 1052, count = 4").size());
    EXPECT_EQ(1u, slogWith("[vwdWatchdogAdded] check 1/3, type = 2, sid = 1053 = 1052, count = 0").size());
    EXPECT_EQ(1u, slogWith("[vwdWatchdogAdded] check 2/3, type = 1, sid = 1054 = 1052, count = 0").size());

    wrappers[0].blank = 1;
    EXPECT_EQ(first, add(1, 0, 8, 8)); // a replacement
    EXPECT_EQ(4u, h.numberOfWatchdogs.load());
    EXPECT_EQ(0u, wrappers[0].blank.load());

    // A check point of port 2 goes to the second unit, not the first.
    VideoWatchdog* other = add(9, 2);
    ASSERT_EQ(1u, holders[1].numberOfWatchdogs.load());
    EXPECT_EQ(other, holders[1].watchdogs[0]);
    EXPECT_EQ(4u, h.numberOfWatchdogs.load());

    // No capture unit for port 1.
    loose.push_back(add(10, 1));
    EXPECT_EQ(2u, slogWith("[vwdWatchdogAdded] no watchdog added").size());

    vcapWatchdogDetachAll(&h);
    EXPECT_EQ(0u, h.numberOfWatchdogs.load());
    EXPECT_EQ(nullptr, h.watchdogs[0]);
    EXPECT_EQ(kFreeSurface, vwdGetSurface(first));
}

TEST_F(WatchdogAttachment, FailedChecksSetTheMaskBitOfIdsBelow32)
{
    GuardedFrame f(100, 4);
    f.draw(3, 20, 3);
    for (uint32_t id : {3u, 40u})
    {
        CaptureUnitHolder& h = holders[0];
        vcapWatchdogDetachAll(&h);
        add(id, 0, 20, 3);
        // A failed check has blanked the unit by the time its state can be
        // read; the set-up a client makes then shows frames again.
        EXPECT_EQ(1, vcapWatchdogCheckTimeout(&h)) << id; // never checked
        EXPECT_EQ(VWD_FREEZE, vwdGetErrorCode(h.watchdogs[0]));
        EXPECT_EQ(1u, wrappers[0].blank.load()) << id;
        EXPECT_EQ(id < 32 ? 1u << id : 0u, h.runningWatchdogs.load()) << id;
        h.runningWatchdogs = 0;
        add(id, 0, 20, 3);
        EXPECT_EQ(0u, wrappers[0].blank.load()) << id;
        EXPECT_EQ(0, vcapWatchdogCheckFrame(&h, f.frame, f.pitch, 100, 4)) << id; // VWD_INIT
        EXPECT_EQ(0u, wrappers[0].blank.load()) << id;
        add(id, 0, 40, 3); // ends past the frame
        EXPECT_EQ(1, vcapWatchdogCheckFrame(&h, f.frame, f.pitch, 100, 4)) << id;
        EXPECT_EQ(1u, wrappers[0].blank.load()) << id;
        EXPECT_EQ(id < 32 ? 1u << id : 0u, h.runningWatchdogs.load()) << id;
    }
}

TEST_F(WatchdogAttachment, TimeOutIsAbove200000Microseconds)
{
    vcapWatchdogSetClock(clock);
    GuardedFrame f(100, 4);
    f.draw(3, 20, 3);
    CaptureUnitHolder& h = holders[0];
    VideoWatchdog* w = add(2, 0, 20, 3);
    s_now = 5000000;
    ASSERT_EQ(0, vcapWatchdogCheckFrame(&h, f.frame, f.pitch, 100, 4));
    uint64_t last = 0;
    vwdGetLastCheckTime(w, &last);
    EXPECT_EQ(5000000u, last);
    const struct
    {
        uint64_t now;
        int timedOut;
        uint32_t state;
    } cases[] = {{5000000, 0, VWD_INIT}, {5200000, 0, VWD_INIT}, {5200001, 1, VWD_FREEZE}};
    for (const auto& c : cases)
    {
        s_now = c.now;
        EXPECT_EQ(c.timedOut, vcapWatchdogCheckTimeout(&h)) << c.now;
        EXPECT_EQ(c.state, vwdGetErrorCode(w)) << c.now;
        EXPECT_EQ(c.timedOut ? 4u : 0u, h.runningWatchdogs.load()) << c.now;
    }
    vwdGetLastCheckTime(nullptr, &last);
    EXPECT_EQ(0u, last);
}

TEST_F(WatchdogAttachment, StripOutsideTheFrameIsNeverRead)
{
    GuardedFrame f(100, 4);
    CaptureUnitHolder& h = holders[0];
    // Inside: it ends on the frame's last byte.
    VideoWatchdog* in = add(1, 0, 28, 3);
    f.draw(3, 28, 3);
    EXPECT_EQ(0, vcapWatchdogCheckFrame(&h, f.frame, f.pitch, 100, 4));
    EXPECT_EQ(1u, in->frames);
    vcapWatchdogDetachAll(&h);
    const struct
    {
        int32_t x, y;
    } outside[] = {{29, 3}, {0, 4}, {-1, 0}, {0, -1}, {INT32_MAX, 0}};
    for (const auto& o : outside)
    {
        VideoWatchdog* w = add(2, 0, o.x, o.y);
        EXPECT_EQ(1, vcapWatchdogCheckFrame(&h, f.frame, f.pitch, 100, 4)) << o.x << "/" << o.y;
        EXPECT_EQ(1, vcapWatchdogCheckFrame(&h, f.frame, f.pitch, 100, 4)) << o.x << "/" << o.y;
        EXPECT_EQ(0u, w->frames);
        vcapWatchdogDetachAll(&h);
    }
    // Once per set-up.
    EXPECT_EQ(5u, slogWith("[vcapWatchdogCheckFrame] watchdog 2: strip at").size());
    EXPECT_EQ(1u, slogWith("[vcapWatchdogCheckFrame] watchdog 2: strip at 29/3 [72x1] outside the 100x4 frame").size());
}

} // namespace
