#ifndef MOST_IGNSSTATUSLISTENER_HPP
#define MOST_IGNSSTATUSLISTENER_HPP

// The answers of the NetServices back end's asynchronous resource operations.
// Status 0 is success, 3 failure. A resource job implements the callbacks it
// waits for; the back end calls them in the NAL thread.
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyTypes.hpp>

class IGNsStatusListener
{
public:
    virtual ~IGNsStatusListener() {}
    virtual void onNsSocketStatus(tZyUInt32 status, CZyByteStream const& info) = 0;
    virtual void onNsConnectStatus(tZyUInt32 status, CZyByteStream const& info, tZyUInt8 connectionID) = 0;
    virtual void onNsPortStatus(tZyUInt32 status) = 0;
    virtual void onNsBoundaryStatus(tZyUInt32 status) = 0;
    virtual void onNsMuteModeStatus(tZyUInt32 status) = 0;
    virtual void onNsMuteConnectionStatus(tZyUInt32 status) = 0;
    virtual void onNsDeMuteConnectionStatus(tZyUInt32 status) = 0;
    virtual void onNsGetSourceStatus(tZyUInt32 status) = 0;
    virtual void onNsDeallocateChannelsStatus(tZyUInt32 status, CZyByteStream const& info) = 0;
};

#endif
