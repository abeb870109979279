#include <drvlog/Log.hpp>
#include <netcam/NetcamDevice.hpp>

#include <plat/dispatch.h>
#include <plat/neutrino.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
int sStopCode = -1;
int sStopCoid = -1;
bool sStopping = false;

void usage(FILE* out, const char* prog)
{
    std::fprintf(out,
                 "usage: %s [-v[v...]] [-s severity] -c config_file\n"
                 "Shows the picture of an Ethernet camera (its IEEE 1722 stream, or the camera-module\n"
                 "driver) in a screen window and serves /dev/netcam.\n"
                 " -v    more messages (repeatable)\n"
                 " -s    the system log's severity limit, 0...7 (default 5)\n"
                 " -c    the configuration file\n"
                 "Ends on SIGTERM or SIGINT.\n",
                 prog);
}

int stopPulse(plat_message_context_t*, int, unsigned, void* handle)
{
    sStopping = true;
    static_cast<CNetcamDevice*>(handle)->requestStop();
    return 0;
}

// The stop runs in the dispatch loop, never in a signal handler.
void* signalWaiter(void* arg)
{
    sigset_t* set = static_cast<sigset_t*>(arg);
    int sig = 0;
    while (sigwait(set, &sig) != 0)
    {
    }
    plat_msg_send_pulse(sStopCoid, -1, sStopCode, sig);
    return nullptr;
}
} // namespace

int netcamMain(int argc, char** argv)
{
    static sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    const char* prog = argc > 0 ? basename(argv[0]) : "dev-netcam";
    g_drvProgName = prog;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            usage(stdout, prog);
            return 0;
        }
    const char* configPath = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "vs:c:")) != -1)
    {
        switch (opt)
        {
        case 'v':
            ++g_drvVerbosity;
            break;
        case 's':
        {
            unsigned long s = std::strtoul(optarg, nullptr, 0);
            if (s > 7)
            {
                logError("Slog severity out of range 0...7");
                std::fprintf(stderr, "%s: Slog severity out of range 0...7\n", prog);
                return 1;
            }
            g_drvSlogSeverity = uint8_t(s);
            break;
        }
        case 'c':
            configPath = optarg;
            break;
        default:
            usage(stderr, prog);
            return 1;
        }
    }
    if (!configPath)
    {
        std::printf("Please specify a valid configuration file to read: like %s -c config_file\n", prog);
        return 1;
    }
    CNetcamDevice device;
    if (readNetcamConfig(configPath, device.config()) != 0)
    {
        logError("Error while reading the config file(%s)", configPath);
        return 1;
    }
    logNetcamConfig(device.config());
    device.createStream();

    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
    {
        logError("Unable to allocate dispatch handle");
        return 1;
    }
    if (device.attach(dpp) != 0)
    {
        plat_dispatch_destroy(dpp);
        return 1;
    }
    sStopCode = plat_pulse_attach(dpp, PLAT_MSG_FLAG_ALLOC_PULSE, 0, stopPulse, &device);
    sStopCoid = plat_message_connect(dpp, 0);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    if (sStopCode == -1 || sStopCoid == -1 || !ctp)
    {
        logError("message_connect() failed: %s", std::strerror(errno));
        plat_dispatch_destroy(dpp);
        return 1;
    }
    pthread_t waiter;
    pthread_create(&waiter, nullptr, signalWaiter, &sigs);
    pthread_detach(waiter);

    int code = 0;
    for (;;)
    {
        // A stop by signal waits for the video thread's end.
        if (sStopping && !device.videoRunning())
            break;
        plat_dispatch_context_t* c = plat_dispatch_block(ctp);
        if (!c)
        {
            if (errno == EINTR)
                continue;
            code = 1;
            break;
        }
        if (plat_dispatch_handler(c) == -1)
            logError("dispatch_handler: %s", std::strerror(errno));
    }
    device.release();
    plat_dispatch_context_free(ctp);
    plat_dispatch_destroy(dpp);
    return code;
}
