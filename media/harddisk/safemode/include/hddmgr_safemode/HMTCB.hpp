// Ties the service-interface parties of one service-interface thread to
// that thread.
#pragma once

#include <cstdint>
#include <vector>

class CDSIConnection;
class CDSIServer;
class CDSIClient;

// What the parties' owner does with events for its thread.
class IHMTCBEventTarget
{
public:
    virtual ~IHMTCBEventTarget() {}
    virtual int postEvent(intptr_t a, intptr_t b, intptr_t c) = 0;
    virtual int sendEvent(intptr_t a, intptr_t b, intptr_t c) = 0;
};

class HMTCB : public IHMTCBEventTarget
{
public:
    enum
    {
        PARTY_SERVER = 0,
        PARTY_CLIENT = 1,
    };
    enum
    {
        NO_OWNER = 0,
        OWN_THREAD = 1,
        OTHER_THREAD = 2,
    };
    // ownThread: the constructing thread becomes the owner.
    explicit HMTCB(bool ownThread);
    ~HMTCB() override {}

    int postEvent(intptr_t a, intptr_t b, intptr_t c) override;
    int sendEvent(intptr_t a, intptr_t b, intptr_t c) override;

    void addDSIParty(CDSIServer& server, IHMTCBEventTarget* target);
    void addDSIParty(CDSIClient& client, IHMTCBEventTarget* target);
    // Adds every listed party to the connection; false when one was refused.
    bool attachDSIParties(CDSIConnection& connection);
    void setOwnThread();
    int isOwnThread() const;

private:
    struct SParty
    {
        void* party;
        int kind;
    };
    int mOwner = -1;
    std::vector<SParty> mParties; // newest first
    IHMTCBEventTarget* mTarget = nullptr;
};
