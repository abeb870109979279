// Scripted probe of the hardware calls for multi-process tests: runs the
// steps given as arguments in order and prints one line per step.
//
// Steps ("verb" or "verb:arg,arg"):
//   chan                         channel and a side connection to it -> "chan <chid> <coid>"
//   attach:<intr>,<flags>,<kind>[,<code>,<value>]  kind pulse, signal (SIGRTMIN: queued, one per trigger) or intr
//                                -> "attached <id>" | "attach-failed <errno>"
//   pulse                        receive one pulse  -> "pulse <code> <value>" | "recv-failed <errno>"
//   signal                       wait for that signal -> "signal <value>"
//   intrwait[:<ms>]              plat_interrupt_wait -> "woke" | "wait-failed <errno>"
//   armwait:<ms>                 the same, bounded by an armed kernel time-out
//   unmask:<n> | mask:<n>        of this probe's n-th attachment (from 0) -> "unmasked <level>" | "masked <level>"
//   detach:<n>                   -> "detached <rc> <errno>"
//   map:<paddr>,<len>            plat_mmap_device_memory -> "mapped" | "map-failed <errno>"
//   alloc:<size>                 plat_phys_alloc -> "alloc <paddr in hex>" | "alloc-failed <errno>"
//   poke:<offset>,<value>        a 32-bit write into the last mapping -> "poked"
//   peek:<offset>                -> "peek <value in hex>"
//   wait                         one line from stdin -> "go"
#include "ProbeSteps.hpp"

#include <plat/interrupt.h>
#include <plat/neutrino.h>
#include <plat/physmem.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

using probesteps::num;
using probesteps::out;
using probesteps::split;

int main(int argc, char** argv)
{
    if (argc > 1 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))
    {
        printf("usage: %s step...   (see the source for the steps)\n", argv[0]);
        return 0;
    }
    sigset_t rt;
    sigemptyset(&rt);
    sigaddset(&rt, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &rt, nullptr);
    int chid = -1, coid = -1;
    std::vector<int> ids;
    std::vector<int> intrs;
    volatile uint32_t* map = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const std::string step = argv[i];
        const std::string verb = step.substr(0, step.find(':'));
        std::vector<std::string> a;
        if (step.find(':') != std::string::npos)
            a = split(step.substr(step.find(':') + 1), ',');
        if (verb == "chan")
        {
            chid = plat_channel_create(0);
            coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
            out("chan %d %d", chid, coid);
        }
        else if (verb == "attach")
        {
            struct plat_sigevent ev;
            const std::string kind = a.size() > 2 ? a[2] : "pulse";
            if (kind == "signal")
            {
                PLAT_SIGEV_SIGNAL_INIT(&ev, SIGRTMIN);
                ev.sigev_value.sival_ptr = reinterpret_cast<void*>(intptr_t(num(a, 4)));
            }
            else if (kind == "intr")
                PLAT_SIGEV_INTR_INIT(&ev);
            else
                PLAT_SIGEV_PULSE_INIT(&ev, coid, 10, int(num(a, 3)), intptr_t(num(a, 4)));
            const int id = plat_interrupt_attach_event(int(num(a, 0)), &ev, unsigned(num(a, 1)));
            if (id < 0)
                out("attach-failed %d", errno);
            else
            {
                ids.push_back(id);
                intrs.push_back(int(num(a, 0)));
                out("attached %d", id);
            }
        }
        else if (verb == "pulse")
        {
            struct plat_pulse p;
            if (plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) < 0)
                out("recv-failed %d", errno);
            else
                out("pulse %d %lld", p.code, (long long)intptr_t(p.value.sival_ptr));
        }
        else if (verb == "signal")
        {
            siginfo_t si;
            while (sigwaitinfo(&rt, &si) < 0 && errno == EINTR)
            {
            }
            out("signal %lld", (long long)intptr_t(si.si_value.sival_ptr));
        }
        else if (verb == "intrwait" || verb == "armwait")
        {
            uint64_t ns = uint64_t(num(a, 0)) * 1000000ULL;
            int r;
            if (verb == "armwait")
            {
                plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_INTR, nullptr, &ns, nullptr);
                r = plat_interrupt_wait(0, nullptr);
            }
            else
                r = plat_interrupt_wait(0, a.empty() ? nullptr : &ns);
            if (r < 0)
                out("wait-failed %d", errno);
            else
                out("woke");
        }
        else if (verb == "unmask" || verb == "mask" || verb == "detach")
        {
            const size_t n = size_t(num(a, 0));
            const int id = n < ids.size() ? ids[n] : 0;
            const int intr = n < intrs.size() ? intrs[n] : 0;
            if (verb == "detach")
            {
                const int r = plat_interrupt_detach(id);
                out("detached %d %d", r, r < 0 ? errno : 0);
            }
            else if (verb == "mask")
                out("masked %d", plat_interrupt_mask(intr, id));
            else
                out("unmasked %d", plat_interrupt_unmask(intr, id));
        }
        else if (verb == "map")
        {
            void* p = plat_mmap_device_memory(nullptr, size_t(num(a, 1)), PROT_READ | PROT_WRITE | PLAT_PROT_NOCACHE,
                                              MAP_SHARED | PLAT_MAP_PHYS, uint64_t(num(a, 0)));
            if (p == MAP_FAILED)
                out("map-failed %d", errno);
            else
            {
                map = static_cast<volatile uint32_t*>(p);
                out("mapped");
            }
        }
        else if (verb == "alloc")
        {
            uint64_t phys = 0;
            void* p = plat_phys_alloc(size_t(num(a, 0)), &phys);
            if (p == MAP_FAILED)
                out("alloc-failed %d", errno);
            else
            {
                map = static_cast<volatile uint32_t*>(p);
                out("alloc %llx", static_cast<unsigned long long>(phys));
            }
        }
        else if (verb == "poke")
        {
            map[num(a, 0) / 4] = uint32_t(num(a, 1));
            out("poked");
        }
        else if (verb == "peek")
            out("peek %x", unsigned(map[num(a, 0) / 4]));
        else if (verb == "wait")
        {
            char line[256];
            if (!fgets(line, sizeof line, stdin))
                return 1;
            out("go");
        }
        else
        {
            fprintf(stderr, "hwprobe: unknown step '%s'\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
