#ifndef TRANSPORT_TESTS_RUNNINGRECEIVER_HPP
#define TRANSPORT_TESTS_RUNNINGRECEIVER_HPP

// A transport receiver of type R constructed and run in a thread of its own,
// as its framework thread does; the environment is the one at the start.
// Beside it what the receivers' tests share: their traces on, the system
// log read from a mark, a placeholder export.
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIReceiverThread.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace transport_test
{
// How a receiver is built: the TCP and IPC receivers from the thread table,
// the registry and the configuration.
template <class R> struct TReceiverBuild
{
    static std::unique_ptr<R> make(ZySystemConfig::SZyThreadConfig const& threads, CZyComponentRegistry const& registry,
                                   ZyApplication::SZyDSIConfig const& config)
    {
        return std::unique_ptr<R>(new R(threads, registry, nullptr, config));
    }
};

// The channel receiver on the channels the communication data holds.
template <> struct TReceiverBuild<CZyDSIReceiverThread>
{
    static std::unique_ptr<CZyDSIReceiverThread> make(ZySystemConfig::SZyThreadConfig const& threads,
                                                      CZyComponentRegistry const& registry,
                                                      ZyApplication::SZyDSIConfig const& config)
    {
        return std::unique_ptr<CZyDSIReceiverThread>(
            new CZyDSIReceiverThread(threads, -1, -1, registry, nullptr, config, false));
    }
};

template <class R> class TRunningReceiver
{
public:
    // config: the export and import tables the receiver looks into.
    explicit TRunningReceiver(ZyApplication::SZyDSIConfig const& config = {nullptr, 0u, nullptr, 0u, 1u})
        : mConfig(config)
    {
        mThread = std::thread(
            [this]
            {
                ZySystemConfig::SZyThreadConfig const threads = {0u, nullptr};
                CZyComponentRegistry const registry;
                std::unique_ptr<R> const built = TReceiverBuild<R>::make(threads, registry, mConfig);
                R& receiver = *built;
                {
                    std::lock_guard<std::mutex> g(mLock);
                    mReceiver = &receiver;
                    mCv.notify_all();
                }
                receiver.run();
                // A run may also end by itself: the receiver stays until
                // the stop has been made, which uses it.
                std::unique_lock<std::mutex> g(mLock);
                mCv.wait(g, [this] { return mStopped; });
                mReceiver = nullptr;
            });
        std::unique_lock<std::mutex> lock(mLock);
        mCv.wait(lock, [this] { return mReceiver != nullptr; });
    }
    ~TRunningReceiver()
    {
        if (mThread.joinable())
            stopAndJoin();
    }
    void stopAndJoin()
    {
        {
            std::lock_guard<std::mutex> g(mLock);
            mReceiver->stop();
            mStopped = true;
            mCv.notify_all();
        }
        mThread.join();
    }
    bool running() const { return mThread.joinable(); }
    R& receiver() { return *mReceiver; }

    TRunningReceiver(TRunningReceiver const&) = delete;
    TRunningReceiver& operator=(TRunningReceiver const&) = delete;

private:
    ZyApplication::SZyDSIConfig const mConfig;
    std::mutex mLock;
    std::condition_variable mCv;
    R* mReceiver = nullptr;
    bool mStopped = false;
    std::thread mThread;
};
} // namespace transport_test

namespace transport_test
{
// Every level of the trace points of a scope (a prefix) while it lives.
class CTraceLevelsOn
{
public:
    explicit CTraceLevelsOn(char const* scope) : mScope(scope), mPoints(fwtest::setTraceLevels(scope, 0xFF)) {}
    ~CTraceLevelsOn() { fwtest::setTraceLevels(mScope, 0); }
    // How many trace points the scope has.
    int points() const { return mPoints; }

    CTraceLevelsOn(CTraceLevelsOn const&) = delete;
    CTraceLevelsOn& operator=(CTraceLevelsOn const&) = delete;

private:
    char const* mScope;
    int mPoints;
};

// Whether this process logged text on node since the record at index from.
inline bool loggedSince(plat::test::World const& world, std::string const& node, std::size_t from,
                        std::string const& text)
{
    std::vector<plat::test::SlogRecord> const records = world.slog(node);
    for (std::size_t i = from; i < records.size(); ++i)
        if (records[i].pid == ::getpid() && records[i].text.find(text) != std::string::npos)
            return true;
    return false;
}

// A connect request of client for server: the header (command 9) and the
// transport's connect information.
inline std::string connectRequest(SPartyID const& server, SPartyID const& client, void const* info, std::size_t size)
{
    DSI::MessageHeader h;
    h.majorVersion = 4u;
    h.cmd = DSI::ConnectRequest;
    h.packetLength = static_cast<std::uint32_t>(size);
    h.serverID = server;
    h.clientID = client;
    return std::string(reinterpret_cast<char const*>(&h), sizeof h) + std::string(static_cast<char const*>(info), size);
}

// A fresh world, entered, whose system log takes the traces of a scope at
// every level while it lives.
class CTracedWorld
{
public:
    // The world is entered before the levels are set.
    explicit CTracedWorld(char const* scope) : levels((enter(world), scope)) {}
    // Whether this process logged text since the record at index from.
    bool loggedSince(std::size_t from, std::string const& text) const
    {
        return transport_test::loggedSince(world, "local", from, text);
    }
    std::size_t records() const { return world.slog("local").size(); }

    plat::test::World world;
    CTraceLevelsOn const levels;

private:
    static void enter(plat::test::World& w)
    {
        w.enableSlog("local");
        w.enter();
    }
};

// An export of server that no client is bound to yet: a connect request
// of any client for server copies it.
inline void addPlaceholder(CZyDSICommunicationData& data, SPartyID const& server, CZyComponentAddress const& component)
{
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    CZyDSICommunicationData::sExportDescription placeholder;
    placeholder.serverID = server;
    placeholder.clientID = DSI::NULL_PARTY;
    placeholder.componentAddress = component;
    data.mExports.push_back(placeholder);
}
} // namespace transport_test

#endif
