// The screen stand-in and the layer manager, with real client processes of
// a world; the displays are read back pixel by pixel.
#include "ScreenFixture.hpp"

#include <communication/ScreenWindowDirIterator.hpp>
#include <plat/physmem.h>
#include <screen/screen.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>

using screentests::countOther;
using screentests::rgb;
using screentests::ScreenTest;

namespace
{

// One "buffer" line printed by the client. phys is the address reported for the buffer, known the
// one found from its pointer; the index of -1 stands until a line is parsed.
struct BufferLine
{
    int index = -1;
    int stride = 0;
    uint64_t phys = 0;
    int planar[3] = {0, 0, 0};
    uint64_t known = 0;
};

std::vector<BufferLine> buffersOf(const std::vector<std::string>& lines)
{
    std::vector<BufferLine> out;
    for (const std::string& l : lines)
    {
        if (l.compare(0, 7, "buffer ") != 0)
            continue;
        BufferLine b;
        char comma;
        // Number bases stick to the stream, so std::dec has to return before the planar offsets.
        // "buffer 0 256 1f000 0,0,0 1f000" gives stride 256 and 0x1f000 for both addresses.
        std::istringstream in(l.substr(7));
        in >> b.index >> b.stride >> std::hex >> b.phys >> std::dec >> b.planar[0] >> comma >> b.planar[1] >> comma >>
            b.planar[2] >> std::hex >> b.known;
        out.push_back(b);
    }
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The BT.601 studio-range colour of Y, U, V.
uint32_t bt601(int y, int u, int v)
{
    // Limits the value to 0..255 and rounds to the nearest: 64.55 becomes 65, and anything below
    // zero becomes 0.
    auto c = [](double x) { return int(x < 0 ? 0 : x > 255 ? 255 : x + 0.5); };
    const double yy = 1.164 * (y - 16);
    return rgb(c(yy + 1.596 * (v - 128)), c(yy - 0.391 * (u - 128) - 0.813 * (v - 128)), c(yy + 2.018 * (u - 128)));
}

// Red, green and blue may each differ by 1, which leaves room for another way of rounding; alpha
// has to match exactly. The shifts 8, 16 and 24 pick blue, green and red out of 0xRRGGBBAA.
bool near(uint32_t a, uint32_t b)
{
    for (int shift = 8; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 1)
            return false;
    return (a & 0xff) == (b & 0xff);
}

} // namespace

TEST_F(ScreenTest, WindowPropertiesReadBackAndDisplaysAreBounded)
{
    screen_context_t ctx = nullptr;
    ASSERT_EQ(0, screen_create_context(&ctx, SCREEN_APPLICATION_CONTEXT));
    int count = 0;
    ASSERT_EQ(0, screen_get_context_property_iv(ctx, SCREEN_PROPERTY_DISPLAY_COUNT, &count));
    // This world has no displays file, so the single default display of 800x480 is expected.
    ASSERT_EQ(1, count);
    screen_display_t display = nullptr;
    ASSERT_EQ(0, screen_get_context_property_pv(ctx, SCREEN_PROPERTY_DISPLAYS, reinterpret_cast<void**>(&display)));
    int size[2] = {0, 0};
    ASSERT_EQ(0, screen_get_display_property_iv(display, SCREEN_PROPERTY_SIZE, size));
    EXPECT_EQ(800, size[0]);
    EXPECT_EQ(480, size[1]);

    screen_window_t win = nullptr;
    ASSERT_EQ(0, screen_create_window_type(&win, ctx, SCREEN_CHILD_WINDOW));
    const struct
    {
        int pname;
        std::vector<int> value;
    } props[] = {
        {SCREEN_PROPERTY_FORMAT, {SCREEN_FORMAT_UYVY}},
        {SCREEN_PROPERTY_USAGE, {0x506}},
        {SCREEN_PROPERTY_SIZE, {320, 240}},
        {SCREEN_PROPERTY_POSITION, {10, 20}},
        {SCREEN_PROPERTY_BUFFER_SIZE, {64, 32}},
        {SCREEN_PROPERTY_SOURCE_POSITION, {2, 4}},
        {SCREEN_PROPERTY_VIEWPORT_SIZE, {30, 20}},
        {SCREEN_PROPERTY_VISIBLE, {0}},
        {SCREEN_PROPERTY_TRANSPARENCY, {SCREEN_TRANSPARENCY_NONE}},
        {SCREEN_PROPERTY_PIPELINE, {2}},
        {SCREEN_PROPERTY_ZORDER, {5}},
    };
    for (const auto& p : props)
    {
        EXPECT_EQ(0, screen_set_window_property_iv(win, p.pname, p.value.data())) << p.pname;
        // Filled with -7, which is no expected value, so a getter that reports success but writes
        // nothing is caught.
        std::vector<int> back(p.value.size(), -7);
        EXPECT_EQ(0, screen_get_window_property_iv(win, p.pname, back.data())) << p.pname;
        EXPECT_EQ(p.value, back) << p.pname;
    }
    int viewport[2] = {0, 0}, type = -1;
    // Set above as the viewport size and read here as the source size: both names have to reach
    // the same value.
    EXPECT_EQ(0, screen_get_window_property_iv(win, SCREEN_PROPERTY_SOURCE_SIZE, viewport));
    EXPECT_EQ(30, viewport[0]);
    EXPECT_EQ(0, screen_get_window_property_iv(win, SCREEN_PROPERTY_TYPE, &type));
    EXPECT_EQ(SCREEN_CHILD_WINDOW, type);
    // The length leaves out the terminator, yet the getter has to return a terminated string for
    // the comparison below.
    ASSERT_EQ(0, screen_set_window_property_cv(win, SCREEN_PROPERTY_ID_STRING, 4, "1052"));
    ASSERT_EQ(0, screen_set_window_property_cv(win, SCREEN_PROPERTY_CLASS, 5, "video"));
    char text[16] = {};
    EXPECT_EQ(0, screen_get_window_property_cv(win, SCREEN_PROPERTY_ID_STRING, sizeof text, text));
    EXPECT_STREQ("1052", text);
    EXPECT_EQ(0, screen_get_window_property_cv(win, SCREEN_PROPERTY_CLASS, sizeof text, text));
    EXPECT_STREQ("video", text);

    const int badFormat = 99;
    EXPECT_EQ(-1, screen_set_window_property_iv(win, SCREEN_PROPERTY_FORMAT, &badFormat));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, screen_get_window_property_iv(win, 9999, size));
    EXPECT_EQ(EINVAL, errno);
    // The window's tree file holds one "name = value" line per property, so a line break inside an
    // id would split its entry.
    EXPECT_EQ(-1, screen_set_window_property_cv(win, SCREEN_PROPERTY_ID_STRING, 3, "a\nb"));
    EXPECT_EQ(EINVAL, errno);

    // A display index at or above the count.
    screeninspect::DisplayInfo info;
    // With one display, 0 is the only valid index, so the first one past the end is tried.
    EXPECT_FALSE(screeninspect::display(1, info));
    EXPECT_EQ(EINVAL, errno);
    // A second world with two displays supplies a handle to a display of index 1. Back in the
    // first world, which has one display, giving that handle to the window must be refused.
    plat::test::World other;
    screentest::setDisplays(other, "local", {{32, 16}, {16, 8}});
    other.enter();
    screen_context_t otherCtx = nullptr;
    ASSERT_EQ(0, screen_create_context(&otherCtx, SCREEN_WINDOW_MANAGER_CONTEXT));
    screen_display_t two[2] = {nullptr, nullptr};
    ASSERT_EQ(0, screen_get_context_property_pv(otherCtx, SCREEN_PROPERTY_DISPLAYS, reinterpret_cast<void**>(two)));
    world.enter();
    EXPECT_EQ(-1, screen_set_window_property_pv(win, SCREEN_PROPERTY_DISPLAY, reinterpret_cast<void**>(&two[1])));
    EXPECT_EQ(EINVAL, errno);
    // Destroyed while the first world is entered, so a context has to keep working with the state
    // it was made on.
    EXPECT_EQ(0, screen_destroy_context(otherCtx));
    EXPECT_EQ(0, screen_destroy_window(win));
    EXPECT_EQ(0, screen_destroy_context(ctx));
}

TEST_F(ScreenTest, BuffersHavePointersStridesAndPhysicalAddressesOfTheWorld)
{
    const struct
    {
        int count;
        int format;
        // Bytes per pixel in the first plane, which for NV12 holds luma alone.
        int bpp;
    } cases[] = {{2, SCREEN_FORMAT_RGBA8888, 4}, {4, SCREEN_FORMAT_UYVY, 2}, {20, SCREEN_FORMAT_NV12, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        const std::string last = std::to_string(c.count - 1);
        std::vector<std::string> lines;
        auto p = run({"win:b" + std::to_string(c.count), "format:" + std::to_string(c.format), "bufsize:64,32",
                      "buffers:" + std::to_string(c.count), "fill:" + last + ",90,100,110"},
                     &lines);
        const auto bufs = buffersOf(lines);
        ASSERT_EQ(size_t(c.count), bufs.size());
        std::set<uint64_t> phys;
        for (const BufferLine& b : bufs)
        {
            // Only a lower bound, since rows may be padded: 256 bytes for RGBA8888, 128 for UYVY
            // and 64 for NV12.
            EXPECT_GE(b.stride, 64 * c.bpp);
            EXPECT_NE(0u, b.phys);
            EXPECT_EQ(b.phys, b.known) << "the pointer's physical address";
            phys.insert(b.phys);
            if (c.format == SCREEN_FORMAT_NV12)
            {
                // NV12 keeps 32 rows of luma first, then rows of U and V in turn. With a stride of
                // 64, U starts at byte 2048 and V at 2049.
                EXPECT_EQ(0, b.planar[0]);
                EXPECT_EQ(b.stride * 32, b.planar[1]);
                EXPECT_EQ(b.stride * 32 + 1, b.planar[2]);
            }
        }
        // The set drops duplicates, so equal sizes mean that no two buffers have the same address.
        EXPECT_EQ(size_t(c.count), phys.size());
        // This process maps the last buffer by its physical address.
        const BufferLine& b = bufs.back();
        // The length covers the 32 rows of the first plane, which is enough for the row read
        // below.
        void* m =
            plat_mmap_device_memory(nullptr, size_t(b.stride) * 32, PROT_READ, MAP_SHARED | PLAT_MAP_PHYS, b.phys);
        ASSERT_NE(MAP_FAILED, m);
        const uint8_t* px = static_cast<const uint8_t*>(m) + b.stride; // row 1
        // The client's fill of 90, 100, 110 is R, G, B for RGBA8888 and Y, U, V for the others.
        // UYVY stores U, Y, V, Y, hence 100, 90, 110, 90; NV12's first plane holds only the Y of
        // 90.
        const std::vector<uint8_t> want = c.format == SCREEN_FORMAT_RGBA8888 ? std::vector<uint8_t>{90, 100, 110, 255}
                                          : c.format == SCREEN_FORMAT_UYVY   ? std::vector<uint8_t>{100, 90, 110, 90}
                                                                             : std::vector<uint8_t>{90, 90, 90, 90};
        EXPECT_EQ(want, std::vector<uint8_t>(px, px + 4));
        plat_munmap_device_memory(m, size_t(b.stride) * 32);
    }
}

TEST_F(ScreenTest, WindowSharingBuffersSeesTheSameBytes)
{
    std::vector<std::string> lines;
    // Steps act on the window made last, so it is "second" that posts buffer 1, which "first"
    // filled.
    auto p = run({"win:first", "bufsize:8,4", "buffers:2", "fill:1,10,20,30", "win:second", "share:first", "post:1"},
                 &lines);
    ASSERT_TRUE(has(lines, "shared 2"));
    screeninspect::WindowInfo info;
    const std::vector<uint8_t> front = screentest::frontBuffer("second", &info);
    // Four rows at the reported stride, which may be wider than 8 pixels.
    ASSERT_EQ(size_t(info.stride) * 4, front.size());
    EXPECT_EQ(std::vector<uint8_t>({10, 20, 30, 255}), std::vector<uint8_t>(front.begin(), front.begin() + 4));
    // Sharing works one way here: a post of the borrower does not give the owner a front buffer.
    EXPECT_EQ(0u, screentest::frontBuffer("first").size()) << "never posted";
}

TEST_F(ScreenTest, PostOfTheOwnerShowsInTheWindowsSharingItsBuffers)
{
    std::vector<std::string> lines;
    // "use:first" makes the owner current again; without it the post would go to "third", the
    // window made last.
    auto p = run({"win:first", "bufsize:8,4", "buffers:2", "fill:1,10,20,30", "win:second", "share:first", "win:third",
                  "use:first", "post:1"},
                 &lines);
    ASSERT_TRUE(has(lines, "shared 2"));
    screeninspect::WindowInfo info;
    for (const char* id : {"first", "second"})
    {
        const std::vector<uint8_t> front = screentest::frontBuffer(id, &info);
        ASSERT_EQ(size_t(info.stride) * 4, front.size()) << id;
        EXPECT_EQ(std::vector<uint8_t>({10, 20, 30, 255}), std::vector<uint8_t>(front.begin(), front.begin() + 4));
    }
    // The third window shows that an owner's post reaches only those windows that share its
    // buffers.
    EXPECT_EQ(0u, screentest::frontBuffer("third").size()) << "shares nothing";
}

TEST_F(ScreenTest, OneColourOfYuvShowsAsItsBt601Colour)
{
    const struct
    {
        int format;
        const char* name;
    } cases[] = {{SCREEN_FORMAT_UYVY, "uyvy"}, {SCREEN_FORMAT_NV12, "nv12"}};
    screentest::setDisplays(world, "local", {{32, 16}});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        // The window sets no size and so fills the display, its 16x8 buffer drawn at twice the
        // size. One even colour must stay even, so every pixel is compared, edges included.
        auto p = run({std::string("win:") + c.name, "format:" + std::to_string(c.format), "bufsize:16,8", "buffers:2",
                      "fill:1,120,100,160", "post:1"},
                     &lines);
        ASSERT_TRUE(has(lines, "posted 1"));
        const screentest::Pixels px = screentest::displayPixels(0);
        ASSERT_EQ(32, px.width);
        // For 120, 100, 160 the formula gives 172, 106, 65.
        const uint32_t want = bt601(120, 100, 160);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_TRUE(near(want, px.at(x, y)))
                    << x << "," << y << " " << std::hex << px.at(x, y) << " for " << want;
        // The client has to be gone before the next round. Both formats expect the same colour, so
        // a window left over from the first could hide a failure of the second.
        p->writeLine("");
        EXPECT_EQ(0, p->wait());
    }
}

TEST_F(ScreenTest, InvisibleWindowStaysOffTheDisplay)
{
    screentest::setDisplays(world, "local", {{16, 8}});
    std::vector<std::string> lines;
    auto p = run({"win:hidden", "visible:0", "buffers:1", "fill:0,255,255,255", "post:0"}, &lines);
    ASSERT_TRUE(has(lines, "posted 1"));
    screeninspect::DisplayInfo info;
    ASSERT_TRUE(screeninspect::display(0, info));
    // The post was counted, so the black display below comes from the hidden window and not from a
    // post that never arrived.
    EXPECT_EQ(1u, info.posts);
    EXPECT_EQ(0, countOther(screentest::displayPixels(0), 0, 0, 16, 8, rgb(0, 0, 0)));
}

TEST_F(ScreenTest, HalfTheBufferDrawnIntoTheWholeWindowScalesTwice)
{
    screentest::setDisplays(world, "local", {{24, 16}});
    std::vector<std::string> lines;
    // The 8x8 source rectangle fills a 16x16 window that starts at column 4, so each source pixel
    // covers a block of 2x2.
    auto p =
        run({"win:scaled", "size:16,16", "pos:4,0", "bufsize:16,16", "src:0,0,8,8", "buffers:1", "pattern:0", "post:0"},
            &lines);
    ASSERT_TRUE(has(lines, "posted 1"));
    const screentest::Pixels px = screentest::displayPixels(0);
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
        {
            const bool inside = x >= 4 && x < 20;
            // Display pixel (9, 5) lies at (5, 5) in the window and shows source pixel (2, 2), so
            // rgb(2, 2, 0x80) is expected. Columns 0 to 3 and 20 to 23 stay black.
            const uint32_t want = inside ? rgb((x - 4) / 2, y / 2, 0x80) : rgb(0, 0, 0);
            wrong += px.at(x, y) != want;
        }
    EXPECT_EQ(0, wrong);
}

TEST_F(ScreenTest, EachDisplayOfTheFileShowsOnlyItsWindows)
{
    screentest::setDisplays(world, "local", {{32, 16}, {16, 8}});
    std::vector<std::string> lines;
    // The last step asks for display 2, one past the two that exist, and the client prints the
    // errno it gets.
    auto p = run({"win:left", "display:0", "buffers:1", "fill:0,200,0,0", "post:0", "win:right", "display:1",
                  "buffers:1", "fill:0,0,200,0", "post:0", "display:2"},
                 &lines);
    EXPECT_TRUE(has(lines, "display-failed " + std::to_string(EINVAL)));
    const screentest::Pixels d0 = screentest::displayPixels(0), d1 = screentest::displayPixels(1);
    ASSERT_EQ(32, d0.width);
    ASSERT_EQ(16, d1.width);
    ASSERT_EQ(8, d1.height);
    // Each window fills its own display, so a single pixel of the other colour would show a window
    // on the wrong one.
    EXPECT_EQ(0, countOther(d0, 0, 0, 32, 16, rgb(200, 0, 0)));
    EXPECT_EQ(0, countOther(d1, 0, 0, 16, 8, rgb(0, 200, 0)));
}

TEST_F(ScreenTest, WindowTreeFileFollowsTheWindow)
{
    // client() and not run(), because run() would itself read the "window 1052" line that is
    // expected next.
    auto p = client({"win:1052", "wait", "destroy"});
    ASSERT_TRUE(p->expect("window 1052"));
    // The tree is laid out as PID/win-N/win-N, which is why the entry's name appears twice in the
    // path built below.
    const std::string dir = world.fsRoot("local") + "/dev/screen/" + std::to_string(p->pid());
    std::string file;
    {
        // In a block of its own, so the iterator has let go of the tree before the window is
        // destroyed.
        communication::ScreenWindowDirIterator it;
        ASSERT_FALSE(it.atEnd());
        EXPECT_EQ(uint32_t(p->pid()), it.entry().pid);
        EXPECT_STREQ("1052", it.readIdString());
        file = dir + "/" + it.entry().name + "/" + it.entry().name;
    }
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(std::string::npos, text.find("id string = 1052\n")) << text;
    p->writeLine("go");
    // The client prints this after its destroy step; looking at the file any earlier would race
    // with its removal.
    ASSERT_TRUE(p->expect("destroyed"));
    struct stat st;
    EXPECT_NE(0, ::stat(file.c_str(), &st));
    // A fresh iterator has to find nothing, so the window must be gone from the tree as other
    // processes walk it.
    EXPECT_TRUE(communication::ScreenWindowDirIterator().atEnd());
}

TEST_F(ScreenTest, KilledProcessWindowLeavesAtTheNextPost)
{
    screentest::setDisplays(world, "local", {{32, 16}});
    // This window fills the display. The one made next covers only the right half, so both colours
    // are visible before the kill.
    auto a = run({"win:a", "buffers:1", "fill:0,255,0,0", "post:0"});
    auto b = run({"win:b", "size:16,16", "pos:16,0", "buffers:1", "fill:0,0,0,255", "post:0", "wait", "post:0"});
    screentest::Pixels px = screentest::displayPixels(0);
    EXPECT_EQ(0, countOther(px, 0, 0, 16, 16, rgb(255, 0, 0)));
    EXPECT_EQ(0, countOther(px, 16, 0, 32, 16, rgb(0, 0, 255)));
    // SIGKILL leaves the client no chance to destroy its window, so its record stays in the shared
    // state until another process drops it.
    ASSERT_TRUE(a->kill(SIGKILL));
    // The signal takes effect in its own time; waiting makes sure the process has ended before the
    // other client posts.
    ASSERT_NE(-1, a->wait());
    b->writeLine("go");
    ASSERT_TRUE(b->expect("posted 2"));
    px = screentest::displayPixels(0);
    // The left half turns black although the second client drew only its own window: its post has
    // to draw the whole display afresh.
    EXPECT_EQ(0, countOther(px, 0, 0, 16, 16, rgb(0, 0, 0)));
    EXPECT_EQ(0, countOther(px, 16, 0, 32, 16, rgb(0, 0, 255)));
    screeninspect::WindowInfo info;
    EXPECT_FALSE(screentest::findWindow("a", info));
}

TEST_F(ScreenTest, LayerManagerChangesTakeEffectAtCommit)
{
    screentest::setDisplays(world, "local", {{32, 16}});
    auto video = run({"win:1052", "buffers:1", "fill:0,0,255,0", "post:0", "wait", "post:0"});
    // The window's id string is the surface number, which ties the two clients together. Each ilm
    // step answers with a line "ilm 0", and client() leaves these lines for the test to read.
    auto manager = client({"ilm-dest:1052,0,0,8,8", "wait", "ilm-commit", "ilm-vis:1052,0", "wait", "ilm-commit"});
    // This answers ilm-dest; the rectangle is set now but not committed.
    ASSERT_TRUE(manager->expect("ilm 0"));
    // A post before the commit draws the whole window still.
    video->writeLine("go");
    ASSERT_TRUE(video->expect("posted 2"));
    EXPECT_EQ(0, countOther(screentest::displayPixels(0), 0, 0, 32, 16, rgb(0, 255, 0)));
    manager->writeLine("go");
    // Two answers are due: one for the commit and one for the ilm-vis step that follows it.
    // Reading both makes sure the hiding has been asked for before the pixels are taken.
    ASSERT_TRUE(manager->expect("ilm 0"));
    ASSERT_TRUE(manager->expect("ilm 0"));
    // The rectangle is committed; the hiding is not yet.
    const screentest::Pixels px = screentest::displayPixels(0);
    // The three areas together cover all 32 * 16 = 512 pixels: 64 in the rectangle, 384 to its
    // right and 64 below it.
    EXPECT_EQ(0, countOther(px, 0, 0, 8, 8, rgb(0, 255, 0)));
    EXPECT_EQ(0, countOther(px, 8, 0, 32, 16, rgb(0, 0, 0)));
    EXPECT_EQ(0, countOther(px, 0, 8, 8, 16, rgb(0, 0, 0)));
    manager->writeLine("go");
    ASSERT_TRUE(manager->expect("ilm 0"));
    // No post comes between the second commit and this check, so the commit itself has to redraw
    // the display.
    EXPECT_EQ(0, countOther(screentest::displayPixels(0), 0, 0, 32, 16, rgb(0, 0, 0)));
}
