// h264-testclip: writes a generated H.264 clip (Annex B) whose pictures show
// their number, for the camera models and the run. A test tool.
#include <netcam/test/Stream.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void usage(FILE* out, const char* prog)
{
    std::fprintf(out,
                 "usage: %s [--size WxH] [--frames N] [--gop N] [--split] [--] OUTPUT\n"
                 "Writes N (default 100) pictures of W x H (default 640x480), an IDR every gop\n"
                 "(default 25), each showing its number in black and white blocks, as one Annex B\n"
                 "file OUTPUT, or with --split as OUTPUT.<n> (one access unit each, n from 0).\n",
                 prog);
}

bool number(const char* s, long lo, long hi, long& out)
{
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    long width = 640, height = 480, frames = 100, gop = 25;
    bool split = false;
    std::string output;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        bool ok = true;
        if (a == "--")
        {
            ok = v && output.empty() && i + 2 == argc;
            if (ok)
                output = v;
        }
        else if (a == "--split")
        {
            split = true;
            continue;
        }
        else if (a == "--size" && v)
        {
            char* x = nullptr;
            width = std::strtol(v, &x, 10);
            ok = x && *x == 'x' && number(x + 1, 16, 4096, height) && width >= 16 && width <= 4096 && width % 2 == 0 &&
                 height % 2 == 0;
        }
        else if (a == "--frames" && v)
            ok = number(v, 1, 100000, frames);
        else if (a == "--gop" && v)
            ok = number(v, 1, 1000, gop);
        else if (!a.empty() && a[0] != '-' && output.empty())
        {
            output = a;
            continue;
        }
        else
            ok = false;
        if (!ok)
        {
            std::fprintf(stderr, "%s: bad option '%s'\n", argv[0], a.c_str());
            usage(stderr, argv[0]);
            return 2;
        }
        ++i;
    }
    if (output.empty())
    {
        std::fprintf(stderr, "%s: no output file\n", argv[0]);
        usage(stderr, argv[0]);
        return 2;
    }
    if (!netcam::test::haveEncoder())
    {
        std::fprintf(stderr, "%s: libavcodec has no libx264 encoder\n", argv[0]);
        return 1;
    }
    auto units = netcam::test::encodeNumberedStream(int(width), int(height), int(frames), int(gop));
    if (units.empty())
    {
        std::fprintf(stderr, "%s: encoding failed\n", argv[0]);
        return 1;
    }
    FILE* f = nullptr;
    for (size_t i = 0; i < units.size(); ++i)
    {
        if (!f)
        {
            std::string name = split ? output + "." + std::to_string(i) : output;
            f = std::fopen(name.c_str(), "wb");
            if (!f)
            {
                std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], name.c_str(), std::strerror(errno));
                return 1;
            }
        }
        std::fwrite(units[i].data(), 1, units[i].size(), f);
        if (split || i + 1 == units.size())
        {
            if (std::fclose(f) != 0)
                return 1;
            f = nullptr;
        }
    }
    return 0;
}
