#ifndef PERSISTENCY_PERSCLIENT_HPP
#define PERSISTENCY_PERSCLIENT_HPP

// One client of the persistency service (an application interface) with a
// reference to its I/O handler per slot, and the list of all clients.
// Used only in the service thread; clients are never removed.
#include <persistency/IoSlotMask.hpp>
#include <persistency/PersStorageConfig.hpp>
#include <persistency/ZyTrackedRef.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <memory>
#include <vector>

class CIoHandler;
class CIoHandlerNorGuardianHolder;

class CPersClient
{
public:
    CPersClient(SPersClientKey const& key, int index);

    SPersClientKey const& key() const { return mKey; }
    CZyString const& applicationName() const { return mKey.application; }
    CZyString const& interfaceName() const { return mKey.interfaceName; }
    int index() const { return mIndex; }

    void addSession(int id);
    void removeSession(int id);
    bool hasSession(int id) const;
    bool hasSessions() const { return !mSessions.empty(); }
    TZyVector<int> const& sessions() const { return mSessions; }

    // A new reference to the handler of slot n (empty outside the slots).
    ZyTrackedRef slotRef(int slot) const;
    CIoHandler* handler(int slot) const;
    // References to the handlers of the mask's slots, highest slot first; a
    // slot without handler gets a new one from the factory when one is given.
    void collect(TZyVector<ZyTrackedRef>& out, CIoSlotMask const& mask, CIoHandlerNorGuardianHolder* factory);
    CIoSlotMask loadedMask() const;
    CIoSlotMask loadedFsMask() const;
    // Detaches the client's references of the mask's slots; whether any was held.
    bool releaseSlots(CIoSlotMask const& mask);
    bool takeFirstRegistration();

    CIoSlotMask sentMask;
    CIoSlotMask unwrittenMask;
    CIoSlotMask extraProfileMask;
    bool releaseCache;

private:
    std::vector<ZyTrackedRef> mSlots;
    SPersClientKey mKey;
    int mIndex;
    TZyVector<int> mSessions;
    bool mFirstRegistration;
};

class CPersClientList
{
public:
    int count() const { return static_cast<int>(mClients.size()); }
    CPersClient* at(int index) const;

    CPersClient* find(SPersClientKey const& key) const;
    CPersClient* findOrCreate(SPersClientKey const& key);
    // The first client holding the session, with its index (-1 when none).
    CPersClient* findBySession(int session, int* index = nullptr) const;
    // The next client from position on whose having sessions equals
    // withSessions; position then points past it. Null at the end.
    CPersClient* next(int& position, bool withSessions) const;

private:
    std::vector<std::unique_ptr<CPersClient>> mClients;
};

#endif
