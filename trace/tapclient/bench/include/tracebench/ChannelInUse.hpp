#ifndef TRACEBENCH_CHANNELINUSE_HPP
#define TRACEBENCH_CHANNELINUSE_HPP

// A benchmark's channel registered with the running trace server and made
// the process's trace channel for the scope; the one before comes back.
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>

namespace tracebench
{
class CChannelInUse
{
public:
    explicit CChannelInUse(CZyTraceChannel& channel)
        : mHelper(CZyTraceHelper::getInstance()), mPrevious(mHelper->getChannel()), mConnected(channel.connect())
    {
        if (mConnected)
            mHelper->setChannel(&channel);
    }
    ~CChannelInUse()
    {
        if (mConnected)
            mHelper->setChannel(mPrevious);
    }
    // False when the channel could not register.
    bool connected() const { return mConnected; }

    CChannelInUse(CChannelInUse const&) = delete;
    CChannelInUse& operator=(CChannelInUse const&) = delete;

private:
    CZyTraceHelper* mHelper;
    IZyTraceChannel* mPrevious;
    bool mConnected;
};
} // namespace tracebench

#endif
