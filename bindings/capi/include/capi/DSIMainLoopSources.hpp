#ifndef CAPI_DSIMAINLOOPSOURCES_HPP
#define CAPI_DSIMAINLOOPSOURCES_HPP

// The three sources through which an application's main loop drives a
// factory's connection: its queue (dispatch source), the descriptor that
// says the queue filled (watch) and its periodic work (timeout).
#include <capi_runtime/MainLoop.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CDSIConnection;

namespace CommonAPI
{
namespace DSI
{
class DispatchSource : public CommonAPI::DispatchSource
{
public:
    explicit DispatchSource(CDSIConnection& connection) : mConnection(connection) {}

    bool prepare(std::int64_t& timeout) override;
    bool check() override;
    bool dispatch() override;

    CDSIConnection& getConnection() { return mConnection; }

private:
    CDSIConnection& mConnection;
};

class Watch : public CommonAPI::Watch
{
public:
    Watch(DispatchSource& source, std::shared_ptr<MainLoopContext> const& context);
    ~Watch() override;
    Watch(Watch const&) = delete;
    Watch& operator=(Watch const&) = delete;

    void dispatch(unsigned int eventFlags) override;
    pollfd const& getAssociatedFileDescriptor() override { return mPollFd; }
    std::vector<CommonAPI::DispatchSource*> const& getDependentDispatchSources() override { return mDependent; }

private:
    CDSIConnection& mConnection;
    pollfd mPollFd;
    std::vector<CommonAPI::DispatchSource*> mDependent;
    std::weak_ptr<MainLoopContext> mContext;
};

class Timeout : public CommonAPI::Timeout
{
public:
    static std::int64_t const INTERVAL_MS = 3000;

    Timeout(CDSIConnection& connection, std::shared_ptr<MainLoopContext> const& context);
    ~Timeout() override;
    Timeout(Timeout const&) = delete;
    Timeout& operator=(Timeout const&) = delete;

    bool dispatch() override;
    std::int64_t getTimeoutInterval() const override { return INTERVAL_MS; }
    std::int64_t getReadyTime() const override { return mReadyTime.load(); }

private:
    std::atomic<std::int64_t> mReadyTime;
    CDSIConnection& mConnection;
    std::weak_ptr<MainLoopContext> mContext;
};
} // namespace DSI
} // namespace CommonAPI

#endif
