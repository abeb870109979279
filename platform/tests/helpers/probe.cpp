// Scripted probe for multi-process tests: runs the steps given as arguments
// in order and prints one line per step on stdout.
//
// Steps ("verb" or "verb:arg,arg"):
//   chan[:flags]            create a channel             -> "chid <chid>"
//   recv                    receive a message or pulse   -> "msg <rcvid> <len> <pid> <nd> <scoid> <coid> <text>"
//                                                           | "pulse <code> <value> <scoid>" | "recv-failed <errno>"
//   reply:<status>[,<text>] reply to the last message    -> "replied <rc> <errno>"
//   error:<errno>           error-reply the last message -> "replied <rc> <errno>"
//   replyfd:<status>,<path> reply and pass an fd of path opened for reading -> "replied <rc> <errno>"
//   event:<coid>,<code>,<value>  deliver a pulse event to the last sender -> "delivered <rc> <errno>"
//   sigevent:<signo>        deliver a signal event to the last sender -> "delivered <rc> <errno>"
//   connect:<nd>,<pid>,<chid>                            -> "coid <coid>" | "connect-failed <errno>"
//   send:<text>[,<ms>]      send on the last coid        -> "reply <status> <text>" | "send-failed <errno>"
//   timed:<states>,<ms>,<text>  send with a kernel time-out on those states -> as send
//   big:<bytes>,<text>      send a message of that size starting with text -> as send
//   prio:<priority>         set the calling thread's priority -> "prio <rc>"
//   pulse:<code>,<value>    pulse on the last coid       -> "pulsed <rc> <errno>"
//   detach                  detach the last coid         -> "detached <rc>"
//   serve:<n>               echo n messages back, status = length -> "served <n>"
//   spins                   this thread's waits that spun and that were held
//                           back by the waker's CPU -> "spins <spun> <held>"
//   stress:<n>,<tag>[,<threads>]  each thread sends n numbered messages and checks
//                           each reply -> "stress-ok <n*threads>" | "stress-bad <i> <errno>"
//   wait                    read one line from stdin     -> "go"
//   sleep:<ms>              pause
//   die                     end at once by SIGKILL
//   nd:<node>               print the node descriptor of a node name -> "nd <nd>"
//   aps-join:<id>           join the calling thread to a partition -> "aps-joined <rc> <errno> <tid>"
//   period[:<ns>]           query (or set) the node's clock period -> "period <rc> <old ns>"
#include "ProbeSteps.hpp"

#include <plat/neutrino.h>
#include <plat/sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int plat__msg_reply_fd(int rcvid, long status, const void* msg, size_t size, int fd);
extern "C" void plat__spin_counts(uint64_t* spun, uint64_t* held);

namespace
{

using probesteps::num;
using probesteps::out;
using probesteps::split;

// Sends on coid and prints the reply's status and text.
void send_and_print(int coid, const char* msg, size_t n)
{
    char rb[4096];
    long r = plat_msg_send(coid, msg, n, rb, sizeof rb - 1);
    if (r < 0)
        out("send-failed %d", errno);
    else
    {
        rb[std::min<long>(r, sizeof rb - 1)] = 0;
        out("reply %ld %s", r, rb);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))
    {
        printf("usage: %s step...   (see the source for the steps)\n", argv[0]);
        return 0;
    }
    int chid = -1, coid = -1, rcvid = -1;
    static char buf[2 * 1024 * 1024];
    for (int i = 1; i < argc; ++i)
    {
        std::string step = argv[i];
        std::string verb = step.substr(0, step.find(':'));
        std::vector<std::string> a;
        if (step.find(':') != std::string::npos)
            a = split(step.substr(step.find(':') + 1), ',');
        if (verb == "chan")
        {
            chid = plat_channel_create(unsigned(num(a, 0)));
            out("chid %d", chid);
        }
        else if (verb == "recv")
        {
            struct plat_msg_info info;
            int r = plat_msg_receive(chid, buf, sizeof buf - 1, &info);
            if (r < 0)
                out("recv-failed %d", errno);
            else if (r == 0)
            {
                auto* p = reinterpret_cast<plat_pulse*>(buf);
                out("pulse %d %ld %d", p->code, long(intptr_t(p->value.sival_ptr)), p->scoid);
            }
            else
            {
                rcvid = r;
                buf[info.msglen] = 0;
                out("msg %d %d %d %u %d %d %s", r, info.srcmsglen, int(info.pid), info.nd, info.scoid, info.coid, buf);
            }
        }
        else if (verb == "reply" || verb == "error")
        {
            int r;
            if (verb == "error")
                r = plat_msg_error(rcvid, int(num(a, 0)));
            else
            {
                std::string t = a.size() > 1 ? a[1] : "";
                r = plat_msg_reply(rcvid, num(a, 0), t.data(), t.size());
            }
            out("replied %d %d", r, r < 0 ? errno : 0);
        }
        else if (verb == "replyfd")
        {
            int fd = open(a.size() > 1 ? a[1].c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
            int r = plat__msg_reply_fd(rcvid, num(a, 0), nullptr, 0, fd);
            out("replied %d %d", r, r < 0 ? errno : 0);
            close(fd);
        }
        else if (verb == "event" || verb == "sigevent")
        {
            struct plat_sigevent ev;
            if (verb == "event")
                PLAT_SIGEV_PULSE_INIT(&ev, int(num(a, 0)), 10, int(num(a, 1)), num(a, 2));
            else
                PLAT_SIGEV_SIGNAL_INIT(&ev, int(num(a, 0)));
            int r = plat_msg_deliver_event(rcvid, &ev);
            out("delivered %d %d", r, r < 0 ? errno : 0);
        }
        else if (verb == "connect")
        {
            coid = plat_connect_attach(uint32_t(num(a, 0)), pid_t(num(a, 1)), int(num(a, 2)), PLAT_NTO_SIDE_CHANNEL, 0);
            if (coid < 0)
                out("connect-failed %d", errno);
            else
                out("coid %d", coid);
        }
        else if (verb == "send" || verb == "timed")
        {
            std::string t;
            if (verb == "timed")
            {
                t = a.size() > 2 ? a[2] : "";
                uint64_t ns = uint64_t(num(a, 1)) * 1000000ULL;
                plat_timer_timeout(CLOCK_MONOTONIC, unsigned(num(a, 0)), nullptr, &ns, nullptr);
            }
            else
                t = a.empty() ? "" : a[0];
            send_and_print(coid, t.data(), t.size());
        }
        else if (verb == "big")
        {
            std::vector<char> m(size_t(std::max<long>(num(a, 0), 0)), '.');
            std::string t = a.size() > 1 ? a[1] : "";
            memcpy(m.data(), t.data(), std::min(t.size(), m.size()));
            send_and_print(coid, m.data(), m.size());
        }
        else if (verb == "prio")
            out("prio %d", plat_thread_set_priority(0, int(num(a, 0))));
        else if (verb == "pulse")
        {
            int r = plat_msg_send_pulse(coid, 10, int(num(a, 0)), intptr_t(num(a, 1)));
            out("pulsed %d %d", r, r < 0 ? errno : 0);
        }
        else if (verb == "detach")
            out("detached %d", plat_connect_detach(coid));
        else if (verb == "serve")
        {
            long n = num(a, 0), done = 0;
            while (done < n)
            {
                struct plat_msg_info info;
                int r = plat_msg_receive(chid, buf, sizeof buf, &info);
                if (r < 0)
                    break;
                if (r == 0)
                    continue;
                plat_msg_reply(r, info.msglen, buf, size_t(info.msglen));
                ++done;
            }
            out("served %ld", done);
        }
        else if (verb == "spins")
        {
            uint64_t spun = 0, held = 0;
            plat__spin_counts(&spun, &held);
            out("spins %llu %llu", (unsigned long long)spun, (unsigned long long)held);
        }
        else if (verb == "stress")
        {
            long n = num(a, 0);
            std::string tag = a.size() > 1 ? a[1] : "x";
            long threads = num(a, 2, 1);
            std::atomic<long> bad{-1};
            std::atomic<int> err{0};
            std::vector<std::thread> ts;
            for (long t = 0; t < threads; ++t)
                ts.emplace_back(
                    [&, t]
                    {
                        for (long k = 0; k < n && bad < 0; ++k)
                        {
                            std::string m = tag + "." + std::to_string(t) + ":" + std::to_string(k);
                            char rb[256];
                            long r = plat_msg_send(coid, m.data(), m.size(), rb, sizeof rb);
                            if (r != long(m.size()) || memcmp(rb, m.data(), m.size()) != 0)
                            {
                                err = errno;
                                bad = k;
                            }
                        }
                    });
            for (auto& t : ts)
                t.join();
            if (bad < 0)
                out("stress-ok %ld", n * threads);
            else
                out("stress-bad %ld %d", bad.load(), err.load());
        }
        else if (verb == "wait")
        {
            char line[256];
            if (!fgets(line, sizeof line, stdin))
                return 2;
            out("go");
        }
        else if (verb == "sleep")
            usleep(useconds_t(num(a, 0) * 1000));
        else if (verb == "die")
            raise(SIGKILL);
        else if (verb == "nd")
            out("nd %d", plat_netmgr_strtond(a.empty() ? "" : a[0].c_str(), nullptr));
        else if (verb == "aps-join")
        {
            plat_aps_join_parms j{int(num(a, 0)), 0, 0};
            int r = plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j);
            out("aps-joined %d %d %ld", r, r < 0 ? errno : 0, long(syscall(SYS_gettid)));
        }
        else if (verb == "period")
        {
            plat_clockperiod n{uint32_t(num(a, 0)), 0}, o{0, 0};
            int r = plat_clock_period(CLOCK_MONOTONIC, a.empty() ? nullptr : &n, &o);
            out("period %d %u", r, o.nsec);
        }
        else
        {
            fprintf(stderr, "probe: unknown step '%s'\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
