#ifndef VERSIONS_DSIADMINISTRATORSTUB_HPP
#define VERSIONS_DSIADMINISTRATORSTUB_HPP

// The interface-watch administrator: a client of the same process registers
// a role pattern and an interface pattern and is told, at once and on every
// change, which interfaces of the name registry match them. Registrations
// that a wider one covers share its name-registry notification.
#include <versions/ZyDSIAdminEvent.hpp>

#include <interfaces/DSIAdminStub.hpp>

#include <model/ZyComponent.hpp>

#include <corekit/ZyMutex.hpp>
#include <corekit/ZyString.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

class CZyNameregistry;
struct SFNDInterfaceDescription;

class CDSIAdministratorStub : public CDSIAdminStub, public IZyDSIAdminEventConsumer
{
public:
    // Descriptions one name-registry query takes at most.
    enum
    {
        MAX_MATCHES = 128
    };
    static char const* const ANY; // "[:alnum:]*", the system's own pattern

    // Builds the stub in the calling (the component's) thread, creates the
    // receive channel and starts the receive thread.
    explicit CDSIAdministratorStub(CZyNameregistry& registry);
    // Stops and joins the receive thread; clears the notifications held.
    ~CDSIAdministratorStub() override;

    void requestRegister(CZyString const& rolePattern, CZyString const& interfacePattern) override;
    void requestUnregister(int sessionId) override;
    void processEvent(CZyDSIAdminEvent const& event) override;

    // From the receive thread: a pulse on the channel.
    void handleNameRegistryPulse(int code, std::uintptr_t value);
    int channel() const { return mChannel.load(); }
    // The channel is gone (the receive thread took the quit request).
    void channelClosed() { mChannel.store(-1); }
    // The name-registry notifications held now (owner sessions).
    int watchCount() const;

private:
    struct SSessionEntry
    {
        CZyString mPattern;
        CZyString mRolePattern;
        CZyString mInterfacePattern;
        bool mOwner;
        int mOwnerSession;
        // The last answer held matches: a change that empties it is told once.
        bool mLastNonEmpty;
    };
    struct SWatchRegistration
    {
        CZyString mPattern;
        std::uint32_t mHandle;
        unsigned mGeneration; // of the registry handle it was set on
    };

    bool startReceiveThread();
    void stopReceiveThread();
    void insertSession(int session, SSessionEntry entry);
    // The registry is back after a restart: every watch is set there again.
    void rearmWatches();
    bool query(CZyString const& pattern, DSIAdmin::tInterfaceMatchList& matches);
    void answer(int session, DSIAdmin::tInterfaceMatchList const& matches);

    CZyNameregistry& mRegistry;
    std::map<int, SSessionEntry> mSessions;
    // Read by the receive thread: under mWatchMutex.
    std::map<int, SWatchRegistration> mWatches;
    mutable CZyMutex mWatchMutex;
    std::atomic<int> mChannel;
    // The registry watch that pulses the channel when a restarted registry
    // is back; 0 when none.
    int mRegistryWatch;
    unsigned short mRxThread;
    unsigned short mContextId;
    std::vector<SFNDInterfaceDescription> mBuffer;
};

// The component "DSIAdministrator": the stub on the process's name-registry
// access object.
class CDSIAdministrator : public CZyComponent
{
public:
    CDSIAdministrator();
    CDSIAdministratorStub& stub() { return mStub; }

private:
    CDSIAdministratorStub mStub;
};

// The component creator of a program's table.
CZyComponent* createDSIAdministrator();

#endif
