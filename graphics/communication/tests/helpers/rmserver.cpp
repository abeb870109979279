// A message-device server for the tests: communication_rmserver <name> [multi].
// Prints "ready" once the device is served (a receive thread, or the pool
// with "multi"), then answers commands on stdin:
//   read              the next message: "msg <id> <bytes> <state> <text>"
//   write <id> <text> "wrote <result>"
//   conns             "conns <id>..." of the open connections
//   inuse             "inuse <messages of the pool in use>"
//   stop              stops the device: "stopped"
#include <communication/ResourceManager.hpp>

#include <cstdlib>
#include <sys/prctl.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

using communication::ResourceManager;

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "multi") != 0))
    {
        std::cerr << "usage: communication_rmserver <name> [multi]" << std::endl;
        return 2;
    }
    auto manager = ResourceManager::create(argv[1]);
    const bool started = argc == 3 ? manager->startMultiThreaded() : manager->start();
    std::cout << (started ? "ready" : "failed") << std::endl;
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "read")
        {
            char buffer[4096];
            uint64_t id = 0;
            ResourceManager::IoState state = ResourceManager::RSMGR_OK;
            const int n = manager->read(id, buffer, sizeof buffer, state);
            std::cout << "msg " << id << " " << n << " " << state << " "
                      << std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0) << std::endl;
        }
        else if (line.rfind("write ", 0) == 0)
        {
            char* text = nullptr;
            const uint64_t id = strtoull(line.c_str() + 6, &text, 10);
            const char* data = *text ? text + 1 : "";
            std::cout << "wrote " << manager->write(id, data, static_cast<uint32_t>(strlen(data))) << std::endl;
        }
        else if (line == "conns")
        {
            std::string ids;
            // Ids are handed out in order from 1 in this process.
            for (uint64_t id = 1, seen = 0; seen < manager->connectionCount() && id < 100000; ++id)
            {
                if (manager->isOpen(id))
                {
                    ids += " " + std::to_string(id);
                    ++seen;
                }
            }
            std::cout << "conns" << ids << std::endl;
        }
        else if (line == "inuse")
        {
            std::cout << "inuse " << manager->messagesInUse() << std::endl;
        }
        else if (line == "stop")
        {
            manager->stop();
            std::cout << "stopped" << std::endl;
        }
    }
    return 0;
}
