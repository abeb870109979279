// Test helper: a process whose counts are read through DSIStatistics.
//   statpeer server [--mcpath=<dir>] [--dsitp=<file>]
//                          serves "p.Ping" and its statistics service, prints "ready <pid>"
//   statpeer client <pid>  pings p.Ping twice, then reads, resets and reads again
//                          the counts of process <pid> through stat_<pid>
#include <interfaces/DSIStatisticsOrvexClientBase.hpp>

#include <svclink/DSIConnection.hpp>
#include <svclink/DSIServer.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace
{
// The response id is the request id with the top bit set. PingServer::getResponse() maps the first
// to the second, and PingClient recognises its answers by the second.
unsigned const REQ_PING = 0u;
unsigned const RSP_PING = 0x80000000u;

// Set in main before the connection starts, because next() and stopOnEof() stop the connection
// through it.
CDSIConnection* sConnection = nullptr;

void say(char const* format, ...) __attribute__((format(printf, 1, 2)));
void say(char const* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    // A piped stdout is block-buffered, so without the flush a parent process waiting for a line
    // such as "ready" would not see it in time.
    std::fflush(stdout);
}

// Answers a ping with its u32 written twice, so a request carries 4 bytes of payload and a
// response 8.
class PingServer : public CDSIServer
{
public:
    PingServer() : CDSIServer("Ping", "p", 2, 1) {}
    void processRequest(CDSIIStream& in) override
    {
        std::uint32_t value = 0;
        in.read(value);
        // The error is checked after the read, so a request too short for the u32 is dropped
        // without an answer, as is one with another id.
        if (in.getError() != 0 || in.getUpdateId() != REQ_PING)
            return;
        TZyVector<OutputStreamInfo> to;
        if (!getOutputStreamInfo(RSP_PING, to))
            return;
        for (std::size_t i = 0; i < to.size(); ++i)
        {
            OutputStreamInfo const& o = to[i];
            // Held from before the stream is built until after the send, so that the whole
            // response goes out under the target's lock.
            o.mutex->lock();
            CDSIOStream s(o.channel, o.socket, o.ipcFd, DSI::RESULT_OK, DSI::DataResponse, RSP_PING, o.requestId,
                          o.clientParty, o.serverParty);
            s.write(value);
            s.write(value);
            s.send(-1);
            o.mutex->unlock();
        }
    }
    DSI::DataStateType getAttributeState(unsigned) override { return DSI::DATA_STATE_VALID; }
    void setAttributeState(unsigned, DSI::DataStateType) override {}
    void writeAttribute(unsigned, CDSIOStream&, DSI::UpdateType, short, short) override {}
    unsigned getResponse(unsigned request) override { return request == REQ_PING ? RSP_PING : 0xFFFFFFFFu; }
    bool getResponseState(unsigned) override { return false; }
    void setResponseState(unsigned, bool) override {}
};

// Declared here because the handlers of both clients call it, while its body needs both classes
// complete.
void next();

class PingClient : public CDSIClient
{
public:
    PingClient() : CDSIClient("Ping", "p", 2, 1) {}
    void componentConnected() override
    {
        // Set before next(), which does nothing until both clients are up.
        mUp = true;
        next();
    }
    void componentDisconnected() override { mUp = false; }
    void processResponse(CDSIIStream& in) override
    {
        if (in.getUpdateId() == RSP_PING)
        {
            ++mAnswers;
            next();
        }
    }
    void ping()
    {
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, REQ_PING, mClientParty, mServerParty,
                      0u);
        s.write(static_cast<std::uint32_t>(7u));
        sendRequest(DSI::REQUEST, REQ_PING, &s);
    }
    bool mUp = false;
    int mAnswers = 0;
};

// Prints what the statistics service answers and drives the script. Each handler updates its flag
// or counter first and calls next() last, since next() decides by those values.
class StatClient : public CDSIStatisticsOrvexClientBase
{
public:
    explicit StatClient(char const* role) : CDSIStatisticsOrvexClientBase(role) {}
    void componentConnected(int const&) override
    {
        mUp = true;
        next();
    }
    void componentDisconnected(int const&) override { mUp = false; }
    void responseGetStatistics(DSIStatistics::TimeFrame const& frame,
                               DSIStatistics::ServiceList const& services) override
    {
        for (std::size_t i = 0; i < services.size(); ++i)
        {
            DSIStatistics::ServiceEntry const& s = services[i];
            for (std::size_t k = 0; k < s.interfaceEntry.size(); ++k)
            {
                say("entry %s %u.%u 0x%X %u %u", s.interfaceInformation.name.getBuffer(), s.interfaceInformation.major,
                    s.interfaceInformation.minor, s.interfaceEntry[k].first, s.interfaceEntry[k].second.count,
                    s.interfaceEntry[k].second.bytes);
            }
        }
        // Comes after the entries and so closes one reading, even one with no entries. The last
        // figure is 1 when the time frame does not end before it starts.
        say("stats %llu %d", static_cast<unsigned long long>(frame.start), frame.end >= frame.start ? 1 : 0);
        ++mAnswers;
        next();
    }
    void responseReset() override
    {
        say("reset");
        mReset = true;
        next();
    }
    bool mUp = false;
    int mAnswers = 0;
    bool mReset = false;
};

PingClient* sPing = nullptr;
StatClient* sStat = nullptr;
int sStep = 0;

// Runs in the sender thread after each event of the script.
void next()
{
    // The clients may connect in either order: the first connection returns here, the second
    // starts step 0.
    if (sPing == nullptr || sStat == nullptr || !sPing->mUp || !sStat->mUp)
        return;
    // A step moves on only when its awaited count or flag is reached, so an extra call changes
    // nothing. After the first ping's answer mAnswers is 1 and step 1 stays; the second makes it 2
    // and requests the statistics.
    switch (sStep)
    {
    case 0:
        sStep = 1;
        sPing->ping();
        sPing->ping();
        break;
    case 1:
        if (sPing->mAnswers == 2)
        {
            sStep = 2;
            sStat->getProxy().requestGetStatistics("*");
        }
        break;
    case 2:
        if (sStat->mAnswers == 1)
        {
            sStep = 3;
            sStat->getProxy().requestReset();
        }
        break;
    case 3:
        if (sStat->mReset)
        {
            sStep = 4;
            sStat->getProxy().requestGetStatistics("p.*");
        }
        break;
    case 4:
        // The counter runs over the whole script: the reading before the reset made it 1, the one
        // after it makes it 2.
        if (sStat->mAnswers == 2)
        {
            sStep = 5;
            say("done");
            sConnection->stop(0);
        }
        break;
    default:
        break;
    }
}

void started()
{
    say("ready %d", static_cast<int>(getpid()));
}

// Discards its input and waits for end of file, so the server runs until its starter closes the
// pipe.
void stopOnEof()
{
    std::string line;
    while (std::getline(std::cin, line))
    {
    }
    sConnection->stop(0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        std::printf("usage: %s server | client <pid>\n", argv[0]);
        return 0;
    }
    // "--mcpath=<dir>" names the console device's directory; other "--"
    // options are for the libraries (for example "--dsitp=<file>").
    int args = argc;
    // args becomes the index of the first "--" option, which equals the count of words before it.
    // "statpeer client 42 --dsitp=f" has argc 4 and args 3. The loop runs on to the end, so a
    // later "--mcpath=" is still found.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--mcpath=", 9) == 0)
            setenv("MULTICORE_PATH", argv[i] + 9, 1);
        if (std::strncmp(argv[i], "--", 2) == 0 && args == argc)
            args = i;
    }
    CDSIConnection connection;
    sConnection = &connection;
    if (args == 2 && std::strcmp(argv[1], "server") == 0)
    {
        // The statistics service comes from the connection itself: the test
        // starts this process with statistics forced on.
        PingServer ping;
        connection.add(ping);
        std::thread(stopOnEof).detach();
        int const code = connection.start(started);
        connection.remove(ping);
        return code;
    }
    if (args == 3 && std::strcmp(argv[1], "client") == 0)
    {
        // For process 42 the role is "stat_42"; the number is the one that process printed after
        // "ready".
        std::string const role = std::string("stat_") + argv[2];
        PingClient ping;
        StatClient stats(role.c_str());
        // Both pointers are set before start(), because the connection handlers call next(), which
        // returns early while either is null.
        sPing = &ping;
        sStat = &stats;
        connection.add(ping);
        connection.add(stats.getProxy());
        int const code = connection.start(started);
        connection.remove(stats.getProxy());
        connection.remove(ping);
        return code;
    }
    std::fprintf(stderr, "%s: expected \"server\" or \"client <pid>\"\n", argv[0]);
    return 2;
}
