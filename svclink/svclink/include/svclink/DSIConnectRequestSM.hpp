#ifndef SVCLINK_DSICONNECTREQUESTSM_HPP
#define SVCLINK_DSICONNECTREQUESTSM_HPP

// One attach of a client: the name registry's attach, then the connect
// request to the server; finished in the sender thread. Only the message
// passing transport is tried in this build.
#include <svclink/DSI.hpp>

#include <cstdint>

class CDSIClient;

class CDSIConnectRequestSM
{
public:
    explicit CDSIConnectRequestSM(CDSIClient& client);

    // Attaches and connects; the result is handed to the sender thread.
    void prepare();
    // In the sender thread: completes or undoes the attach and deletes this.
    void finalize();
    void finalizeIPC(DSI::IPCConnectRequestInfo const& info);

    std::int64_t getStartTime() const { return mStartNs; }
    // The client goes while the finish is still queued: finalize then only
    // deletes this.
    void abandon();

private:
    CDSIClient& mClient;
    bool mConnected;
    bool mAbandoned;
    std::int64_t mStartNs;
    SPartyID mServerParty;
    SPartyID mClientParty;
};

#endif
