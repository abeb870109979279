// The heartbeat of a process: fw_app_heart <interval s> <delay s> <name>
// A name "@<n>" is filled up so that the probe name has n characters.
// Prints "setup <1|0> <us>" and "second <1|0>" (a second set-up), then
// beats until "quit" on stdin, tears down and prints "down".
#include <model/ZyHeartBeater.hpp>

#include <runtime/ZyTimerServer.hpp>

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s <interval s> <delay s> <name>\n", argv[0]);
        return 2;
    }
    std::string name = argv[3];
    if (name[0] == '@')
    {
        std::string const prefix = std::to_string(getpid()) + "_0_";
        name = std::string(static_cast<std::size_t>(std::atoi(argv[3] + 1)) - prefix.size(), 'n');
    }
    ZyTimer::SZyTimerServer* const server = ZyTimer::createTimerServer(8);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    bool const up = CZyHeartBeater::setUp(*server, static_cast<int>(getpid()), name.c_str(),
                                          static_cast<unsigned int>(std::atoi(argv[1])),
                                          static_cast<unsigned int>(std::atoi(argv[2])));
    std::printf("setup %d %lld\n", up ? 1 : 0, static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000);
    std::printf("second %d\n", CZyHeartBeater::setUp(*server, static_cast<int>(getpid()), name.c_str(), 1, 0) ? 1 : 0);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
    }
    CZyHeartBeater::tearDown(*server);
    ZyTimer::destroyTimerServer(server);
    std::printf("down\n");
    std::fflush(stdout);
    return 0;
}
