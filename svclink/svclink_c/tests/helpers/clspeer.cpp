// Test peer built on the class library: a server or a client of "Test.Echo"
// 1.0 with the same requests, attribute and output lines as svclink_c_peer,
// so that either side can face a plain-C peer.
//
// usage: svclink_c_clspeer server|client
// stdin: "send TEXT", "big N", "set N", "count" (the server's connections),
// "quit".
#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIServer.hpp>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace
{
const unsigned REQ_ECHO = 1u;
const unsigned RSP_ECHO = 0x80000001u;
const unsigned ATTR_VALUE = 0xC0000001u;

void say(char const* format, ...) __attribute__((format(printf, 1, 2)));
void say(char const* format, ...)
{
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Server : public CDSIServer
{
public:
    Server() : CDSIServer("Echo", "Test", 1, 0, false, false, false) {}

    void processRequest(CDSIIStream& in) override
    {
        if (in.getUpdateId() != REQ_ECHO)
            return;
        CZyString text;
        in.read(text);
        say("request %u %u %u", in.getUpdateId(), text.getByteLength() + 1u, text.getByteLength());
        TZyVector<OutputStreamInfo> to;
        if (getOutputStreamInfo(RSP_ECHO, to))
        {
            for (std::size_t i = 0; i < to.size(); ++i)
            {
                OutputStreamInfo const& o = to[i];
                o.mutex->lock();
                CDSIOStream s(o.channel, o.socket, o.ipcFd, DSI::RESULT_OK, DSI::DataResponse, RSP_ECHO, o.requestId,
                              o.clientParty, o.serverParty);
                s.write(text);
                s.send(-1);
                o.mutex->unlock();
            }
        }
        mPending = false;
    }
    void set(int v)
    {
        mValue = v;
        sendNotification(ATTR_VALUE);
        say("set %d", v);
    }
    DSI::DataStateType getAttributeState(unsigned) override { return DSI::DATA_STATE_VALID; }
    void setAttributeState(unsigned, DSI::DataStateType) override {}
    void writeAttribute(unsigned, CDSIOStream& s, DSI::UpdateType, short, short) override
    {
        s.write(static_cast<std::int32_t>(mValue));
    }
    unsigned getResponse(unsigned request) override { return request == REQ_ECHO ? RSP_ECHO : DSI::UPDATE_ID_NONE; }
    bool getResponseState(unsigned) override { return mPending; }
    void setResponseState(unsigned, bool pending) override { mPending = pending; }

private:
    int mValue = 0;
    bool mPending = false;
};

class Client : public CDSIClient
{
public:
    Client() : CDSIClient("Echo", "Test", 1, 0) {}
    void componentConnected() override
    {
        say("connected");
        setNotification(ATTR_VALUE);
    }
    void componentDisconnected() override { say("disconnected"); }
    void processResponse(CDSIIStream& in) override
    {
        if (in.getUpdateId() == ATTR_VALUE)
        {
            std::int32_t v = 0;
            in.read(v);
            say("attr %d", v);
            return;
        }
        CZyString text;
        in.read(text);
        std::string const t(text.getBuffer() ? text.getBuffer() : "");
        bool pattern = true;
        for (std::size_t i = 0; i < t.size(); ++i)
            pattern = pattern && t[i] == static_cast<char>('a' + i % 26);
        if (t.size() > 64)
            say("response 0x%08X %u %zu %s", in.getUpdateId(), in.getRequestId(), t.size(),
                pattern ? "pattern" : "corrupt");
        else
            say("response 0x%08X %u %s", in.getUpdateId(), in.getRequestId(), t.c_str());
    }
    void send(std::string const& text)
    {
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, REQ_ECHO, mClientParty, mServerParty,
                      7u);
        s.write(CZyString(text.c_str()));
        if (sendRequest(DSI::REQUEST, REQ_ECHO, &s) < 0)
            say("send failed");
    }
};

class Job : public CDSIGenericFunction
{
public:
    explicit Job(std::function<void()> f) : mF(std::move(f)) {}
    void operator()() override { mF(); }

private:
    std::function<void()> mF;
};

CDSIConnection* sConnection = nullptr;
Server* sServer = nullptr;
Client* sClient = nullptr;
std::atomic<bool> sInputDone(false);

void run(std::function<void()> f)
{
    sConnection->enqueueGenericFunction(new Job(std::move(f)));
}

void readCommands()
{
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line.compare(0, 5, "send ") == 0 && sClient)
        {
            std::string const text = line.substr(5);
            run([text] { sClient->send(text); });
        }
        else if (line.compare(0, 4, "big ") == 0 && sClient)
        {
            std::string text(static_cast<std::size_t>(std::atoi(line.c_str() + 4)), ' ');
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<char>('a' + i % 26);
            run([text] { sClient->send(text); });
        }
        else if (line.compare(0, 4, "set ") == 0 && sServer)
        {
            int const v = std::atoi(line.c_str() + 4);
            run([v] { sServer->set(v); });
        }
        else if (line == "count" && sServer)
            run([] { say("count connections=%d", sServer->getClientConnectionCount()); });
        else if (line == "quit")
            break;
    }
    sConnection->stop(sServer ? 45 : 46);
    sInputDone = true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "server") != 0 && std::strcmp(argv[1], "client") != 0))
    {
        std::fprintf(stderr, "usage: svclink_c_clspeer server|client\n");
        return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) ? 0 : 2;
    }
    CDSIConnection connection;
    sConnection = &connection;
    Server server;
    Client client;
    if (std::strcmp(argv[1], "server") == 0)
    {
        sServer = &server;
        connection.add(server);
    }
    else
    {
        sClient = &client;
        connection.add(client);
    }
    std::thread input(readCommands);
    int const code = connection.start([] { say("ready"); });
    if (sServer)
        connection.remove(server);
    else
        connection.remove(client);
    // the input thread may still be inside the library after its stop
    // request: the process must not end under it
    for (int i = 0; i < 200 && !sInputDone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (sInputDone)
        input.join();
    else
        input.detach();
    say("exit %d", code);
    return 0;
}
