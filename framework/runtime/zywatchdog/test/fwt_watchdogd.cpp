// Test stand-in of the system watchdog service: serves /srv/ZYWATCHDOG2
// and prints one line per request, with the monotonic time in
// microseconds:
//   create <name> <period ns> <tolerance ns> <us>
//   beat <name> <us> ok|eagain
//   close <name> <us>
//   clienterror <pid> <tid> <error>
// Prints "ready" once attached. Commands from stdin: "eagain <n>" answers
// the next n beats with EAGAIN, "quit" ends.
#include <zywatchdog/ZyWatchdog.h>

#include <plat/devctl.h>
#include <plat/iofunc.h>
#include <plat/neutrino.h>

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct SOcb
{
    plat_iofunc_ocb_t base;
    char name[ZYWATCHDOG_PROBE_NAME_MAX + 1];
};

std::mutex gMutex;
int gEagain = 0;
plat_iofunc_attr_t gAttr;
plat_iofunc_mount_t gMount;
plat_iofunc_funcs_t gOcbFuncs;

long long nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

void say(std::string const& line)
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

plat_iofunc_ocb_t* ocbCalloc(plat_resmgr_context_t*, plat_iofunc_attr_t*)
{
    SOcb* const ocb = static_cast<SOcb*>(std::calloc(1, sizeof(SOcb)));
    return ocb != nullptr ? &ocb->base : nullptr;
}

void ocbFree(plat_iofunc_ocb_t* ocb)
{
    SOcb* const own = reinterpret_cast<SOcb*>(ocb);
    if (own->name[0] != '\0')
    {
        say(std::string("close ") + own->name + " " + std::to_string(nowUs()));
    }
    std::free(own);
}

int ioOpen(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
{
    // The service is the path itself, nothing below it.
    if (msg->connect.path[0] != '\0')
    {
        return ENOENT;
    }
    return plat_iofunc_open_default(ctp, msg, attr, extra);
}

int ioDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    int const rc = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (rc != PLAT_RESMGR_DEFAULT)
    {
        return rc;
    }
    SOcb* const own = reinterpret_cast<SOcb*>(ocb);
    std::uint32_t const dcmd = static_cast<std::uint32_t>(msg->dcmd);
    if (PLAT_DEVCTL_CLASS(dcmd) != ZYWATCHDOG_DCMD_CLASS)
    {
        return ENOSYS;
    }
    switch (dcmd & 0xFFu)
    {
    case 1:
    {
        zywatchdog_create create;
        std::memset(&create, 0, sizeof(create));
        if (plat_resmgr_msgread(ctp, &create, sizeof(create), sizeof(plat_io_devctl_t)) !=
            static_cast<long>(sizeof(create)))
        {
            return EINVAL;
        }
        create.name[ZYWATCHDOG_PROBE_NAME_MAX] = '\0';
        if (create.name[0] == '\0' || own->name[0] != '\0')
        {
            return EINVAL;
        }
        std::memcpy(own->name, create.name, sizeof(own->name));
        say(std::string("create ") + own->name + " " + std::to_string(create.period_ns) + " " +
            std::to_string(create.tolerance_ns) + " " + std::to_string(nowUs()));
        return 0;
    }
    case 2:
    {
        if (own->name[0] == '\0')
        {
            return EINVAL;
        }
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (gEagain > 0)
            {
                --gEagain;
                busy = true;
            }
        }
        say(std::string("beat ") + own->name + " " + std::to_string(nowUs()) + (busy ? " eagain" : " ok"));
        return busy ? EAGAIN : 0;
    }
    case 3:
    {
        zywatchdog_client_error error;
        if (plat_resmgr_msgread(ctp, &error, sizeof(error), sizeof(plat_io_devctl_t)) !=
            static_cast<long>(sizeof(error)))
        {
            return EINVAL;
        }
        say("clienterror " + std::to_string(error.pid) + " " + std::to_string(error.tid) + " " +
            std::to_string(error.error));
        return 0;
    }
    default:
        return ENOSYS;
    }
}
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help"))
        {
            std::printf("usage: %s\n", argv[0]);
            return 0;
        }
        std::fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
        return 2;
    }
    plat_dispatch_t* const dpp = plat_dispatch_create();
    if (dpp == nullptr)
    {
        return 1;
    }
    static plat_resmgr_connect_funcs_t connectFuncs;
    static plat_resmgr_io_funcs_t ioFuncs;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &connectFuncs, PLAT_RESMGR_IO_NFUNCS, &ioFuncs);
    ioFuncs.devctl = ioDevctl;
    connectFuncs.open = ioOpen;
    plat_iofunc_attr_init(&gAttr, S_IFDIR | 0755, nullptr, nullptr);
    gOcbFuncs.nfuncs = PLAT_IOFUNC_NFUNCS;
    gOcbFuncs.ocb_calloc = ocbCalloc;
    gOcbFuncs.ocb_free = ocbFree;
    gMount.funcs = &gOcbFuncs;
    gAttr.mount = &gMount;
    plat_resmgr_attr_t attr;
    std::memset(&attr, 0, sizeof(attr));
    attr.nparts_max = 2;
    attr.msg_max_size = 2048;
    if (plat_resmgr_attach(dpp, &attr, "/srv/ZYWATCHDOG2", PLAT_FTYPE_ANY, PLAT_RESMGR_FLAG_DIR, &connectFuncs,
                           &ioFuncs, &gAttr) < 0)
    {
        std::printf("attach %s\n", std::strerror(errno));
        return 1;
    }
    std::thread(
        [dpp]
        {
            plat_dispatch_context_t* const ctp = plat_dispatch_context_alloc(dpp);
            for (;;)
            {
                if (plat_dispatch_block(ctp) != nullptr)
                {
                    plat_dispatch_handler(ctp);
                }
            }
        })
        .detach();
    say("ready");
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "quit")
        {
            break;
        }
        if (word == "eagain")
        {
            int n = 0;
            in >> n;
            {
                std::lock_guard<std::mutex> lock(gMutex);
                gEagain = n;
            }
            say("eagain " + std::to_string(n));
        }
    }
    _exit(0);
}
