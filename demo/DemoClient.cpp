// The demo client: attaches to demo.Ping and sends a request every second
// (--interval MS), printing each answer with its round-trip time.
#include "DemoPing.hpp"

#include <svclink/DSIClient.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

namespace
{
class CDemoClient : public CDSIClient
{
public:
    CDemoClient() : CDSIClient(demo::sInterface, demo::sRole, 1, 0) {}

    void componentConnected() override
    {
        demo::say("attached to %s.%s as client <%u.%u>", demo::sRole, demo::sInterface, mClientParty.high,
                  mClientParty.low);
    }
    void componentDisconnected() override
    {
        demo::say("server gone");
        std::lock_guard<std::mutex> g(mLock);
        mSent.clear();
    }
    void processResponse(CDSIIStream& in) override
    {
        std::uint32_t sequence = 0;
        in.read(sequence);
        auto const now = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> g(mLock);
        auto const sent = mSent.find(sequence);
        if (in.getError() != 0 || in.getUpdateId() != demo::RSP_PING || sent == mSent.end())
        {
            g.unlock();
            demo::say("unexpected response 0x%08X", in.getUpdateId());
            return;
        }
        double const ms = std::chrono::duration<double, std::milli>(now - sent->second).count();
        mSent.erase(sent);
        g.unlock();
        demo::say("request %u answered in %.2f ms", sequence, ms);
    }

    // In the connection's thread.
    void ping()
    {
        if (!mConnected)
        {
            return;
        }
        ++mSequence;
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, demo::REQ_PING, mClientParty,
                      mServerParty, 0u);
        s.write(mSequence);
        {
            std::lock_guard<std::mutex> g(mLock);
            mSent[mSequence] = std::chrono::steady_clock::now();
        }
        if (sendRequest(DSI::REQUEST, demo::REQ_PING, &s) < 0)
        {
            std::lock_guard<std::mutex> g(mLock);
            mSent.erase(mSequence);
            demo::say("request %u not sent", mSequence);
        }
    }

private:
    std::uint32_t mSequence = 0;
    std::mutex mLock;
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> mSent;
};

CDSIConnection* sConnection = nullptr;
CDemoClient* sClient = nullptr;
int sIntervalMs = 1000;
std::mutex sTickLock;
std::condition_variable sTickWake;
bool sStopped = false;
std::thread sTicker;

// Queues a request every interval until the connection ends.
void tick()
{
    std::unique_lock<std::mutex> lock(sTickLock);
    while (!sTickWake.wait_for(lock, std::chrono::milliseconds(sIntervalMs), [] { return sStopped; }))
    {
        sConnection->enqueueGenericFunction(new demo::Job([] { sClient->ping(); }));
    }
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--interval") == 0 && i + 1 < argc &&
            (sIntervalMs = static_cast<int>(std::strtol(argv[i + 1], &end, 10))) > 0 && *end == 0)
        {
            ++i;
            continue;
        }
        bool const help = std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: %s [--interval MS]\nSends a demo.Ping request every MS (1000) milliseconds.\n", argv[0]);
        return help ? 0 : 2;
    }
    CDSIConnection connection;
    demo::stopOnSignal(connection);
    CDemoClient client;
    sConnection = &connection;
    sClient = &client;
    connection.add(client);
    // The ticker starts once the connection's queue takes jobs.
    int const code = connection.start(
        []
        {
            sTicker = std::thread(tick);
            demo::say("ready %d", static_cast<int>(getpid()));
        });
    {
        std::lock_guard<std::mutex> lock(sTickLock);
        sStopped = true;
    }
    sTickWake.notify_all();
    if (sTicker.joinable())
    {
        sTicker.join();
    }
    connection.remove(client);
    demo::say("stopped");
    return code;
}
