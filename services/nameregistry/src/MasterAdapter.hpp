#ifndef NAMEREGISTRY_MASTERADAPTER_HPP
#define NAMEREGISTRY_MASTERADAPTER_HPP

// A slave registry's link to its master: the link (resource-manager path,
// IPC device or TCP), the jobs waiting for the master, and the worker that
// connects, pings, executes the jobs and reports each step by pulse.
#include "Job.hpp"
#include "MasterLink.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class MasterConnection
{
public:
    enum Kind
    {
        TCP = 0,
        RESMGR = 1,
        IPC = 2
    };
    virtual ~MasterConnection();
    virtual bool connect() = 0;
    virtual bool isConnected() const = 0;
    virtual void disconnect() = 0;
    virtual Kind kind() const = 0;
    virtual std::uint32_t masterAddress() const { return 0; }
    virtual bool ping() = 0;
    virtual bool pingWithId(std::uint32_t registryId) = 0;
    // False when the link must be considered lost.
    virtual bool execute(Job& job) = 0;

    // Null (and logged) when the path names no usable link.
    static std::unique_ptr<MasterConnection> create(const char* path);
};

class MasterAdapter : public MasterLink
{
public:
    static constexpr int kPulseUp = 10;
    static constexpr int kPulseDown = 11;
    static constexpr int kPulseJob = 12;

    // The link must not be null.
    MasterAdapter(const char* path, std::unique_ptr<MasterConnection> link, std::uint32_t registryId);
    ~MasterAdapter() override;

    bool isUp() const override { return mUp; }
    const char* path() const override { return mPath.c_str(); }
    void queue(Job* job) override;
    int queuedJobs() const override { return mJobs.queued(); }
    std::uint32_t cumulativeJobs() const override { return mJobs.cumulative(); }
    void setChannel(int chid) override;
    bool pulsesByChannel() const override { return mLink->kind() == MasterConnection::RESMGR; }
    void stopWorker() override;
    void startWorker(int waitMs) override;

    MasterConnection& link() { return *mLink; }

private:
    void run();
    void pulse(int code, std::intptr_t value);
    // Waits for the trigger at most ms; true when it was signalled.
    bool waitTrigger(int ms);
    void sleepUnlessStopped(int ms);

    std::unique_ptr<MasterConnection> mLink;
    std::string mPath;
    JobQueue mJobs;
    std::uint32_t mRegistryId;
    int mChid = -1;
    int mCoid = -1;

    std::mutex mTriggerMutex;
    std::condition_variable mTrigger;
    bool mSignalled = false;

    std::mutex mWorkerMutex;
    std::thread mWorker;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mUp{false};
};

#endif
