#ifndef SVCLINK_DSIBASE_HPP
#define SVCLINK_DSIBASE_HPP

#include <svclink/DSI.hpp>

class CDSIConnection;

// Two channels (receiving side) or two connections to a peer's channels
// (sending side); -1 when not in use.
class CDSIChannel
{
public:
    CDSIChannel() : mMaster(-1), mSub(-1) {}

    bool create();
    void destroy();
    bool attach(int nd, int pid, int masterChid, int subChid);
    void detach();

    int mMaster;
    int mSub;
};

class CDSIBase
{
public:
    enum
    {
        FULL_NAME_SIZE = 260
    };

    CDSIBase(char const* interfaceName, char const* roleName, int major, int minor);
    virtual ~CDSIBase();
    virtual char const* getUpdateIDString(unsigned updateId) const;

    std::uint32_t getId() const { return mId; }
    std::uint16_t getMajorVersion() const { return mMajorVersion; }
    std::uint16_t getMinorVersion() const { return mMinorVersion; }
    char const* getFullName() const { return mFullName; }
    // Whether the full name fits a registry descriptor (at most 255 bytes).
    bool hasRegistrableName() const;
    void getDescription(SFNDInterfaceDescription& d) const;

    SPartyID const& getClientParty() const { return mClientParty; }
    SPartyID const& getServerParty() const { return mServerParty; }
    CDSIConnection* getDSIConnection() const { return mConnection; }
    std::uint32_t getCurrentRequestId() const { return mCurrentRequestId; }

protected:
    std::uint32_t mId;
    std::uint16_t mMajorVersion;
    std::uint16_t mMinorVersion;
    char mFullName[FULL_NAME_SIZE];
    SPartyID mClientParty;
    SPartyID mServerParty;
    CDSIConnection* mConnection;
    std::uint32_t mCurrentRequestId;
    // CDSINameregistry::generation() when the registry gave the parties
    // and notification ids held here; 0 before.
    unsigned mRegistryGeneration;

    friend class CDSIConnection;
    friend class CDSIConnectRequestSM;
    friend class CDSINameregistry;
};

#endif
