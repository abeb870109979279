// The worker thread that opens the mechanism library, polls the drive once
// per period and reopens the library while the drive does not answer.
#pragma once

#include <loadercontrol/ConnectionState.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <cstdint>
#include <string>

class CPDiscmechWrapper;

struct SPollingOptions
{
    std::string libraryPath;
    uint8_t camDevice = 0;
    int32_t pollPeriodMs = 500;
    bool verbose = false;
    uint8_t retryCount = 0;
};

class CPollingThread : public CZyWorkerThread
{
public:
    explicit CPollingThread(const SPollingOptions& options);
    ~CPollingThread() override;

    int execute() override;

    uint32_t getState() const { return mState; }

private:
    void openWithReaction();

    uint32_t mState = loadercontrol::CONNECTION_START;
    uint32_t mPeriodMs;
    CPDiscmechWrapper& mWrapper;
    uint32_t mCounter = 0;
    loadercontrol::PollLimits mLimits;
};
