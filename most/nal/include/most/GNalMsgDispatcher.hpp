#ifndef MOST_GNALMSGDISPATCHER_HPP
#define MOST_GNALMSGDISPATCHER_HPP

// The NAL's message router: every MOST message of the NAL passes its
// processMessage and leaves towards the MOST network (control or
// asynchronous sink) or to a subnet of this unit (its sink), with the MOST
// error answers for FBlocks nobody serves, the fan-out of reports to their
// requesters and the queues of refused transmissions. Runs in NalThread
// only: no lock.
#include <most/GNalMsgSinkTable.hpp>
#include <most/IGNalMsgSink.hpp>

#include <most_registry/GDispatchDataBase.hpp>
#include <most_registry/GFBlockEntryTable.hpp>
#include <most_registry/GRegistryProvider.hpp>

#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <chrono>
#include <functional>
#include <vector>

// The exclusive-transmission part of the dispatcher that the NAL hands to
// its jobs: only the registered services (and FBlocks 0 to 2) leave
// towards the MOST network while the mode is set.
class IGNalExclusiveTransmission
{
public:
    virtual ~IGNalExclusiveTransmission();
    virtual void setExclusiveMode(tZyUInt8 mode) = 0;
    virtual void registerExclusiveServices(TZyVector<tZyUInt16> const& fblockKeys) = 0;
};

class CGNalMsgDispatcher : public IGNalMsgSink, public IGNalExclusiveTransmission
{
public:
    typedef DSYSMOSTTypes::MessageType Message;
    typedef TZyVector<Message*> MessageList;

    // The handle of reports that the main server spreads to its subnets.
    static constexpr tZyUInt32 SUBNET_BROADCAST_HANDLE = 0xF0000000u;
    static constexpr tZyUInt16 MAIN_SUBNET = 0x1000;

    CGNalMsgDispatcher(tZyUInt16 ownSubnet, tZyUInt8 diagAddressing);
    // Deletes what is still queued.
    ~CGNalMsgDispatcher() override;
    CGNalMsgDispatcher(CGNalMsgDispatcher const&) = delete;
    CGNalMsgDispatcher& operator=(CGNalMsgDispatcher const&) = delete;

    // Always consumes the message: passed on, queued or deleted; answers 1.
    tZyUInt32 processMessage(Message* message) override;

    void setExclusiveMode(tZyUInt8 mode) override;
    void registerExclusiveServices(TZyVector<tZyUInt16> const& fblockKeys) override;

    void registerMsgSink(tZyUInt16 subnet, IGNalMsgSink* sink);
    void setCtrlMsgSink(IGNalMsgSink* sink);
    void setAsyncMsgSink(IGNalMsgSink* sink);
    void setOwnDeviceAddress(tZyUInt16 address);
    void setDeviceRegistry(CGFBlockEntryTable const& registry);
    // Sorted by key.
    void setDeviceCtrlRegistry(TZyVector<SDeviceControllerEntry> const& controllers);
    void setSubnetFilter(tZyUInt16 subnet);
    // The configured routes of reports, kept by the dispatch database.
    void addStaticRoutes(TZyVector<SDispatchStaticRoute> const& routes) { mDispatchDataBase.addStaticRoutes(routes); }

    // Transmission type 0 towards the MOST network.
    void sendControlMessage(Message* message);
    // Transmission types 1 to 3, kept in order per packet connection.
    void sendAsyncMessage(Message* message);
    // Kind 0: the packet connection closed; kind 1: one message may go.
    void onMhpQueueEvent(tZyUInt32 kind, tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                         tZyUInt8 opType);
    // Also answers the held requests whose registry entry did not come in time.
    void retryPendingMessages();
    // Whether this node announced the FBlock key to the ring (its own
    // FBlocks list): a request for it that finds no registry entry yet is
    // held until the next registry instead of answered "not available".
    void setAnnouncedFBlockCheck(std::function<bool(tZyUInt16)> check) { mAnnounced = std::move(check); }
    std::size_t getHeldRequestCount() const { return mHeld.size(); }
    void setControlRetryFlag();
    void onActivateSpecialCtrlMsgBufferFilter();
    void onDeactivateSpecialCtrlMsgBufferFilter();
    void discardPendingMessages();

    // Target in bits 32-47, FBlock 24-31, instance 16-23, function 4-15,
    // operation type 0-3.
    static tZyUInt64 getMhpKey(Message const& message);
    static tZyUInt64 makeMhpKey(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                                tZyUInt8 opType);

    tZyUInt16 getOwnDeviceAddress() const { return mOwnDeviceAddress; }
    CGNalMsgSinkTable const& getSinkTable() const { return mSinks; }
    CGDispatchDataBase const& getDispatchDataBase() const { return mDispatchDataBase; }
    MessageList const& getPendingCtrlMessages() const { return mPendingCtrl; }
    MessageList const& getRetryList() const { return mRetryList; }
    // The queue of a packet connection, or null.
    MessageList const* getMhpQueue(tZyUInt64 key) const;
    int getMhpQueueCount() const { return static_cast<int>(mMhpQueues.size()); }

private:
    struct SMhpQueue
    {
        tZyUInt64 key;
        MessageList messages;
    };

    void routeExternal(Message* message);
    void routeInternal(Message& message);
    tZyUInt32 sendMessageToInternalMsgSink(Message const& message);
    void sendMessageToAllSubnets(Message& message);
    bool isFBlockInSubnet(tZyUInt16 subnet, tZyUInt8 fblockID) const;
    tZyUInt32 deliverRequestLocally(Message& message);
    // true when the request waits for the registry (see setAnnouncedFBlockCheck).
    bool holdForRegistry(Message const& message);
    // The held requests that find their entry now, and those held since
    // before heldBefore, dispatched (answered if still not found).
    void releaseHeld(std::chrono::steady_clock::time_point heldBefore);
    // Each registry entry of an FBlock in the range gets the request, marked
    // as a broadcast; 0.
    tZyUInt32 broadcastRequest(Message& message, tZyUInt8 firstFBlock, tZyUInt8 lastFBlock);
    void notifyErrorHandlers(Message const& message, tZyInt32 code) const;
    void sendErrorMsg(tZyUInt32 code, Message const& request);
    // true when the request was answered here.
    bool processDispatchTableRequest(Message& message);
    void handToSink(IGNalMsgSink& sink, Message const& message);

    // The first registry position of the key or where it belongs.
    int registryLowerBound(tZyUInt16 key) const;
    // The first entry of the key with an internal device address, or null.
    SFBlockEntry const* internalEntry(tZyUInt16 key) const;
    int findMhpQueue(tZyUInt64 key, bool& found) const;
    bool isFiltered(tZyUInt16 subnet) const;

    tZyUInt16 mOwnDeviceAddress;
    tZyUInt16 mOwnSubnet;
    IGNalMsgSink* mpCtrlSink;
    IGNalMsgSink* mpAsyncSink;
    CGNalMsgSinkTable mSinks;
    TZyVector<tZyUInt16> mFilteredSubnets;
    TZyVector<SMhpQueue> mMhpQueues; // sorted by key
    MessageList mRetryList;
    MessageList mPendingCtrl;
    CGFBlockEntryTable mDeviceRegistry;
    // How long a request for an announced FBlock waits for its registry
    // entry, and how many wait at most; then they are answered as before.
    static constexpr std::chrono::milliseconds kHoldFor{500};
    static constexpr std::size_t kMaxHeld = 32;
    struct SHeldRequest
    {
        Message message;
        std::chrono::steady_clock::time_point since;
    };
    std::function<bool(tZyUInt16)> mAnnounced;
    std::vector<SHeldRequest> mHeld;
    bool mHoldAllowed = true;
    TZyVector<SDeviceControllerEntry> mDeviceControllers; // sorted by key
    CGDispatchDataBase mDispatchDataBase;
    TZyVector<SDispatchRequester> mRequesters; // kept: no allocation per report
    tZyUInt8 mDiagAddressing;
    TZyVector<tZyUInt16> mExclusiveServices; // sorted, no duplicates
    tZyUInt8 mExclusiveMode;
    tZyUInt8 mControlRetry;
    tZyUInt8 mSpecialCtrlFilter;
};

#endif
