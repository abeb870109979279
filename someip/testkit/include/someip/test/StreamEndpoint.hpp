// A bare endpoint on a given descriptor, for testing the sender-receiver
// alone: readiness goes to the framing and the send queue, errors other
// than EAGAIN to the adapter. It closes the descriptor at its end.
#pragma once

#include <someip/SocketSenderReceiver.hpp>
#include <someip/test/RecordingAdapter.hpp>

#include <unistd.h>

namespace SomeIP
{
namespace test
{

class StreamEndpoint : public CSocketSenderReceiver<CDispatcher, RecordingAdapter>
{
public:
    StreamEndpoint(CDispatcher& d, RecordingAdapter& a, int fd)
        : CSocketSenderReceiver<CDispatcher, RecordingAdapter>(d, a, 0, 0, 0, 0)
    {
        mFd = fd;
    }
    ~StreamEndpoint() override
    {
        if (mFd >= 0)
            close(mFd);
    }
    int exec(int, int flags) override
    {
        if (OS_Specific::isDataAvailable(flags))
            return doRecv();
        if (OS_Specific::isOutputBufAvaialable(flags))
            return doSend();
        return -1;
    }
    int handlePeerDisconnect() override { return 0; }
    int handleSocketError(int err) override
    {
        if (err != EAGAIN)
            mAdapter.handleSocketError(shared_from_this(), err);
        return 0;
    }
    void setDefaultDest(const sockaddr_in& a) { mDefaultDest = a; }
};

} // namespace test
} // namespace SomeIP
