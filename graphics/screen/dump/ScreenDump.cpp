// screen-dump: writes a display, or one window's last posted buffer, as a PNG
// for a person to look at, or as raw bytes.
#include <screen/Inspect.hpp>

#include <communication/Image.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

namespace
{

const char kUsage[] = "usage: screen-dump (--display N | --window ID) (--png FILE | --raw FILE) [--wait-posts N]\n"
                      "  --display N     display N of this node (from 0)\n"
                      "  --window ID     the window whose id string is ID: its last posted buffer\n"
                      "  --png FILE      write RGBA pixels as a PNG file\n"
                      "  --raw FILE      write the bytes as they are (a display: RGBA rows; a window:\n"
                      "                  its buffer in its own format and stride)\n"
                      "  --wait-posts N  first wait until N more posts of the display's windows, or\n"
                      "                  of the window, have happened\n";

int usage(const char* why)
{
    std::fprintf(stderr, "screen-dump: %s\n%s", why, kUsage);
    return 2;
}

bool number(const char* text, long long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= 0;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "screen-dump: %s\n", why.c_str());
    return 1;
}

bool writeRaw(const std::string& file, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(file.c_str(), "wbe");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool writePng(const std::string& file, int width, int height, std::vector<uint8_t>& rgba)
{
    FILE* f = std::fopen(file.c_str(), "wbe");
    if (!f)
        return false;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    communication::Image image(w, h, w * 4, 4, 0, rgba.data());
    const bool ok = image.savePng(f);
    return std::fclose(f) == 0 && ok;
}

// Said before the wait, so that whoever posts knows the count has been taken.
void waiting(long long posts, const std::string& what)
{
    std::printf("waiting for %lld posts of %s\n", posts, what.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    static const option opts[] = {
        {"display", required_argument, nullptr, 'd'},
        {"window", required_argument, nullptr, 'w'},
        {"png", required_argument, nullptr, 'p'},
        {"raw", required_argument, nullptr, 'r'},
        {"wait-posts", required_argument, nullptr, 'n'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    long long display = -1, waitPosts = 0;
    std::string window, png, raw;
    bool haveWindow = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "h", opts, nullptr)) != -1;)
    {
        switch (c)
        {
        case 'd':
            if (!number(optarg, display))
                return usage("--display needs a display number");
            break;
        case 'w':
            window = optarg;
            haveWindow = true;
            break;
        case 'p':
            png = optarg;
            break;
        case 'r':
            raw = optarg;
            break;
        case 'n':
            if (!number(optarg, waitPosts))
                return usage("--wait-posts needs a count");
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        default:
            return usage((std::string("unknown or incomplete option ") + argv[optind - 1]).c_str());
        }
    }
    if (optind < argc)
        return usage((std::string("unexpected argument ") + argv[optind]).c_str());
    if ((display >= 0) == haveWindow)
        return usage("give one of --display and --window");
    if (png.empty() == raw.empty())
        return usage("give one of --png and --raw");

    if (screeninspect::displayCount() < 0)
        return fail(std::string("no screen on this node: ") + std::strerror(errno));
    std::vector<uint8_t> bytes;
    int width = 0, height = 0;
    if (haveWindow)
    {
        screeninspect::WindowInfo info;
        if (!screeninspect::window(window, info))
            return fail("no window with id string \"" + window + "\"");
        if (waitPosts > 0)
            waiting(waitPosts, "window \"" + window + "\"");
        if (waitPosts > 0 && !screeninspect::waitPosted(window, info.posts + uint64_t(waitPosts), -1))
            return fail("window \"" + window + "\" is gone");
        const bool ok =
            png.empty() ? screeninspect::window(window, info, &bytes) : screeninspect::windowRgba(window, info, bytes);
        if (!ok || !info.hasFront)
            return fail("window \"" + window + "\" has no posted buffer");
        width = info.width;
        height = info.height;
    }
    else
    {
        screeninspect::DisplayInfo info;
        if (!screeninspect::display(int(display), info))
            return fail("no display " + std::to_string(display) + " (the node has " +
                        std::to_string(screeninspect::displayCount()) + ")");
        if (waitPosts > 0)
            waiting(waitPosts, "display " + std::to_string(display));
        if (waitPosts > 0 && !screeninspect::waitDisplayPosted(int(display), info.posts + uint64_t(waitPosts), -1))
            return fail("display " + std::to_string(display) + " is gone");
        if (!screeninspect::display(int(display), info, &bytes))
            return fail(std::string("cannot read the display: ") + std::strerror(errno));
        width = info.width;
        height = info.height;
    }
    const std::string& file = png.empty() ? raw : png;
    const bool written = png.empty() ? writeRaw(file, bytes) : writePng(file, width, height, bytes);
    if (!written)
        return fail("cannot write " + file + ": " + std::strerror(errno));
    std::printf("%s %dx%d\n", file.c_str(), width, height);
    return 0;
}
