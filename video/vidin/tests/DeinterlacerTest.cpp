// The adaptive deinterlacer on known fields, in-process.
#include <vidin/Deinterlacer.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
// A picture of width x 2*lines UYVY pixels, as bytes per line.
using Frame = std::vector<std::vector<uint8_t>>;

Frame makeFrame(uint32_t width, uint32_t frameLines, const std::function<uint8_t(uint32_t, uint32_t)>& byteAt)
{
    Frame f(frameLines, std::vector<uint8_t>(width * 2));
    for (uint32_t y = 0; y < frameLines; ++y)
        for (uint32_t x = 0; x < width * 2; ++x)
            f[y][x] = byteAt(y, x);
    return f;
}

// Feeds the fields of frames to a context, each field in a buffer of its own,
// and keeps the output frame with a guard area behind it.
class Stream
{
public:
    static constexpr size_t kGuard = 4096;

    Stream(uint32_t width, uint32_t lines, bool reference = false)
        : width(width), lines(lines), reference(reference), out(size_t(width) * 2 * lines * 2 + kGuard, 0xEE)
    {
        ctx = ndifAllocate();
        NdifConfig cfg{width, lines, 0, 0, 0};
        EXPECT_EQ(0, ndifSetConfig(ctx, &cfg));
    }
    ~Stream() { ndifFree(ctx); }

    // One field of frame: top holds the even lines, bottom the odd ones.
    NdifResult feed(const Frame& frame, bool top)
    {
        const int32_t index = static_cast<int32_t>(buffers.size());
        std::vector<uint8_t> buf;
        for (uint32_t y = top ? 0 : 1; y < lines * 2; y += 2)
            buf.insert(buf.end(), frame[y].begin(), frame[y].end());
        buffers.push_back(std::move(buf));
        NdifField field{index, top ? NDIF_FIELD_TOP : 0u, buffers.back().data(), 0, width * 2};
        NdifOutput o{out.data(), width * 2};
        NdifResult res{};
        EXPECT_EQ(0, (reference ? ndifProcessReference : ndifProcess)(ctx, &field, &o, &res));
        return res;
    }

    const uint8_t* line(uint32_t y) const { return out.data() + size_t(y) * width * 2; }
    bool guardIntact() const
    {
        for (size_t i = size_t(width) * 4 * lines; i < out.size(); ++i)
            if (out[i] != 0xEE)
                return false;
        return true;
    }

    uint32_t width, lines;
    bool reference;
    NdifContext* ctx;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> out;
};

bool isLuma(uint32_t x)
{
    return x % 2 == 1;
}

TEST(DeinterlacerTest, FieldSequenceProducesAndReleases)
{
    const Frame f = makeFrame(16, 8, [](uint32_t y, uint32_t x) { return uint8_t(y * 16 + x); });
    Stream s(16, 4);
    struct Step
    {
        bool top;
        uint32_t produced;
        std::vector<int32_t> release;
    };
    // Buffer k is the k-th field fed.
    const std::vector<Step> steps = {
        {true, 0, {}},   // A
        {false, 0, {}},  // first pair moves to P and Q
        {true, 0, {}},   // A, B still empty
        {false, 1, {0}}, // first frame; P released
        {true, 1, {1}},  // Q released
        {true, 0, {4}},  // top after top replaces it
        {false, 1, {2}}, // next bottom makes a frame
        {false, 0, {6}}, // bottom after bottom
        {true, 1, {3}},
    };
    for (size_t k = 0; k < steps.size(); ++k)
    {
        const NdifResult r = s.feed(f, steps[k].top);
        EXPECT_EQ(steps[k].produced, r.produced) << "field " << k;
        std::vector<int32_t> released;
        for (int32_t i : r.release)
            if (i != -1)
                released.push_back(i);
        EXPECT_EQ(steps[k].release, released) << "field " << k;
    }
}

// A still picture: every frame of the stream is the same.
void feedStill(Stream& s, const Frame& f, bool lastTop)
{
    for (int i = 0; i < 3; ++i)
        s.feed(f, i % 2 == 0 ? !lastTop : lastTop);
    ASSERT_EQ(1u, s.feed(f, lastTop).produced);
}

TEST(DeinterlacerTest, StillFineDetailIsWovenFlatAreaInterpolated)
{
    const uint32_t width = 32, lines = 6;
    // Luma alternates between a field's lines (fine detail), chroma is flat.
    const Frame detail = makeFrame(
        width, lines * 2, [](uint32_t y, uint32_t x) { return uint8_t(isLuma(x) ? ((y / 2) % 2 ? 20 : 200) : 128); });
    // Flat luma; chroma differs between the parities, so the output tells
    // weaving (the other parity's chroma) from interpolation (the centre's).
    const Frame flat = makeFrame(width, lines * 2,
                                 [](uint32_t y, uint32_t x) { return uint8_t(isLuma(x) ? 90 : (y % 2 ? 200 : 100)); });

    for (bool lastTop : {true, false})
    {
        SCOPED_TRACE(lastTop ? "centre bottom" : "centre top");
        Stream woven(width, lines);
        feedStill(woven, detail, lastTop);
        // The centre-top frame's last line follows the last line rule.
        const uint32_t checked = lastTop ? lines * 2 : lines * 2 - 1;
        for (uint32_t y = 0; y < checked; ++y)
            EXPECT_EQ(0, std::memcmp(woven.line(y), detail[y].data(), width * 2)) << "line " << y;

        Stream interp(width, lines);
        feedStill(interp, flat, lastTop);
        // Missing lines carry the centre field's chroma.
        const uint8_t centreChroma = lastTop ? 200 : 100;
        for (uint32_t y = lastTop ? 1 : 0; y < lines * 2; ++y)
            for (uint32_t x = 0; x < width * 2; ++x)
                ASSERT_EQ(isLuma(x) ? 90 : centreChroma, interp.line(y)[x]) << "line " << y << " byte " << x;
    }
}

TEST(DeinterlacerTest, ChromaChangeIsNoMotionLumaChangeIs)
{
    const uint32_t width = 16, lines = 4;
    struct Case
    {
        const char* name;
        bool lumaMoves;
        bool woven;
    };
    for (const Case& c : {Case{"chroma only", false, true}, Case{"luma", true, false}})
    {
        SCOPED_TRACE(c.name);
        Stream s(width, lines);
        for (int n = 0; n < 4; ++n)
        {
            // Fine luma detail; each field's chroma (and, for the moving
            // case, luma) shifted by its number, the luma by more than its
            // detail.
            const Frame f = makeFrame(width, lines * 2,
                                      [&](uint32_t y, uint32_t x)
                                      {
                                          if (isLuma(x))
                                              return uint8_t(((y / 2) % 2 ? 100 : 120) + (c.lumaMoves ? n * 30 : 0));
                                          return uint8_t(20 + n * 50);
                                      });
            const NdifResult r = s.feed(f, n % 2 == 0);
            EXPECT_EQ(n == 3 ? 1u : 0u, r.produced);
        }
        // Centre field 0 (top, luma 120 and 100 on its first two lines,
        // chroma 20); other parity: fields 1 and 3 (chroma 70 and 170).
        const uint8_t* missing = s.line(1);
        for (uint32_t x = 0; x < width * 2; ++x)
        {
            uint8_t expect;
            if (c.woven)
                expect = isLuma(x) ? 120 : (70 + 170) / 2;
            else
                expect = isLuma(x) ? 110 : 20;
            ASSERT_EQ(expect, missing[x]) << "byte " << x;
        }
    }
}

TEST(DeinterlacerTest, LastMissingLineComesFromLastCentreLine)
{
    const uint32_t width = 16, lines = 3;
    std::mt19937 rng(7);
    for (bool lastTop : {false, true})
    {
        SCOPED_TRACE(lastTop ? "centre bottom" : "centre top");
        Stream s(width, lines);
        std::vector<Frame> frames;
        for (int n = 0; n < 4; ++n)
            frames.push_back(makeFrame(width, lines * 2, [&](uint32_t, uint32_t) { return uint8_t(rng()); }));
        const bool firstTop = !lastTop;
        for (int n = 0; n < 4; ++n)
            s.feed(frames[n], (n % 2 == 0) == firstTop);
        // frames[0] holds the centre field, frames[3] the newest.
        if (lastTop)
        {
            EXPECT_EQ(0, std::memcmp(s.line(0), frames[3][0].data(), width * 2));
            EXPECT_EQ(0, std::memcmp(s.line(lines * 2 - 1), frames[0][lines * 2 - 1].data(), width * 2));
        }
        else
        {
            EXPECT_EQ(0, std::memcmp(s.line(lines * 2 - 1), frames[0][lines * 2 - 2].data(), width * 2));
        }
        EXPECT_TRUE(s.guardIntact());
    }
}

TEST(DeinterlacerTest, InvalidConfigurationAndFields)
{
    struct Case
    {
        NdifConfig cfg;
        int result;
    };
    for (const Case& c :
         {Case{{0, 288, 0, 0, 0}, EINVAL}, Case{{720, 0, 0, 0, 0}, EINVAL}, Case{{720, 288, 1, 0, 0}, EINVAL},
          Case{{720, 288, 0, 0, 1}, EINVAL}, Case{{720, 288, 0, 3, 0}, 0}})
    {
        NdifContext* ctx = ndifAllocate();
        ASSERT_NE(nullptr, ctx);
        EXPECT_EQ(c.result, ndifSetConfig(ctx, &c.cfg));
        EXPECT_EQ(c.result == 0 ? c.cfg.width : 0u, ctx->cfg.width);
        ndifFree(ctx);
    }

    Stream s(16, 2);
    // A configured context keeps its configuration.
    NdifConfig other{32, 4, 1, 0, 0};
    EXPECT_EQ(0, ndifSetConfig(s.ctx, &other));
    EXPECT_EQ(16u, s.ctx->cfg.width);
    NdifResult res{7, {1, 2, 3}};
    NdifOutput o{s.out.data(), 32};
    EXPECT_EQ(EINVAL, ndifProcess(s.ctx, nullptr, &o, &res));
    EXPECT_EQ(0u, res.produced);
    EXPECT_EQ(-1, res.release[0]);
}

// Random fields where some groups keep still between fields and some move,
// so both choices are taken.
TEST(DeinterlacerTest, VectorPathEqualsReference)
{
    std::mt19937 rng(12345);
    for (uint32_t width : {16u, 32u, 48u, 720u})
    {
        SCOPED_TRACE(width);
        const uint32_t lines = 5;
        Stream vec(width, lines);
        Stream ref(width, lines, true);
        Frame frame = makeFrame(width, lines * 2, [&](uint32_t, uint32_t) { return uint8_t(rng()); });
        for (int n = 0; n < 12; ++n)
        {
            for (auto& l : frame)
                for (uint32_t g = 0; g < l.size(); g += 8)
                    if (rng() % 2)
                        for (uint32_t i = g; i < g + 8; ++i)
                            l[i] = uint8_t(rng() % 3 == 0 ? 255 * (rng() % 2) : rng());
            const bool top = n % 5 != 4 ? n % 2 == 0 : n % 2 == 1; // now and then a repeated parity
            const NdifResult a = vec.feed(frame, top);
            const NdifResult b = ref.feed(frame, top);
            ASSERT_EQ(b.produced, a.produced);
            ASSERT_EQ(0, std::memcmp(vec.out.data(), ref.out.data(), vec.out.size())) << "field " << n;
        }
    }
    // The line kernel alone, with a tail shorter than a vector step.
    for (uint32_t bytes : {32u, 64u, 40u, 8u, 1440u})
    {
        std::vector<std::vector<uint8_t>> in(6, std::vector<uint8_t>(bytes));
        for (auto& l : in)
            for (auto& b : l)
                b = uint8_t(rng());
        for (uint32_t i = 0; i < bytes; ++i)
            if (rng() % 2)
                in[4][i] = in[0][i], in[3][i] = in[2][i];
        const NdifLines lines{in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data(), in[5].data()};
        std::vector<uint8_t> a(bytes), b(bytes);
        ndifMissingLineSse2(lines, a.data(), bytes);
        ndifMissingLineReference(lines, b.data(), bytes);
        EXPECT_EQ(b, a) << bytes << " bytes";
    }
}
} // namespace
