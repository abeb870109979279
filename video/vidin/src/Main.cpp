#include <vidin/CaptureUnit.hpp>
#include <vidin/Decoder.hpp>
#include <vidin/DevCtl.hpp>
#include <drvlog/Log.hpp>
#include <vidin/System.hpp>

#include <plat/iofunc.h>
#include <plat/resmgr.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
plat_resmgr_connect_funcs_t sConnectFuncs;
plat_resmgr_io_funcs_t sIoFuncs;
plat_iofunc_attr_t sAttr;
int sShutdownCode = -1;
int sShutdownCoid = -1;
std::atomic<int> sShutdownSignal{0};
bool sStop = false;

void usage(FILE* out, const char* prog)
{
    std::fprintf(out,
                 "%s is a recource manager to control the video inputs and it's pathes\n"
                 "Call:\n"
                 "%s [-s sev_level] [-v[v...]] -c configuration_file\n"
                 "Options:\n"
                 " -v    increase verbosity\n"
                 " -s    set severity level for slog entries\n"
                 " -c    a configuration file to read \n"
                 "Example:\n"
                 "%s -v -c /opt/sys/etc/vidin_rse.cfg\n",
                 prog, prog, prog);
}

int restartPulse(plat_message_context_t* ctp, int, unsigned, void*)
{
    devCtlEventHandler(&g_vidinConfig, (uint32_t)ctp->msg->pulse.value.sival_int);
    return 0;
}

int shutdownPulse(plat_message_context_t*, int, unsigned, void*)
{
    shutdownPorts(&g_vidinConfig, sShutdownSignal.load());
    sStop = true;
    return 0;
}

// The stop runs in the dispatch loop, never in a signal handler.
void* signalWaiter(void* arg)
{
    sigset_t* set = (sigset_t*)arg;
    int sig = 0;
    while (sigwait(set, &sig) != 0)
    {
    }
    sShutdownSignal = sig;
    plat_msg_send_pulse(sShutdownCoid, -1, sShutdownCode, sig);
    return nullptr;
}
} // namespace

int vidinMain(int argc, char** argv)
{
    // SIGTERM and SIGINT go to the waiter thread only: blocked before any thread starts.
    static sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    const char* prog = argc > 0 ? basename(argv[0]) : "dev-vidin";
    g_drvProgName = prog;
    logInfo("dev_vidin/%s: Built date: %s %s", "main", __DATE__, __TIME__);
    configSetDefaults(&g_vidinConfig);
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
                logError("dev_vidin/%s: Slog severity out of range 0...7", "main");
                std::fprintf(stderr, "dev_vidin/%s: Slog severity out of range 0...7\n", "main");
                return 1;
            }
            g_drvSlogSeverity = (uint8_t)s;
            break;
        }
        case 'c':
            if (readConfigFile(&g_vidinConfig, optarg) != 0)
            {
                logError("dev_vidin/%s: Error while reading the config file", "main");
                std::fprintf(stderr, "dev_vidin/%s: Error while reading the config file\n", "main");
                return 1;
            }
            break;
        default:
        {
            bool help = optopt == 'h';
            usage(help ? stdout : stderr, prog);
            return 0;
        }
        }
    }

    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
    {
        logError("dev_vidin/%s: Unable to allocate dispatch handle", "main");
        return 1;
    }
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &sConnectFuncs, PLAT_RESMGR_IO_NFUNCS, &sIoFuncs);
    sIoFuncs.devctl = devCtlHandler;
    sIoFuncs.write = dataIOWriteHandler;
    sIoFuncs.unblock = dataIOUnblockHandler;
    g_decoderEventHook = [](uint32_t vpIdx, uint32_t event) { devCtlEventPrc(vpIdx, event); };
    plat_iofunc_attr_init(&sAttr, PLAT_S_IFNAM | 0666, nullptr, nullptr);
    plat_resmgr_attr_t rattr;
    std::memset(&rattr, 0, sizeof rattr);
    rattr.nparts_max = 2; // devctl replies: header and payload
    rattr.msg_max_size = 2048;
    if (plat_resmgr_attach(dpp, &rattr, g_vidinConfig.deviceName, PLAT_FTYPE_ANY, 0, &sConnectFuncs, &sIoFuncs,
                           &sAttr) == -1)
    {
        logError("dev_vidin/%s: Unable to attach name: %s", "main", std::strerror(errno));
        plat_dispatch_destroy(dpp);
        return 1;
    }
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    initIrqProcessing(dpp);
    g_vidinConfig.eventPulseCode = plat_pulse_attach(dpp, PLAT_MSG_FLAG_ALLOC_PULSE, 0, restartPulse, &g_vidinConfig);
    g_vidinConfig.eventCoid = plat_message_connect(dpp, 0);
    if (g_vidinConfig.eventCoid == -1)
        logError("vidin/%s: message_connect() failed (%s)", "main", std::strerror(errno));
    sShutdownCode = plat_pulse_attach(dpp, PLAT_MSG_FLAG_ALLOC_PULSE, 0, shutdownPulse, nullptr);
    sShutdownCoid = plat_message_connect(dpp, 0);

    auto finish = [&](int code)
    {
        releasePorts(&g_vidinConfig);
        plat_dispatch_context_free(ctp);
        plat_dispatch_destroy(dpp);
        return code;
    };
    if (initialzeSystem(&g_vidinConfig) != 0)
        return finish(1); // a supervisor must not take a failed start for success

    pthread_t waiter;
    pthread_attr_t ta;
    pthread_attr_init(&ta);
    pthread_attr_setstacksize(&ta, 256 * 1024);
    pthread_create(&waiter, &ta, signalWaiter, &sigs);
    pthread_attr_destroy(&ta);
    pthread_detach(waiter);

    while (!sStop)
    {
        plat_dispatch_context_t* c = plat_dispatch_block(ctp);
        if (!c)
        {
            if (errno == EINTR)
                continue;
            return finish(0);
        }
        if (plat_dispatch_handler(c) == -1)
            logError("dev_vidin/%s: dispatch_handler: %s", "main", std::strerror(errno));
    }
    return finish(0);
}
