// vidin-test: turns each command-line option into one devctl of the video
// capture driver, in the order given, and prints each request and its answer.
#include <plat/fd.h>
#include <plat/neutrino.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
enum : uint32_t
{
    DEVCTL_VP_SET_STANDARD = 0x80080500,
    DEVCTL_VP_SET_SOURCE = 0x80080501,
    DEVCTL_VP_SET_BRIGHTNESS = 0x80080502,
    DEVCTL_VP_SET_CONTRAST = 0x80080503,
    DEVCTL_VP_SET_COLORSATURATION = 0x80080504,
    DEVCTL_VP_SET_HUE = 0x80080505,
    DEVCTL_VP_GET_STATUS = 0xC0080506,
    DEVCTL_UPDATE = 0x80040507,
    DEVCTL_VP_SET_INPUT_VIEWPORT = 0x80140509,
    DEVCTL_VP_SET_INPUT_DIMENSION = 0x800C050A,
    DEVCTL_VP_ENABLE = 0x8008050B,
    DEVCTL_VP_SET_MODE = 0x8008050C,
    DEVCTL_VP_SET_POWERDOWN = 0x8008050D,
    DEVCTL_VP_ENABLE_VBI_DETECTION = 0xC008050E,
    DEVCTL_VP_WAIT_FOR_VBI_DATA = 0xC008050F,
    DEVCTL_VP_WAIT_FOR_STATUS_CHANGED = 0xC0080510,
    DEVCTL_VP_GET_CCAP = 0xC0080511,
    DEVCTL_VP_RELEASE = 0xC0080512,
};

const char kOptions[] = "A:b:C:c:D:d:E:f:g:h:I:M:m:n:P:p:r:s:t:V:W:NRSuv";

const char kHelp[] = "\n"
                     "\n"
                     "Vidin Testapplication Version: 2.0\n"
                     "\n"
                     "Controlling video features of a videoprocessor\n"
                     "vidin-test -p [Options] -u\n"
                     "\n"
                     "Options:\n"
                     "-N                   Control dev-nvidin for nVidia capturing\n"
                     "-p 0..n              videoprocessor\n"
                     "\n"
                     "-n AUTO_PAL_BGHID,   set standard of VP\n"
                     "   AUTO_PAL_N,       set standard of VP\n"
                     "   NTSC_J, NTSC_M,   set standard of VP\n"
                     "   PAL_60, NTSC_443, set standard of VP\n"
                     "   PAL_BGHID, PAL_N, set standard of VP\n"
                     "   PAL_M, PAL_N_C,   set standard of VP\n"
                     "   SECAM, RGB        set standard of VP\n"
                     "\n"
                     "-s 0..n              set source of VP\n"
                     "\n"
                     "-t 0..n              set timeout for waiting DevCtrl-Messages, [msec}\n"
                     "                     0 for default value of 1000 msec\n"
                     "\n"
                     "-g 0..1              enable/disable capturing of VP\n"
                     "\n"
                     "-b -128..127         set brightness\n"
                     "-c -128..127         set contrast\n"
                     "-C -128..127         set colorSaturation\n"
                     "-h -128..127         set hue\n"
                     "\n"
                     "-m BOB,WEAVE,        set de-interlacing mode\n"
                     "\n"
                     "   PANTHER\n"
                     "\n"
                     "   NONE\n"
                     "\n"
                     "-S                   get Status\n"
                     "-d xi1,yi1,xi2,yi2   set the size of the video input viewport\n"
                     "                     e.g.xi1=20,yi2=20,xi2=720,yi2=576\n"
                     "-u                   force update call\n"
                     "\n"
                     "\n"
                     "Controlling CCAP data access of a videoprocessor\n"
                     "vidin-test -p [Options]\n"
                     "\n"
                     "Options:\n"
                     "-E 0..1              disable/enable CCAP detection on vp\n"
                     "-V value             Wait for CCAP data != value \n"
                     "                     vidin-test -p -V0x123 -u \n"
                     "-v                   Get current CCAP data from VP \n"
                     "                     vidin-test -p -v \n"
                     "                     Attention : You have to activate ccap access via option -E1 \n"
                     "                                 to start the data access. \n"
                     "                     You get always the newest/last ccap data if there are ccap data. \n"
                     "                     You get 0xffff if there are no valid data after start \n"
                     "                     or if data access is disabled \n"
                     "\n"
                     "Wait for mode change events of any videoprocessor \n"
                     "vidin-test -p [Options]\n"
                     "\n"
                     "Options:\n"
                     "-f value             'value' is the bitmask for the change events to be wait for \n"
                     "                     see VP_STATUS_CHANGED \n"
                     "                     You get the related VP in the message reply \n"
                     "                     vidin-test -f0x10 \n"
                     "\n"
                     "Release a blocked device control \n"
                     "-r value             'value' is the device ctrl index \n"
                     "                     == 0xffff : release ALL \n"
                     "                     see DEVCTL_VP_.... \n"
                     "                     You get the number of unblocked messages in the message reply \n"
                     "\n";

struct Run
{
    const char* device = "/dev/vidin";
    int fd = -1;
    uint32_t vp = 0;
    uint64_t timeoutMs = 1000;
    int errors = 0;
    uint32_t stdVp = 0, stdCode = 0;
    bool standardGiven = false, viewportGiven = false;
    int32_t x = 0, y = 0, xEnd = 0, yEnd = 0;
    const char* result = " ";
    uint32_t value[2] = {0, 0}; // the value record, shared by the requests
};

Run g;

void help()
{
    std::fputs(kHelp, stderr);
}

uint32_t number(const char* text)
{
    // strtoul negates a leading minus, so "-128" is 0xFFFFFF80 in 32 bits.
    return (uint32_t)std::strtoul(text, nullptr, 0);
}

const char* resultText(int rc)
{
    switch (rc)
    {
    case 0:
        return "(EOK)";
    case EAGAIN:
        return "(EAGAIN)";
    case EINVAL:
        return "(EINVAL)";
    case ETIMEDOUT:
        return "(ETIMEDOUT)";
    default:
        return "(UNKNOWN_ERROR)";
    }
}

// One devctl under a kernel time-out on an absolute monotonic deadline; an
// interrupted one starts again with a fresh deadline.
int send(uint32_t dcmd, void* data, size_t size)
{
    int rc;
    do
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t deadline =
            (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec + g.timeoutMs * 1000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_TIMER_ABSTIME | PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY,
                           nullptr, &deadline, nullptr);
        rc = plat_devctl(g.fd, (int)dcmd, data, size, nullptr);
    } while (rc == EINTR);
    g.result = resultText(rc);
    return rc;
}

void requestLine(const char* name, int vp)
{
    std::printf("%s VP_%d \n", name, vp);
}

void replyLine(const char* name)
{
    std::printf("%s Replied %s : (no data reply)\n", name, g.result);
}

// A setting request with the shared value record.
void setValue(const char* name, uint32_t dcmd, uint32_t v)
{
    g.value[0] = g.vp;
    g.value[1] = v;
    requestLine(name, (int)g.vp);
    send(dcmd, g.value, sizeof g.value);
    replyLine(name);
}

// A request whose reply carries data; vpShown is the processor printed.
void dataReply(const char* name, int rc, uint32_t vpShown)
{
    std::printf("%s Replied %s", name, g.result);
    if (rc == 0)
        std::printf(" VP_%d : 0x%08x", (int)vpShown, g.value[1]);
    std::printf("\n");
}

int query(const char* name, uint32_t dcmd)
{
    g.value[0] = g.vp;
    requestLine(name, (int)g.vp);
    const int rc = send(dcmd, g.value, sizeof g.value);
    dataReply(name, rc, g.vp);
    return rc;
}

void printStatus(uint32_t s)
{
    if (s & 0x80)
    {
        std::printf("VP NOT READY \n");
        return;
    }
    if (s & 0x10)
        std::printf("SYNC_LOCKED ");
    if (s & 0x20)
        std::printf("COLOR_DETECTED ");
    const uint32_t rate = (s >> 8) & 0xF;
    if (rate == 0)
        std::printf("50Hz ");
    else if (rate == 1)
        std::printf("60Hz ");
    static const char* const kStandards[] = {"NTSC_M ",        "NTSC_443 ", "PAL_M ",          "PAL_60 ",
                                             "PAL_B/G/H/I/D ", "SECAM ",    "PAL_COMBINED_N ", "SECAM_525 "};
    const uint32_t norm = (s >> 24) & 0xF;
    if (norm < 8)
        std::printf("%s", kStandards[norm]);
    const uint32_t wss = (s >> 12) & 0xF;
    std::printf("WSS : %X  ", wss);
    if (wss != 0xF && norm == 0)
        std::printf("ASPECT_RATIO_4_3 ");
    std::printf("\n");
}

void setStandard(char* arg)
{
    static char* const kNames[] = {(char*)"AUTO_PAL_BGHID", (char*)"AUTO_PAL_N", (char*)"NTSC_J",    (char*)"NTSC_M",
                                   (char*)"PAL_60",         (char*)"NTSC_443",   (char*)"PAL_BGHID", (char*)"PAL_N",
                                   (char*)"PAL_M",          (char*)"PAL_N_C",    (char*)"SECAM",     nullptr};
    static const uint32_t kCodes[] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 12, 14};
    char* value = nullptr;
    while (*arg)
    {
        const int i = getsubopt(&arg, kNames, &value);
        if (i < 0)
        {
            std::printf("Error: invalid standard\n");
            ++g.errors;
            continue;
        }
        std::printf("set standard: VP_STANDARD_%s\n", kNames[i]);
        g.stdVp = g.vp;
        g.stdCode = kCodes[i];
        uint32_t record[2] = {g.stdVp, g.stdCode};
        requestLine("DEVCTL_VP_SET_STANDARD", (int)g.vp);
        send(DEVCTL_VP_SET_STANDARD, record, sizeof record);
        replyLine("DEVCTL_VP_SET_STANDARD");
        g.standardGiven = true;
    }
}

void setMode(char* arg)
{
    static char* const kNames[] = {(char*)"BOB",     (char*)"WEAVE", (char*)"RGB",
                                   (char*)"PANTHER", (char*)"NONE",  nullptr};
    char* value = nullptr;
    while (*arg)
    {
        const int i = getsubopt(&arg, kNames, &value);
        if (i < 0)
        {
            std::printf("Error: unknown mode \n");
            ++g.errors;
            continue;
        }
        std::printf("%s \n", kNames[i]);
        uint32_t record[2] = {g.vp, (uint32_t)i};
        requestLine("DEVCTL_VP_SET_MODE", (int)g.vp);
        send(DEVCTL_VP_SET_MODE, record, sizeof record);
        replyLine("DEVCTL_VP_SET_MODE");
    }
}

void setViewport(char* arg)
{
    static char* const kNames[] = {(char*)"xi1", (char*)"yi1", (char*)"xi2", (char*)"yi2", nullptr};
    int32_t* const fields[] = {&g.x, &g.y, &g.xEnd, &g.yEnd};
    char* value = nullptr;
    while (*arg)
    {
        const int i = getsubopt(&arg, kNames, &value);
        if (i < 0)
        {
            std::printf("Error: invalid viewport \n");
            ++g.errors;
        }
        else if (!value)
            ++g.errors;
        else
        {
            *fields[i] = (int32_t)std::strtol(value, nullptr, 0);
            g.viewportGiven = true;
        }
    }
}

// After every option: a given viewport or standard becomes the input
// dimension and viewport of the current processor.
void geometry()
{
    int32_t height;
    if (g.viewportGiven)
    {
        g.xEnd -= g.x;
        g.yEnd -= g.y;
    }
    else if (g.standardGiven)
    {
        g.x = 0;
        g.y = 0;
        g.xEnd = 720;
        g.yEnd = g.stdCode == 5 ? 480 : 576;
    }
    else
        return;
    height = g.stdCode == 5 ? 480 : 576;
    uint32_t dim[3] = {g.vp, 720, (uint32_t)height};
    std::printf("DEVCTL_VP_SET_INPUT_DIMENSION");
    std::printf(" VP_%d \n", (int)g.vp);
    std::printf("To width: %i, Height: %i \n", 720, height);
    send(DEVCTL_VP_SET_INPUT_DIMENSION, dim, sizeof dim);
    replyLine("DEVCTL_VP_SET_INPUT_DIMENSION");
    int32_t vpRecord[5] = {(int32_t)g.vp, g.x, g.y, g.xEnd, g.yEnd};
    std::printf("DEVCTL_VP_SET_INPUT_VIEWPORT");
    std::printf(" VP_%d \n", (int)g.vp);
    std::printf("To x: %i y: %i width: %i height: %i \n", g.x, g.y, g.xEnd, g.yEnd);
    send(DEVCTL_VP_SET_INPUT_VIEWPORT, vpRecord, sizeof vpRecord);
    replyLine("DEVCTL_VP_SET_INPUT_VIEWPORT");
    g.viewportGiven = false;
    g.standardGiven = false;
}

// Once: a descriptor that close released is never closed again (it may be
// another open's by then), so an interrupted close counts as done too.
void closeDevice()
{
    if (g.fd < 0)
        return;
    if (plat_close(g.fd) != 0 && errno != 0 && errno != ENOSYS && errno != EINTR)
        std::fprintf(stderr, "close failed: %s\n", std::strerror(errno));
    g.fd = -1;
}

void option(int c, char* arg)
{
    switch (c)
    {
    case 'N':
        break;
    case 'p':
        g.vp = number(arg);
        std::printf("set VP: %d \n", (int)g.vp);
        break;
    case 't':
        g.timeoutMs = number(arg);
        if (g.timeoutMs == 0)
            g.timeoutMs = 1000;
        std::printf("DevCtrl-Timeout set : %d msec \n", (int)g.timeoutMs);
        break;
    case 'n':
        setStandard(arg);
        break;
    case 's':
        setValue("DEVCTL_VP_SET_SOURCE", DEVCTL_VP_SET_SOURCE, number(arg));
        break;
    case 'b':
        setValue("DEVCTL_VP_SET_BRIGHTNESS", DEVCTL_VP_SET_BRIGHTNESS, number(arg));
        break;
    case 'c':
        setValue("DEVCTL_VP_SET_CONTRAST", DEVCTL_VP_SET_CONTRAST, number(arg));
        break;
    case 'C':
        setValue("DEVCTL_VP_SET_COLORSATURATION", DEVCTL_VP_SET_COLORSATURATION, number(arg));
        break;
    case 'h':
        setValue("DEVCTL_VP_SET_HUE", DEVCTL_VP_SET_HUE, number(arg));
        break;
    case 'g':
        setValue("DEVCTL_VP_ENABLE", DEVCTL_VP_ENABLE, number(arg));
        break;
    case 'P':
        setValue("DEVCTL_VP_SET_POWERDOWN", DEVCTL_VP_SET_POWERDOWN, number(arg));
        break;
    case 'E':
        setValue("DEVCTL_VP_ENABLE_VBI_DETECTION", DEVCTL_VP_ENABLE_VBI_DETECTION, number(arg));
        break;
    case 'S':
        if (query("DEVCTL_VP_GET_STATUS", DEVCTL_VP_GET_STATUS) == 0)
            printStatus(g.value[1]);
        break;
    case 'u':
    {
        uint32_t record = 0;
        requestLine("DEVCTL_UPDATE", -1);
        send(DEVCTL_UPDATE, &record, sizeof record);
        replyLine("DEVCTL_UPDATE");
        break;
    }
    case 'm':
        setMode(arg);
        break;
    case 'V':
        g.value[1] = number(arg);
        query("DEVCTL_VP_WAIT_FOR_VBI_DATA", DEVCTL_VP_WAIT_FOR_VBI_DATA);
        break;
    case 'v':
        query("DEVCTL_VP_GET_CCAP", DEVCTL_VP_GET_CCAP);
        break;
    case 'r':
        g.value[1] = number(arg);
        query("DEVCTL_VP_RELEASE", DEVCTL_VP_RELEASE);
        break;
    case 'f':
    {
        g.value[0] = g.vp;
        g.value[1] = number(arg);
        std::printf("DEVCTL_VP_WAIT_FOR_STATUS_CHANGED\n");
        const int rc = send(DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, g.value, sizeof g.value);
        dataReply("DEVCTL_VP_WAIT_FOR_STATUS_CHANGED", rc, g.value[0]);
        break;
    }
    case 'd':
        setViewport(arg);
        break;
    default: // -A, -D, -I, -M, -R, -W, unknown letters and missing arguments
        ++g.errors;
        break;
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        help();
        return 0;
    }
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
        {
            help();
            return 0;
        }
    // First pass: only the device is chosen, so -N holds wherever it stands.
    opterr = 0;
    for (int c; (c = getopt(argc, argv, kOptions)) != -1;)
        if (c == 'N')
        {
            g.device = "/dev/nvidin";
            std::printf("New Target_device : %s \n", g.device);
        }
    do
        g.fd = plat_open(g.device, O_RDWR);
    while (g.fd < 0 && errno == EINTR);
    if (g.fd < 0)
    {
        const int err = errno;
        std::fprintf(stderr, "open faild to target_appl. :: %s\n", std::strerror(err));
        std::fprintf(stderr, "%s: %s\n", g.device, std::strerror(err));
        return 1;
    }
    optind = 0; // glibc: a full restart of the scan
    opterr = 1;
    for (int c; (c = getopt(argc, argv, kOptions)) != -1;)
    {
        g.result = " ";
        option(c, optarg);
        geometry();
        if (g.errors != 0)
        {
            std::fflush(stdout);
            help();
            closeDevice();
            return 1;
        }
    }
    std::printf("All done \n\n");
    closeDevice();
    return 0;
}
