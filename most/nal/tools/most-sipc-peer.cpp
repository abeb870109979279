// Test program: one socket IPC, as the MOST service of the other processor.
//   most-sipc-peer client|server [tcp|raw]
// IPC_IP_ADDRESS as for the MOST service ("A.B.C.D[:PORT]"). Prints one line
// per received telegram ("rx tt=.. tag=.. val=.. tgt=XXXX src=XXXX fb=XX
// inst=XX func=XXX op=X h=XXXXXXXX payload=HEX") and "connection pulse";
// sends the telegrams written on stdin, one a line: "TT TAG VAL TGT SRC FB
// INST FUNC OP HANDLE [HEX]" (hex numbers), "repeat N <telegram>" sends N
// copies with handles counting up. Ends on SIGTERM or the end of stdin.
#include <most/test/SipcLoop.hpp>

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace
{

std::mutex gPrint;

void print(std::string const& line)
{
    std::lock_guard<std::mutex> lock(gPrint);
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
}

int usage(int rc)
{
    fprintf(rc == 0 ? stdout : stderr, "usage: most-sipc-peer client|server [tcp|raw]\n");
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return usage(2);
    std::string const mode = argv[1];
    if (mode == "-h" || mode == "--help")
        return usage(0);
    std::string const protocol = argc == 3 ? argv[2] : "tcp";
    if ((mode != "client" && mode != "server") || (protocol != "tcp" && protocol != "raw"))
    {
        fprintf(stderr, "most-sipc-peer: unknown mode or protocol '%s %s'\n", mode.c_str(), protocol.c_str());
        return usage(2);
    }

    // SIGTERM is taken by one thread, so the others never see it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    int wake[2];
    if (pipe(wake) != 0)
        return 1;
    // Its own copies: the thread outlives main's frame.
    int const wakeWrite = wake[1];
    std::thread signals(
        [stopSignals, wakeWrite]
        {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            if (write(wakeWrite, "x", 1) < 0)
                perror("most-sipc-peer");
        });
    signals.detach();

    CZyTraceHelper::getInstance();
    CZyTraceScopeManager::getInstance()->setSilent(false);
    most_test::SipcLoop loop(print);
    loop.open(mode == "client" ? CGSocketIPC::MODE_CLIENT : CGSocketIPC::MODE_SERVER,
              protocol == "raw" ? CGSocketIPC::PROTOCOL_RAW : CGSocketIPC::PROTOCOL_TCP);
    print("ready");

    std::string pending;
    for (;;)
    {
        struct pollfd p[2] = {{0, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents != 0)
            break;
        char buf[4096];
        ssize_t const n = read(0, buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        std::string::size_type eol;
        while ((eol = pending.find('\n')) != std::string::npos)
        {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            unsigned count = 1;
            if (line.compare(0, 7, "repeat ") == 0)
            {
                size_t used = 0;
                count = static_cast<unsigned>(std::stoul(line.substr(7), &used));
                line = line.substr(7 + used);
            }
            for (unsigned i = 0; i < count; ++i)
            {
                DSYSMOSTTypes::MessageType* m = most_test::parseTelegram(line);
                if (m == nullptr)
                {
                    print("bad telegram");
                    break;
                }
                m->handle += i;
                loop.ipc().processMessage(m);
            }
        }
    }
    loop.close();
    print("stopped");
    return 0;
}
