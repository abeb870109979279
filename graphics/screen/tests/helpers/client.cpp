// A scripted screen client for the multi-process tests: runs the steps given
// as arguments in order and prints one line per step, then "done" and waits
// for the end of stdin (or a line) before it destroys its windows and ends.
//
// Steps ("verb" or "verb:arg,arg"):
//   win:<id>                 a window with that id string; the current one -> "window <id>"
//   use:<id>                 makes an earlier window current -> "using <id>"
//   display:<n>              puts it on display n -> "display <n>" | "display-failed <errno>"
//   format:<f> size:<w>,<h> bufsize:<w>,<h> pos:<x>,<y> src:<x>,<y>,<w>,<h> visible:<v>
//                            window properties -> "set" | "set-failed <errno>"
//   prop:<pname>,<v>,...     any integer property of the current window -> "set" | "set-failed <errno>"
//   buffers:<n>              -> "buffers <n>", then per buffer
//                               "buffer <i> <stride> <phys hex> <p0>,<p1>,<p2> <same phys>"
//   fill:<i>,<a>,<b>,<c>     buffer i of one colour: R,G,B or Y,U,V -> "filled"
//   pattern:<i>              RGBA buffer i with R = x, G = y, B = 0x80 -> "filled"
//   share:<id>               the current window takes that window's buffers -> "shared <n>"
//   post:<i>                 -> "posted <posts of the window>" | "post-failed <errno>"
//   destroy                  the current window -> "destroyed"
//   ilm-dest:<s>,<x>,<y>,<w>,<h> | ilm-vis:<s>,<v> | ilm-commit -> "ilm <result>"
//   wait                     "waiting", then one line from stdin -> "go"
#include <ilm/ilm_control.h>
#include <plat/physmem.h>
#include <screen/screen.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace
{

// std::endl flushes each line, so a test reading the other end of a pipe sees it at once and can
// act on it while this process is still running.
void out(const std::string& line)
{
    std::cout << line << std::endl;
}

// Splits at commas and parses each piece with strtol in base 0, so "16", "0x10" and "020" all give
// 16. A piece without digits becomes 0, and a trailing comma adds nothing: "5,,7," gives 5, 0, 7.
// Empty text gives an empty vector. It runs for every step, also for those whose argument is a
// window id, where the numbers go unused.
std::vector<int> args(const std::string& text)
{
    std::vector<int> v;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t comma = text.find(',', at);
        v.push_back(int(std::strtol(text.substr(at, comma - at).c_str(), nullptr, 0)));
        // On the last piece comma is npos; the count passed to substr above is then huge and is
        // cut to what is left of the text.
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return v;
}

// A window handle and the buffer handles last read for it. A null win marks an entry that was
// destroyed, or that was made by looking up an id no window was created under; step() answers
// "no-window" for such a current window, and main skips it at the end.
struct Window
{
    screen_window_t win = nullptr;
    std::vector<screen_buffer_t> buffers;
};

screen_context_t g_ctx = nullptr;
std::map<std::string, Window> g_windows;
// Points into g_windows. A std::map does not move its elements on insertion, so the pointer stays
// good while later steps add windows; a container that relocates its elements would break this.
Window* g_current = nullptr;

// Replaces the cached handles with those the window has now. It has to run after each step that
// gives the window buffers, since fill and post take their handles, and the upper limit for their
// index, from this cache.
void readBuffers(Window& w)
{
    int count = 0;
    screen_get_window_property_iv(w.win, SCREEN_PROPERTY_RENDER_BUFFER_COUNT, &count);
    w.buffers.assign(size_t(count), nullptr);
    if (count > 0)
        screen_get_window_property_pv(w.win, SCREEN_PROPERTY_RENDER_BUFFERS,
                                      reinterpret_cast<void**>(w.buffers.data()));
}

// Writes each pixel by CPU through the buffer's mapped pointer. With mode set, RGBA pixels take
// their colour from their position and c0 to c2 are ignored; the YUV formats use c0 to c2 in
// either mode. A buffer of another format is left as it was.
void fill(screen_buffer_t b, int mode, int c0, int c1, int c2)
{
    void* ptr = nullptr;
    int stride = 0, format = 0, size[2] = {0, 0}, planar[3] = {0, 0, 0};
    screen_get_buffer_property_pv(b, SCREEN_PROPERTY_POINTER, &ptr);
    screen_get_buffer_property_iv(b, SCREEN_PROPERTY_STRIDE, &stride);
    screen_get_buffer_property_iv(b, SCREEN_PROPERTY_FORMAT, &format);
    screen_get_buffer_property_iv(b, SCREEN_PROPERTY_BUFFER_SIZE, size);
    screen_get_buffer_property_iv(b, SCREEN_PROPERTY_PLANAR_OFFSETS, planar);
    uint8_t* p = static_cast<uint8_t*>(ptr);
    for (int y = 0; y < size[1]; ++y)
    {
        // The stride is in bytes and may exceed the width times the pixel size, so rows are
        // located by stride and never by width.
        uint8_t* row = p + size_t(y) * stride;
        for (int x = 0; x < size[0]; ++x)
        {
            if (format == SCREEN_FORMAT_RGBA8888)
            {
                // The casts keep the low eight bits, so the gradient starts again every 256
                // pixels: x = 300 gives R = 44.
                const uint8_t px[4] = {uint8_t(mode ? x : c0), uint8_t(mode ? y : c1), uint8_t(mode ? 0x80 : c2), 0xff};
                std::memcpy(row + x * 4, px, 4);
            }
            else if (format == SCREEN_FORMAT_UYVY)
            {
                // Two pixels share four bytes in the order U, Y, V, Y. Pixel 2 writes bytes 4 (U)
                // and 5 (Y), pixel 3 writes bytes 6 (V) and 7 (Y).
                row[x * 2] = uint8_t((x & 1) ? c2 : c1);
                row[x * 2 + 1] = uint8_t(c0);
            }
            else if (format == SCREEN_FORMAT_NV12)
            {
                row[x] = uint8_t(c0);
                // The interleaved UV plane has half the rows and the same stride as the Y plane.
                // The pixel at x = 5, y = 3 uses row 1 of it and writes bytes 4 (U) and 5 (V), so
                // the four pixels of a 2x2 block write the same pair.
                uint8_t* uv = p + planar[1] + size_t(y / 2) * stride;
                uv[x & ~1] = uint8_t(c1);
                uv[x | 1] = uint8_t(c2);
            }
        }
    }
}

std::string setProperty(int pname, const std::vector<int>& v)
{
    return screen_set_window_property_iv(g_current->win, pname, v.data()) == 0 ? "set"
                                                                               : "set-failed " + std::to_string(errno);
}

// Runs one step and returns its final line, which main prints. Steps with more to say, such as
// wait and buffers, print the earlier lines themselves, so the order on stdout is kept.
std::string step(const std::string& verb, const std::string& arg)
{
    const std::vector<int> a = args(arg);
    if (verb == "wait")
    {
        out("waiting");
        std::string line;
        // The end of stdin also ends the wait, so a test that closes the pipe does not leave the
        // client hanging here.
        std::getline(std::cin, line);
        return "go";
    }
    if (verb == "win")
    {
        Window w;
        if (screen_create_window(&w.win, g_ctx) != 0)
            return "window-failed " + std::to_string(errno);
        screen_set_window_property_cv(w.win, SCREEN_PROPERTY_ID_STRING, int(arg.size()), arg.c_str());
        // The address is that of the copy in the map, not of the local w. Its buffer list is
        // empty, so fill and post fail until buffers or share has run.
        g_current = &(g_windows[arg] = w);
        return "window " + arg;
    }
    if (verb == "use")
    {
        g_current = &g_windows[arg];
        return "using " + arg;
    }
    // The steps below use g_current->win without another check. The ilm steps are let through
    // because they name their surface by number and need no window of this process.
    if ((!g_current || !g_current->win) && verb.compare(0, 4, "ilm-") != 0)
        return "no-window";
    if (verb == "display")
    {
        int count = 0;
        screen_get_context_property_iv(g_ctx, SCREEN_PROPERTY_DISPLAY_COUNT, &count);
        // At least one element, so there is an array to hand over even when count is 0. The check
        // below compares with count, so with no display even display:0 is refused with EINVAL.
        std::vector<screen_display_t> displays(size_t(count > 0 ? count : 1));
        screen_get_context_property_pv(g_ctx, SCREEN_PROPERTY_DISPLAYS, reinterpret_cast<void**>(displays.data()));
        if (a[0] >= count)
            return "display-failed " + std::to_string(EINVAL);
        if (screen_set_window_property_pv(g_current->win, SCREEN_PROPERTY_DISPLAY,
                                          reinterpret_cast<void**>(&displays[size_t(a[0])])) != 0)
            return "display-failed " + std::to_string(errno);
        return "display " + arg;
    }
    if (verb == "format")
        return setProperty(SCREEN_PROPERTY_FORMAT, a);
    if (verb == "size")
        return setProperty(SCREEN_PROPERTY_SIZE, a);
    if (verb == "bufsize")
        return setProperty(SCREEN_PROPERTY_BUFFER_SIZE, a);
    if (verb == "pos")
        return setProperty(SCREEN_PROPERTY_POSITION, a);
    if (verb == "visible")
        return setProperty(SCREEN_PROPERTY_VISIBLE, a);
    // The first number is the property and the rest are its values, so prop:7,1,2 sets property 7
    // to {1, 2}.
    if (verb == "prop" && !a.empty())
        return setProperty(a[0], std::vector<int>(a.begin() + 1, a.end()));
    if (verb == "src")
    {
        // One step sets two properties. The size is only set once the position was accepted, and
        // the first failure is the answer.
        const std::string r = setProperty(SCREEN_PROPERTY_SOURCE_POSITION, {a[0], a[1]});
        return r != "set" ? r : setProperty(SCREEN_PROPERTY_SOURCE_SIZE, {a[2], a[3]});
    }
    if (verb == "buffers")
    {
        if (screen_create_window_buffers(g_current->win, a[0]) != 0)
            return "buffers-failed " + std::to_string(errno);
        readBuffers(*g_current);
        out("buffers " + std::to_string(g_current->buffers.size()));
        for (size_t i = 0; i < g_current->buffers.size(); ++i)
        {
            screen_buffer_t b = g_current->buffers[i];
            void* ptr = nullptr;
            int stride = 0, planar[3] = {0, 0, 0};
            int64_t phys = 0;
            screen_get_buffer_property_pv(b, SCREEN_PROPERTY_POINTER, &ptr);
            screen_get_buffer_property_iv(b, SCREEN_PROPERTY_STRIDE, &stride);
            screen_get_buffer_property_iv(b, SCREEN_PROPERTY_PLANAR_OFFSETS, planar);
            screen_get_buffer_property_llv(b, SCREEN_PROPERTY_PHYSICAL_ADDRESS, &phys);
            // The physical address of the pointer, as the kernel knows it.
            uint64_t known = 0;
            plat_mem_offset64(ptr, 1, &known, nullptr);
            // The longest possible line is 109 characters: a 20-digit index, four ints of 11, two
            // 16-digit hex numbers, the word and the separators.
            char line[160];
            std::snprintf(line, sizeof line, "buffer %zu %d %llx %d,%d,%d %llx", i, stride,
                          static_cast<unsigned long long>(phys), planar[0], planar[1], planar[2],
                          static_cast<unsigned long long>(known));
            out(line);
        }
        return "listed";
    }
    if (verb == "fill" || verb == "pattern")
    {
        // The cast turns a negative index into a huge one, so this one comparison refuses both
        // ends of the range.
        if (a.empty() || size_t(a[0]) >= g_current->buffers.size())
            return "fill-failed";
        // The colours count only when all three are given; fill:0,255 passes three zeros, which is
        // opaque black in RGBA.
        fill(g_current->buffers[size_t(a[0])], verb == "pattern", a.size() > 3 ? a[1] : 0, a.size() > 3 ? a[2] : 0,
             a.size() > 3 ? a[3] : 0);
        return "filled";
    }
    if (verb == "share")
    {
        if (screen_share_window_buffers(g_current->win, g_windows[arg].win) != 0)
            return "share-failed " + std::to_string(errno);
        // The window now has the other window's buffers, so the cached handles are read again
        // before a fill or post can use them.
        readBuffers(*g_current);
        return "shared " + std::to_string(g_current->buffers.size());
    }
    if (verb == "post")
    {
        if (size_t(a[0]) >= g_current->buffers.size())
            return "post-failed " + std::to_string(EINVAL);
        const int dirty[4] = {0, 0, 1, 1};
        if (screen_post_window(g_current->win, g_current->buffers[size_t(a[0])], 1, dirty, 0) != 0)
            return "post-failed " + std::to_string(errno);
        screen_flush_context(g_ctx, 0);
        // Counts per window handle for the life of the process. Failed posts have returned above,
        // so the first success prints 1.
        static std::map<screen_window_t, int> posts;
        return "posted " + std::to_string(++posts[g_current->win]);
    }
    if (verb == "destroy")
    {
        screen_destroy_window(g_current->win);
        // Keeps main from destroying the window a second time and makes later steps on it answer
        // "no-window".
        g_current->win = nullptr;
        return "destroyed";
    }
    if (verb.compare(0, 4, "ilm-") == 0)
    {
        // ILM is initialised by the first ilm step, so a client without such steps never calls
        // ilm_init.
        if (!ilm_isInitialized() && ilm_init() != ILM_SUCCESS)
            return "ilm init-failed";
        // Stays the result for an ilm- verb that matches none of the branches, which therefore
        // prints a failure code and not "unknown".
        ilmErrorTypes rc = ILM_FAILED;
        if (verb == "ilm-dest")
            rc = ilm_surfaceSetDestinationRectangle(t_ilm_surface(a[0]), a[1], a[2], a[3], a[4]);
        else if (verb == "ilm-vis")
            rc = ilm_surfaceSetVisibility(t_ilm_surface(a[0]), t_ilm_bool(a[1]));
        else if (verb == "ilm-commit")
            rc = ilm_commitChanges();
        return "ilm " + std::to_string(int(rc));
    }
    return "unknown " + verb;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))
    {
        std::printf("usage: %s step...   (see the source for the steps)\n", argv[0]);
        return 0;
    }
    if (screen_create_context(&g_ctx, SCREEN_APPLICATION_CONTEXT) != 0)
    {
        out("context-failed " + std::to_string(errno));
        return 1;
    }
    for (int i = 1; i < argc; ++i)
    {
        const std::string s = argv[i];
        // Only the first colon separates, so win:a:b has the id "a:b". Without a colon substr(0,
        // npos) takes the whole text as the verb.
        const size_t colon = s.find(':');
        out(step(s.substr(0, colon), colon == std::string::npos ? "" : s.substr(colon + 1)));
    }
    out("done");
    std::string line;
    // The windows stay up during this read, so the test can look at the final state before they
    // go.
    std::getline(std::cin, line);
    for (auto& w : g_windows)
        if (w.second.win)
            screen_destroy_window(w.second.win);
    screen_destroy_context(g_ctx);
    return 0;
}
