// A client of the test interface in its own process. Commands on stdin:
// "echo TEXT", "big N", "hold", "release", "bump", "subscribe", "transport", "attach", "stop N".
// With --foreign the connection is dispatched from this program's own poll
// loop over the socket transport; --attach-first attaches and removes the
// client before the connection starts.
#include "EchoInterface.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <thread>

namespace
{
CDSIConnection* sConnection = nullptr;
echo::Client* sClient = nullptr;
std::atomic<bool> sForeignStop(false);
std::atomic<int> sForeignCode(0);
bool sForeign = false;

void run(std::function<void()> f)
{
    sConnection->enqueueGenericFunction(new echo::Job(std::move(f)));
}

void stopWith(int code)
{
    if (sForeign)
    {
        sForeignCode = code;
        run([] { sForeignStop = true; });
    }
    else
        sConnection->stop(code);
}

void readCommands()
{
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line.compare(0, 5, "echo ") == 0)
        {
            std::string const text = line.substr(5);
            run(
                [text]
                {
                    if (sClient->echo(CZyString(text.c_str())) < 0)
                        echo::say("not sent");
                });
        }
        else if (line.compare(0, 4, "big ") == 0)
        {
            std::string const text(static_cast<std::size_t>(std::atoi(line.c_str() + 4)), 'x');
            run(
                [text]
                {
                    if (sClient->echo(CZyString(text.c_str())) < 0)
                        echo::say("not sent");
                });
        }
        else if (line == "hold")
            run([] { sClient->request(echo::REQ_HOLD); });
        else if (line == "release")
            run([] { sClient->request(echo::REQ_RELEASE); });
        else if (line == "bump")
            run([] { sClient->request(echo::REQ_BUMP); });
        else if (line == "subscribe")
            run([] { sClient->setNotification(echo::ATTR_COUNTER); });
        else if (line == "attach")
            run(
                []
                {
                    sClient->attachInterface();
                    echo::say("attached");
                });
        else if (line == "party")
            run([] { echo::say("party %u %u", sClient->getClientParty().high, sClient->getClientParty().low); });
        else if (line == "quiet")
            run(
                []
                {
                    sClient->mQuiet = true;
                    echo::say("quiet");
                });
        else if (line == "transport")
            run([] { echo::say("transport %s", sClient->transport()); });
        else if (line == "ping")
            run([] { echo::say("pong"); });
        else if (line.compare(0, 5, "stop ") == 0)
            stopWith(std::atoi(line.c_str() + 5));
    }
    stopWith(0);
}

int foreignLoop(CDSIConnection& connection)
{
    if (!connection.init())
        return -1;
    std::thread(readCommands).detach(); // once the queue is open
    echo::say("ready");
    while (!sForeignStop)
    {
        pollfd p = {connection.getInputQueueFd(), POLLIN, 0};
        if (poll(&p, 1, 200) > 0)
        {
            connection.readInputQueue();
            while (connection.haveDataToDispatch())
                connection.singleDispatch();
        }
    }
    connection.deinit();
    return sForeignCode;
}
} // namespace

int main(int argc, char** argv)
{
    char const* role = "main";
    bool attachFirst = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--foreign") == 0)
            sForeign = true;
        else if (std::strcmp(argv[i], "--attach-first") == 0)
            attachFirst = true;
        else if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--foreign] [--attach-first] [--role NAME]\n", argv[0]);
            return 0;
        }
        else
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    CDSIConnection connection(sForeign);
    echo::Client client(role);
    sConnection = &connection;
    sClient = &client;
    connection.add(client);
    if (attachFirst)
    {
        // An attach before the connection runs, then the client taken off
        // and put on again: it connects once the connection starts.
        client.attachInterface();
        connection.remove(client);
        echo::say("removed");
        connection.add(client);
    }
    int const code = sForeign ? foreignLoop(connection)
                              : connection.start(
                                    []
                                    {
                                        std::thread(readCommands).detach(); // once the queue is open
                                        echo::say("ready");
                                    });
    connection.remove(client);
    echo::say("exit %d", code);
    return code;
}
