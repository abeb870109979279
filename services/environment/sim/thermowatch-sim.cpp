// thermowatch-sim: the model host of the environment monitor's drivers.
// Serves "/dev/cputemp" and "/dev/speedstep" and, with
// --usb-power-monitor, the USB power monitor model "/dev/usbPowerMonitor";
// takes the board's control commands on stdin (and its control node)
// with "set cputemp temp N", "set usbPowerMonitor oc 0|1", "fail DEVICE
// ERRNO [once]", "fail DEVICE off", "gone DEVICE" and "back DEVICE".
#include "EnvironmentDevices.hpp"

#include <mediasim/UsbPowerMonitor.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Goes to stdout when asked for with --help and to stderr after a bad option.
void usage(FILE* out, const char* prog)
{
    std::fprintf(out,
                 "usage: %s [--board NAME] [--file BOARDFILE]... [--threads N] [--temp DEGREES]\n"
                 "          [--ramp FROM,TO,STEP_MS] [--usb-power-monitor]\n"
                 "Serves /dev/cputemp (default %d degrees Celsius, or a ramp of one degree every\n"
                 "STEP_MS from FROM to TO and back) and /dev/speedstep; --usb-power-monitor also\n"
                 "serves /dev/usbPowerMonitor. Prints \"ready\", then answers control commands on\n"
                 "stdin: set cputemp temp N, set usbPowerMonitor oc 0|1, fail DEVICE ERRNO [once],\n"
                 "fail DEVICE off, gone DEVICE, back DEVICE and the board's own (fault, clear,\n"
                 "status, ...). Ends on SIGTERM.\n",
                 prog, 45);
}

// Accepts only a whole decimal number within lo and hi, both included, and leaves out untouched
// otherwise. A number too big for long is clamped by strtol and then fails the range check.
bool parseInt(const char* text, int lo, int hi, int& out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < lo || v > hi)
        return false;
    out = (int)v;
    return true;
}

bool parseRamp(const std::string& text, int& from, int& to, int& stepMs)
{
    size_t a = text.find(',');
    // A missing first comma is carried over into b, so the one check below covers both commas.
    size_t b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos)
        return false;
    // The last part takes everything after the second comma, so "40,60,500" is read as three
    // numbers while "40,60,500,1" fails on "500,1". The step is at least 1 ms.
    return parseInt(text.substr(0, a).c_str(), -300, 300, from) &&
           parseInt(text.substr(a + 1, b - a - 1).c_str(), -300, 300, to) &&
           parseInt(text.substr(b + 1).c_str(), 1, 3600000, stepMs);
}
} // namespace

int main(int argc, char** argv)
{
    devsim::HostOptions o;
    o.board = "thermowatch-sim";
    int temp = 45;
    bool ramp = false;
    int from = 0, to = 0, stepMs = 0;
    bool usb = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // Null for the last argument, so an option that lacks its value ends as a bad option.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        int threads = 0;
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a == "--usb-power-monitor")
        {
            usb = true;
            // Skips the extra step at the loop's end, as this option takes no value.
            continue;
        }
        bool ok = v != nullptr;
        // The parsers store their results inside the conditions, so --temp needs nothing in its
        // branch. A value out of range makes its condition false and falls through to the error.
        if (ok && a == "--board")
            o.board = v;
        else if (ok && a == "--file")
            o.files.push_back(v);
        else if (ok && a == "--threads" && parseInt(v, 1, 64, threads))
            o.threads = (unsigned)threads;
        else if (ok && a == "--temp" && parseInt(v, -300, 300, temp))
        {
        }
        else if (ok && a == "--ramp" && parseRamp(v, from, to, stepMs))
            ramp = true;
        else
        {
            std::fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
        // Steps over the value just used.
        ++i;
    }
    // The callback sets up the board with references to main's locals, which stay alive while
    // runHost runs.
    return devsim::runHost(o,
                           [&](devsim::Board& board)
                           {
                               auto& cpu = board.emplace<envsim::CpuTempDevice>(temp);
                               board.emplace<envsim::SpeedStepDevice>();
                               if (usb)
                                   board.emplace<mediasim::UsbPowerMonitor>();
                               mediasim::addModelCommands(board);
                               // The ramp sets its FROM value before its thread starts, so with
                               // --ramp the value of --temp is replaced.
                               if (ramp)
                                   cpu.startRamp(from, to, stepMs);
                           });
}
