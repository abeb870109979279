// video-sim: the model host of the video hardware. Serves the frame sources
// "/vidsim-csi<N>" in the node's shared memory and takes their commands on
// stdin and on its board's control node.
#include <vidsim/CameraModule.hpp>
#include <vidsim/Adv7481Model.hpp>
#include <vidsim/SourceModel.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

namespace
{
// Goes to stdout when asked for and to stderr after a bad option, so the caller chooses the
// stream.
void usage(FILE* out, const char* prog)
{
    std::fprintf(out,
                 "usage: %s [--board NAME] [--file BOARDFILE]... [--threads N] [--csi N]... [--interlaced]\n"
                 "       [--adv7481 ES1|ES2|ES3|ES3.1] [--camera PATH]...\n"
                 "Renders the frame sources /vidsim-csi<N> (default N 0; --interlaced: fields) and\n"
                 "prints \"ready\", then answers control commands on stdin: signal on|off,\n"
                 "norm PAL|NTSC, pattern bars|counter X Y|motion, freeze, skip N, step N, eio, errorflag,\n"
                 "rate FPS, hdmi cable on|off, hdmi size W H, hdmi encrypted 0|1, hdmi devtype N,\n"
                 "hdmi audio enable|pll|channels N, hdmi audio acr N CTS, hdmi audio status B0..B4,\n"
                 "hdmi audio infoframe HEX48, hdmi event BITS and the board's own (status, ...).\n"
                 "--adv7481 adds the decoder chip's register maps under /dev/i2c/i2c_0/: its camera\n"
                 "drives the sources (signal on|off, norm PAL|NTSC, adv input N, adv colour 0|1,\n"
                 "adv status REG HEX|auto).\n"
                 "--camera serves a camera-module driver at PATH, fed with camera push FILE,\n"
                 "camera chunk OFFSET SIZE, camera play PREFIX N FPS, camera stop and camera hold\n"
                 "on|off (to the first one, or camera PATH ...).\n"
                 "Ends on SIGTERM.\n",
                 prog);
}
} // namespace

// Exit codes: 0 after help, 2 for a bad option, 1 if the sources cannot be created, otherwise what
// runHost() returns. The renderer is started before the host runs and stopped after it has
// returned.
int main(int argc, char** argv)
{
    devsim::HostOptions o;
    o.board = "video-sim";
    std::vector<unsigned> sources;
    std::vector<std::string> cameras;
    bool interlaced = false;
    uint16_t chipId = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // The following argument, or null at the end of the line. Options with a value test it
        // first, so a final "--board" is reported as a bad option.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a == "--interlaced")
        {
            interlaced = true;
            continue;
        }
        char* end = nullptr;
        unsigned long n = v ? std::strtoul(v, &end, 10) : 0;
        // True only if the whole value was read as a number; "2x" or an empty value fails,
        // whatever n holds.
        bool number = v && *v && !*end;
        // An option whose value is out of range matches no branch and ends in the usage error, as
        // "--csi 9" does. Repeated --file, --camera and --csi add up, while for the others the
        // last one wins.
        if (v && a == "--board")
            o.board = v;
        else if (v && a == "--file")
            o.files.push_back(v);
        else if (number && a == "--threads" && n >= 1 && n <= 64)
            o.threads = (unsigned)n;
        else if (v && a == "--camera" && v[0] == '/')
            cameras.push_back(v);
        else if (number && a == "--csi" && n <= 7)
            sources.push_back((unsigned)n);
        else if (v && a == "--adv7481" && vidsim::Adv7481Model::chipIdOf(v))
            chipId = vidsim::Adv7481Model::chipIdOf(v);
        else
        {
            std::fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
        // Steps over the value just used; --interlaced takes none and has already continued the
        // loop.
        ++i;
    }
    if (sources.empty())
        sources.push_back(0);
    // Shared, because the command handlers and the chip's callback keep copies. The shared memory
    // names are removed when the last owner lets go.
    auto model = std::make_shared<vidsim::SourceModel>(sources, interlaced);
    std::string why = model->start();
    // On failure no render thread exists, and the model's destructor removes the names on the way
    // out.
    if (!why.empty())
    {
        std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    // Words forwarded to the model. A new command in SourceModel::command() needs its verb here
    // too, or the board will not pass it on.
    static const char* const kVerbs[] = {"signal", "norm", "pattern",   "freeze", "skip",
                                         "step",   "eio",  "errorflag", "rate",   "hdmi"};
    // Lives outside the setup function because the handlers registered there refer to it by
    // reference and run after that function has returned.
    std::unique_ptr<vidsim::Adv7481Model> chip;
    int rc = devsim::runHost(
        o,
        [&](devsim::Board& board)
        {
            // 0 means that no --adv7481 was given.
            if (chipId)
            {
                // The chip's camera is the sources' signal and norm.
                chip = std::make_unique<vidsim::Adv7481Model>(board, chipId,
                                                              [model](bool run, bool pal)
                                                              {
                                                                  // The norm goes first, so whoever reacts to the
                                                                  // signal event already finds the new norm in the
                                                                  // header.
                                                                  model->command({"norm", pal ? "PAL" : "NTSC"});
                                                                  model->command({"signal", run ? "on" : "off"});
                                                              });
                // With the chip present, "signal" and "norm" act on its camera and reach the
                // sources through the callback above.
                for (const char* verb : {"signal", "norm", "adv"})
                    board.addCommand(verb, [&chip](devsim::Board&, const std::vector<std::string>& words, bool*)
                                     { return chip->command(words); });
            }
            for (const char* verb : kVerbs)
                if (!chip || (std::strcmp(verb, "signal") && std::strcmp(verb, "norm")))
                    board.addCommand(verb, [model](devsim::Board&, const std::vector<std::string>& words, bool*)
                                     { return model->command(words); });
            // Without a camera the "camera" command is not registered, and the handler below can
            // count on cams.front() existing.
            if (cameras.empty())
                return;
            std::vector<vidsim::CameraModule*> cams;
            for (const std::string& path : cameras)
                cams.push_back(&board.emplace<vidsim::CameraModule>(path));
            board.addCommand("camera",
                             [cams](devsim::Board& b, const std::vector<std::string>& words, bool*) -> std::string
                             {
                                 vidsim::CameraModule* cam = cams.front();
                                 std::vector<std::string> w = words;
                                 // An optional path picks the module: "camera /dev/x stop" goes to
                                 // /dev/x, "camera stop" to the first one given on the command
                                 // line.
                                 if (w.size() > 1 && !w[1].empty() && w[1][0] == '/')
                                 {
                                     // The cast gives null for a device of another kind, so such a
                                     // path is answered with the error below.
                                     cam = dynamic_cast<vidsim::CameraModule*>(b.device(w[1]));
                                     if (!cam)
                                         return "no camera module " + w[1];
                                     // With the path removed, control() sees the same words in
                                     // both forms.
                                     w.erase(w.begin() + 1);
                                 }
                                 // Held for the whole control() call, so commands to one module do
                                 // not overlap.
                                 std::lock_guard<std::mutex> g(cam->mutex());
                                 return cam->control(w);
                             });
        });
    // Joins the render thread before the chip goes; the chip's callback still owns a share of the
    // model until the reset.
    model->stop();
    chip.reset();
    return rc;
}
