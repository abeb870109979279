// The display windows, in-process on the screen stand-in.
#include "VidinFixture.hpp"

#include <vidin/DisplayWindow.hpp>
#include <vidin/System.hpp>

#include <screen/test/ScreenTestkit.hpp>

#include <cstring>

namespace
{
using vidintest::VidinTest;

// Builds display windows from lists of DisplayEntry and reads the outcome back through screen
// properties, the pixels shown on the simulated displays and the log. make initialises an instance
// and windowGetWindow then creates its windows and buffers. The fixture holds one instance in win
// and destroys it at the end; make overwrites win, so a test that needs a second instance destroys
// the first itself. The last test uses the plain fixture to see start-up build a capture window
// from a configuration.
class WindowTest : public VidinTest
{
protected:
    WindowTest() { screentest::setDisplays(world, "local", {{720, 480}, {360, 240}}); }
    ~WindowTest() override { windowDestroyInstance(win); }

    static DisplayEntry entry(const char* id, uint32_t display)
    {
        DisplayEntry e;
        std::memset(&e, 0, sizeof e);
        // The terminator is not copied; the memset above supplies it. The text has to be shorter
        // than words.
        std::memcpy(e.words, id, std::strlen(id));
        e.VPDispIdx = display;
        return e;
    }
    DisplayWindow* make(const std::vector<DisplayEntry>& list, int pipeline = -1)
    {
        win = windowCreateInstance();
        // Set before the instance is initialised; windowGetWindow later provides this many
        // buffers.
        win->numberOfBuffers = 4;
        EXPECT_EQ(windowInitialize(win, list.data(), (uint32_t)list.size(), pipeline), 0);
        return win;
    }
    static int property(screen_window_t w, int pname, int n = 0)
    {
        // Position and size write two integers, so there is room for two whatever the property; n
        // picks one.
        int v[2] = {0, 0};
        EXPECT_EQ(screen_get_window_property_iv(w, pname, v), 0);
        return v[n];
    }

    DisplayWindow* win = nullptr;
};

TEST_F(WindowTest, TwoDisplaysShareBuffersAndOnePostShowsOnBoth)
{
    make({entry("2", 0), entry("3", 1)});
    ASSERT_EQ(windowGetWindow(win, SCREEN_FORMAT_UYVY, 720, 480), 0);
    screeninspect::WindowInfo a, b;
    ASSERT_TRUE(screentest::findWindow("2", a));
    ASSERT_TRUE(screentest::findWindow("3", b));
    EXPECT_EQ(a.display, 0);
    EXPECT_EQ(b.display, 1);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_NE(win->buffers[i].pointer, nullptr);
        EXPECT_NE(win->buffers[i].physical, 0);
        EXPECT_EQ(win->buffers[i].height, 480);
        // UYVY takes 2 bytes a pixel, so 720 pixels need 1440. Lines may be padded, hence no exact
        // match.
        EXPECT_GE(win->buffers[i].stride, 1440);
    }
    screen_buffer_t shared[4] = {};
    ASSERT_EQ(screen_get_window_property_pv(win->displays[1].window, SCREEN_PROPERTY_RENDER_BUFFERS, (void**)shared),
              0);
    int64_t phys = 0;
    ASSERT_EQ(screen_get_buffer_property_llv(shared[0], SCREEN_PROPERTY_PHYSICAL_ADDRESS, &phys), 0);
    // The second window's first buffer has the same physical address as the first buffer of the
    // instance, so the memory is shared and not a second set.
    EXPECT_EQ(phys, win->buffers[0].physical);

    windowFillColor(&win->buffers[1], 0xFF0000);
    windowSetViewport(win, 0, 0, 720, 480);
    int dirty[4] = {0, 0, 720, 480};
    ASSERT_EQ(windowPostBuffer(win, &win->buffers[1], dirty), 0);
    for (int d = 0; d < 2; ++d)
    {
        // The two displays differ in size, so the centre is worked out from each one's own
        // picture.
        screentest::Pixels px = screentest::displayPixels(d);
        ASSERT_GT(px.width, 0);
        uint32_t c = px.at(px.width / 2, px.height / 2);
        // Red is in the top byte of the pixel word. The colour went through UYVY and back, so
        // limits are used instead of the exact 0xFF0000.
        EXPECT_GT(c >> 24, 0xE0u) << std::hex << c; // red
        EXPECT_LT((c >> 16) & 0xFF, 0x20u) << std::hex << c;
        EXPECT_LT((c >> 8) & 0xFF, 0x20u) << std::hex << c;
    }
    windowReleaseWindow(win);
    EXPECT_FALSE(screentest::findWindow("2", a));
}

TEST_F(WindowTest, WindowProperties)
{
    g_drvVerbosity = 1;
    make({entry("4", 0)}, -1);
    windowSetViewport(win, 8, 16, 320, 200); // before the window exists
    ASSERT_EQ(windowGetWindow(win, SCREEN_FORMAT_UYVY, 720, 480), 0);
    screen_window_t w = win->displays[0].window;
    // The viewport was given before there was a window, so these reads show that it is kept and
    // applied on creation.
    EXPECT_EQ(property(w, SCREEN_PROPERTY_SOURCE_POSITION, 0), 8);
    EXPECT_EQ(property(w, SCREEN_PROPERTY_SOURCE_POSITION, 1), 16);
    EXPECT_EQ(property(w, SCREEN_PROPERTY_SOURCE_SIZE, 0), 320);
    EXPECT_EQ(property(w, SCREEN_PROPERTY_SOURCE_SIZE, 1), 200);
    EXPECT_EQ(property(w, SCREEN_PROPERTY_USAGE), 0x506);
    EXPECT_EQ(property(w, SCREEN_PROPERTY_FORMAT), SCREEN_FORMAT_UYVY);
    EXPECT_EQ(property(w, SCREEN_PROPERTY_TRANSPARENCY), 4);
    EXPECT_EQ(property(w, SCREEN_PROPERTY_PIPELINE), -1); // the library's default
    EXPECT_TRUE(slogHas("screenWindow[0] pipeline(SCREEN_PROPERTY_PIPELINE) isn't set"));
    // make would overwrite win and lose this instance. Clearing the pointer keeps a stale one away
    // from the fixture's destructor.
    windowDestroyInstance(win);
    win = nullptr;

    make({entry("5", 0)}, 3);
    ASSERT_EQ(windowGetWindow(win, SCREEN_FORMAT_UYVY, 720, 480), 0);
    EXPECT_EQ(property(win->displays[0].window, SCREEN_PROPERTY_PIPELINE), 3);
    windowSetBrightness(win, 40);
    EXPECT_EQ(property(win->displays[0].window, SCREEN_PROPERTY_BRIGHTNESS), 40);
    ASSERT_EQ(windowBufferSetInterlaced(&win->buffers[2], 2), 0);
    int interlaced = 0;
    ASSERT_EQ(screen_get_buffer_property_iv(win->buffers[2].handle, SCREEN_PROPERTY_INTERLACED, &interlaced), 0);
    EXPECT_EQ(interlaced, 2);
}

TEST_F(WindowTest, DisplayNotBelowTheCountFails)
{
    // Two displays exist, 0 and 1, so index 2 is the first invalid one. The ID=1 in the log is the
    // position in this list, not the id text "3".
    make({entry("2", 0), entry("3", 2)});
    EXPECT_EQ(windowGetWindow(win, SCREEN_FORMAT_UYVY, 720, 480), -1);
    EXPECT_TRUE(slogHas("couldn't find display 2"));
    EXPECT_TRUE(slogHas("window with ID=1 was not created"));
    EXPECT_EQ(win->displays[1].window, nullptr);
}

TEST_F(WindowTest, FillColourWritesBt601Words)
{
    struct
    {
        uint32_t rgb;
        // Luma covers 16 to 235: for 0x202020 it is 16 + 32 * 219 / 255 = 43.48, kept as 43. Greys
        // have no colour part, so both chroma values are 128.
        uint8_t cb, y, cr;
    } cases[] = {
        {0x202020, 128, 43, 128}, {0xFF0000, 90, 81, 240}, {0x000000, 128, 16, 128}, {0xFFFFFF, 128, 235, 128}};
    // A stride of 256 bytes is 64 words, times 3 lines; the one extra word behind them is the
    // guard.
    std::vector<uint32_t> mem(64 * 3 + 1, 0xDEADBEEF);
    WindowBuffer b{};
    b.pointer = mem.data();
    b.stride = 256;
    b.height = 3;
    for (auto& c : cases)
    {
        windowFillColor(&b, c.rgb);
        const uint8_t want[4] = {c.cb, c.y, c.cr, c.y};
        uint32_t word;
        // The expected bytes are copied into a word, so the comparison holds for either byte order
        // of the host.
        std::memcpy(&word, want, 4);
        for (size_t i = 0; i < 64 * 3; ++i)
            ASSERT_EQ(mem[i], word) << std::hex << c.rgb << " word " << i;
        EXPECT_EQ(mem[64 * 3], 0xDEADBEEFu); // stride x height bytes only
    }
}

TEST_F(VidinTest, StartUpGivesCaptureWindowsTheirIdText)
{
    ASSERT_EQ(
        readConfigFile(&g_vidinConfig,
                       writeConfig(std::string("numberVPs=2\nVPidx=0,VPType=VCAP,VPVcapIdx=1,width=720,height=576,"
                                               "dll=") +
                                   lib(VIDIN_CAPTURE_SIM) + "\nVPidx=1,VPType=DISP,VPDispIdx=0\n")
                           .c_str()),
        0);
    ASSERT_EQ(initialzeSystem(&g_vidinConfig), 0);
    auto* holder = (CaptureUnitHolder*)g_vidinConfig.ports[0].object;
    // Assertions and not expectations, because the pointers are followed right below.
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(holder->window, nullptr);
    ASSERT_NE(holder->capture, nullptr);
    EXPECT_EQ(holder->window->numberOfDisplays, 1u);
    EXPECT_EQ(holder->window->numberOfBuffers, 4u);
    // The configuration text names no id; start-up supplies this one.
    EXPECT_STREQ(holder->window->displays[0].id, "2");
    // Equals VPVcapIdx=1 from the configuration, not the port's own index 0.
    EXPECT_EQ(holder->capture->vp, 1);
    releasePorts(&g_vidinConfig);
    EXPECT_EQ(g_vidinConfig.ports[0].object, nullptr);
}
} // namespace
