// The media launcher worker: keeps connection 0 of CConnectionCtrl to
// "/dev/mediaslotter" open and registered, waits for notification texts and
// hands each to the message handler one line per step. Its own connection
// states travel as single CGMountablesEvent entries of kinds 1 to 3.
#pragma once

#include <mountables/CConnectionCtrl.hpp>
#include <mountables/CSLMsgHandler.hpp>
#include <mountables/CThread.hpp>

#include <cstddef>
#include <cstdint>

class CGMountablesWorker : public CThread
{
public:
    enum State
    {
        NOT_CONNECTED = 0,
        WAIT_FOR_NOTIFICATIONS = 1,
        READ_NOTIFICATIONS = 2,
        PROCESS_NOTIFICATIONS = 3
    };
    static char const* stateName(int state);

    CGMountablesWorker(CConnectionCtrl& connections, std::uint32_t retryDelayMs);
    ~CGMountablesWorker() override;

protected:
    int doExecute(CTimeoutHandler& timeouts) override;

private:
    CGMountablesWorker(CGMountablesWorker const&) = delete;
    CGMountablesWorker& operator=(CGMountablesWorker const&) = delete;

    int connect(CTimeoutHandler& timeouts);
    int wait(CTimeoutHandler& timeouts);
    int read(CTimeoutHandler& timeouts);
    void closeConnection();

    static std::size_t const kBufferSize = 1024;

    CConnectionCtrl& mConnections;
    std::uint32_t mRetryDelayMs;
    int mFd;
    int mState;
    char* mBuffer;
    CSLMsgHandler mHandler;
};
