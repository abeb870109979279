// Host of callback libraries: runs the start-up and loop points, the timed
// loading and the main thread's signal loop until "quit" on stdin.
// Prints "start <ms>", "loop", "mapped <part>" for each "--mapped=<part>"
// found in its memory map after the loop point, and "end".
#include <runtime/ZyApplicationManager.hpp>
#include <runtime/ZyProcess.hpp>
#include <runtime/ZyProcessAdmin.hpp>
#include <runtime/ZyTimerServer.hpp>

#include <sys/prctl.h>
#include <time.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    CZyProcess::setUp();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("start %lld\n", static_cast<long long>(ts.tv_sec) * 1000LL + ts.tv_nsec / 1000000);
    std::fflush(stdout);
    CZyApplicationManager& manager = CZyApplicationManager::getInstance();
    manager.invokeCallback(CZyApplicationManager::ON_STARTUP);
    ZyTimer::SZyTimerServer* const server = ZyTimer::createTimerServer(8);
    manager.setTimerServer(*server);
    manager.invokeCallback(CZyApplicationManager::ON_LOOP);
    std::string maps;
    {
        std::ifstream in("/proc/self/maps");
        maps.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strncmp(argv[i], "--mapped=", 9) && maps.find(argv[i] + 9) != std::string::npos)
        {
            std::printf("mapped %s\n", argv[i] + 9);
        }
    }
    std::printf("loop\n");
    std::fflush(stdout);
    CZyProcessAdmin admin(nullptr, 0, argc, argv);
    // Held from here: the reader gets it only once the loop waits.
    admin.lock();
    std::thread reader(
        [&admin]
        {
            std::string line;
            while (std::getline(std::cin, line) && line != "quit")
            {
            }
            admin.lock();
            admin.unblock();
            admin.unlock();
        });
    int const result = admin.waitForAnyProcess(nullptr);
    admin.unlock();
    reader.join();
    ZyTimer::destroyTimerServer(server);
    std::printf("end %d\n", result);
    std::fflush(stdout);
    return 0;
}
