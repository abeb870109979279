#ifndef MOST_REGISTRY_GDISPATCHDATABASE_HPP
#define MOST_REGISTRY_GDISPATCHDATABASE_HPP

// Who asked an FBlock function for what: requests, notifications and array
// windows per (FBlock, instance, function), and static routes, so that the
// reports of the FBlock go back to exactly those requesters. Used in the
// thread of its owner only; no lock.
#include <most_registry/GFBlockEntryTable.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class IZyOStream;

// A requester: its MOST address and client id (the handle word of its message).
struct SDispatchRequester
{
    tZyUInt16 address;
    tZyUInt32 clientID;
    bool operator==(SDispatchRequester const& other) const
    {
        return address == other.address && clientID == other.clientID;
    }
};

class CGDispatchSession
{
public:
    enum eKind : tZyUInt32
    {
        NOTIFICATION = 0,
        REQUEST = 1,
        ARRAYWINDOW = 2,
        STATIC_ROUTE = 4
    };

    CGDispatchSession(tZyUInt32 kind, SDispatchRequester const& requester) : mKind(kind), mRequester(requester) {}
    virtual ~CGDispatchSession() {}

    tZyUInt32 getKind() const { return mKind; }
    SDispatchRequester const& getRequester() const { return mRequester; }
    bool operator==(CGDispatchSession const& other) const
    {
        return mKind == other.mKind && mRequester == other.mRequester;
    }
    // "NOTIFICATION", "REQUEST", "ARRAYWINDOW" or "INVALID".
    static char const* kindName(tZyUInt32 kind);

private:
    tZyUInt32 mKind;
    SDispatchRequester mRequester;
};

// A configured static route: reports of the key go to these addresses.
struct SDispatchStaticRoute
{
    tZyUInt32 key;
    TZyVector<tZyUInt16> addresses;
};

class CGDispatchDataBase
{
public:
    // FBlock id in bits 20-27, instance in 12-19, function in 0-11.
    static tZyUInt32 makeKey(tZyUInt16 fblockKey, tZyUInt16 functionID)
    {
        return (static_cast<tZyUInt32>(fblockKey) << 12) | (functionID & 0xFFFu);
    }
    // The function id of a set-all notification.
    static constexpr tZyUInt16 ALL_FUNCTIONS = 0xFFF;

    struct SKeyEntry
    {
        tZyUInt32 key;
        TZyVector<CGDispatchSession> sessions;
    };

    // The registry expands broadcast instances; not owned, may be null.
    explicit CGDispatchDataBase(CGFBlockEntryTable const* registry);

    void addSession(tZyUInt32 kind, tZyUInt32 key, SDispatchRequester const& requester);
    // Records the requester of a request or of a notification change.
    void processMessage(DSYSMOSTTypes::MessageType const& message);
    // The requesters that are to receive the report, each once.
    void processSessionResponse(DSYSMOSTTypes::MessageType const& message, TZyVector<SDispatchRequester>& output);
    bool hasNotificationSession(tZyUInt16 fblockKey, tZyUInt16 functionID) const;
    void deleteNotificationSessions(tZyUInt32 key, SDispatchRequester const& requester);
    void deleteAllNotificationSessions(tZyUInt16 fblockKey, SDispatchRequester const& requester);
    // Drops the sessions of the nodes of the network (addresses below 0x1000).
    void onNetOff();
    // Drops the sessions of FBlocks no longer in the table; static routes stay.
    void cleanup(CGFBlockEntryTable const& registry);
    void addStaticRoutes(TZyVector<SDispatchStaticRoute> const& routes);
    // 11 bytes a session, most significant byte first: key u32, kind u8,
    // address u16, client id u32.
    void dump(IZyOStream& stream) const;

    TZyVector<SKeyEntry> const& getEntries() const { return mEntries; }

private:
    // The entry's position, or the position where it belongs (found false).
    int lowerBound(tZyUInt32 key) const;
    int findEntry(tZyUInt32 key) const;
    void notificationChange(DSYSMOSTTypes::MessageType const& message, SDispatchRequester const& requester);

    CGFBlockEntryTable const* mpRegistry;
    TZyVector<SKeyEntry> mEntries;
};

#endif
