/*
 * Declares the collector's state at two levels. Each SVersionClient records how far one provider
 * has got, and the flags at the end of the class record how far the whole collection has got.
 * Connection events, administrator matches, version lists and timer events all change these
 * members, and mVersionsReady decides whether a request is answered directly or parked in
 * mPending.
 */
#ifndef RELEASEKEEPER_GRELEASEKEEPER_HPP
#define RELEASEKEEPER_GRELEASEKEEPER_HPP

// The collector "GReleaseKeeper": finds every version-info provider through
// the process's administrator, asks each for its list with a countdown and
// resends, and serves the merged table, ordered by name in descending byte
// order, the first pair stored for a name kept.
#include <interfaces/DSIAdminProxy.hpp>
#include <interfaces/DSYSReleaseKeeperStub.hpp>
#include <interfaces/DSYSVersionInfoClientProxy.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyProxyBase.hpp>
#include <runtime/ZyTimer.hpp>

#include <corekit/ZyString.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CGReleaseKeeper : public CZyComponent,
                        public CDSYSReleaseKeeperStub,
                        public IZyProxyConnectListener,
                        public IDSYSVersionInfoClientNotificationConsumer,
                        public IDSIAdminNotificationConsumer,
                        public IZyTimerConsumer
{
public:
    enum
    {
        STARTUP_MS = 1000,
        HEARTBEAT_MS = 1000,
        // Counted in heartbeats, not milliseconds; it runs down to -1 before a request is given
        // up.
        COUNTDOWN = 10,
        RESENDS = 10,
        // Upper bound for the wait a provider may ask for; longer wishes are cut to it.
        MAX_WAIT_MS = 10000,
        // The administrator registration of this component.
        ADMIN_SESSION = 1
    };

    CGReleaseKeeper();
    ~CGReleaseKeeper() override;

    CZyVersion getImplVersion() override;
    void requestVersion(CZyString const& name) override;
    void requestVersionList() override;
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void processEvent(CDSYSVersionInfoClientNotificationEvent const& event) override;
    void processEvent(CDSIAdminNotificationEvent const& event) override;
    void processEvent(CZyTimerEvent const& event) override;
    using CDSYSReleaseKeeperStub::processEvent;

private:
    // A request waiting for the table, with the session handle its reply must be sent under.
    struct SPendingRequest
    {
        std::int32_t mRequestType; // 1: one version, 2: the list
        CZyString mParameter;
        std::int32_t mSessionHandle;
    };
    // Collection state of one provider. While it is connected and unfinished it is waiting for an
    // answer (mRequestPending), waiting to be asked again (mResendScheduled), or not yet asked.
    struct SVersionClient
    {
        CDSYSVersionInfoClientProxy* mProxy;
        std::string mName;
        std::uint16_t mMajor;
        std::uint16_t mMinor;
        bool mRequestPending;
        // Also set when the provider is given up, so it does not prove that a version was
        // received.
        bool mFinished;
        std::int32_t mAnswerCountdown;
        bool mConnected;
        bool mResendScheduled;
        // Milliseconds until the next request, lowered by HEARTBEAT_MS at each heartbeat.
        std::int32_t mResendWait;
        // Falls to -1 when a resend goes out at 0.
        std::int32_t mResendsLeft;
    };
    // Descending byte order of the names.
    struct SDescending
    {
        bool operator()(std::string const& a, std::string const& b) const { return a > b; }
    };

    void startDiscovery();
    void registerAtAdministrator();
    void requestVersionListsFromComponents();
    void finish(SVersionClient& client);
    void store(std::string const& name, std::string const& version);
    void checkAnswerFromClients();
    void switchToVersionsReadyMode();
    void respondOnPendingRequests();
    void deferRequest(std::int32_t type, CZyString const& parameter);
    CZyString versionOf(CZyString const& name) const;
    DSYSReleaseKeeper::tVersionPairList versionList() const;
    SVersionClient* clientOf(CZyProxyBase const* proxy, int* position = nullptr);

    std::vector<SPendingRequest> mPending;
    // Entries are added but not removed, even when their provider disappears.
    std::map<std::string, std::string, SDescending> mVersions;
    std::vector<SVersionClient> mClients;
    CDSIAdminProxy* mAdmin;
    bool mAdminConnected;
    // Reset when the administrator disconnects, unlike mDiscoveryStarted, which stays set once
    // discovery has begun.
    bool mRegistered;
    bool mDiscoveryStarted;
    bool mVersionsReady;
    CZyTimer mStartupTimer;
    CZyTimer mHeartbeat;
};

namespace releasekeeper
{
CZyComponent* createReleaseKeeper();
}

#endif
