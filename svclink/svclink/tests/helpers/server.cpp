// A server of the test interface in its own process. Commands on stdin:
// "bump" (notify from the server side), "clients" (how many are connected),
// "stop N" (end with exit code N), "restart" (de-initialise the connection
// and start it again).
#include "EchoInterface.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace
{
CDSIConnection* sConnection = nullptr;
echo::Server* sServer = nullptr;
std::atomic<bool> sRestart(false);

void readCommands();

// Commands are read once the connection can take them.
void started()
{
    static bool reading = false;
    if (!reading)
        std::thread(readCommands).detach();
    reading = true;
    echo::say("ready");
}

void readCommands()
{
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "bump")
            sConnection->enqueueGenericFunction(new echo::Job([] { sServer->bump(); }));
        else if (line == "clients")
            sConnection->enqueueGenericFunction(
                new echo::Job([] { echo::say("clients %d", sServer->getClientConnectionCount()); }));
        else if (line.compare(0, 5, "stop ") == 0)
            sConnection->stop(std::atoi(line.c_str() + 5));
        else if (line == "restart")
        {
            sRestart = true;
            sConnection->stop(0);
        }
    }
    sConnection->stop(0);
}
} // namespace

int main(int argc, char** argv)
{
    bool busy = false;
    bool ipc = false;
    bool tcp = false;
    bool verbose = false;
    char const* role = "main";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--busy") == 0)
            busy = true;
        else if (std::strcmp(argv[i], "--ipc") == 0)
            ipc = true;
        else if (std::strcmp(argv[i], "--tcp") == 0)
            tcp = true;
        else if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--busy] [--ipc] [--tcp] [--verbose] [--role NAME]\n", argv[0]);
            return 0;
        }
        else
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    CDSIConnection connection;
    echo::Server server(role, busy, ipc, tcp);
    server.mVerbose = verbose;
    sConnection = &connection;
    sServer = &server;
    connection.add(server);
    int code = connection.start(started);
    while (sRestart.exchange(false))
        code = connection.start(started);
    connection.remove(server);
    echo::say("exit %d", code);
    return code;
}
