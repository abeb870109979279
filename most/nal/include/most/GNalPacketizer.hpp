#ifndef MOST_GNALPACKETIZER_HPP
#define MOST_GNALPACKETIZER_HPP

// Packetizer connections: messages of transmission type 4 between a local
// client and an FBlock on the network travel over a connection that the
// NetServices back end opens to the device serving the FBlock. One
// connection per FBlock instance; messages wait until it is ready, go out in
// order, and the ones of a burst are kept until their status says whether
// to send them again. Only the NAL thread calls these.
#include <most/IGNetServices.hpp>
#include <most_registry/GFBlockEntryTable.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class CGNalPacketizerConnection
{
public:
    enum State : tZyUInt32
    {
        STATE_DISCONNECTED = 0,
        STATE_CONNECTION_REQUESTED = 1,
        STATE_PRE_CONNECTED = 2,
        STATE_CONNECTED = 3,
        STATE_CONNECTION_BUSY = 6
    };

    CGNalPacketizerConnection(tZyUInt16 sourceAddress, tZyUInt16 targetAddress, tZyUInt8 fblockID, tZyUInt8 instanceID,
                              tZyUInt16 functionID, tZyUInt8 opType, tZyUInt32 handle);
    // Frees the vectors, not the messages in them.
    virtual ~CGNalPacketizerConnection() {}

    void setConnectionState(tZyUInt32 state);
    void setDevID(tZyUInt16 address);
    // The message's target becomes the connection's device; null is ignored.
    void queuePendingMessage(DSYSMOSTTypes::MessageType* message);
    // The first pending message to the end of the blocked ones.
    void blockFirstPendingMessage();
    void removeBlockedMessages();
    void requeueBlockedMessages();

    tZyUInt32 getState() const { return mState; }
    tZyUInt16 getSourceAddress() const { return mSourceAddress; }
    tZyUInt16 getTargetAddress() const { return mTargetAddress; }
    tZyUInt8 getFBlockID() const { return mFBlockID; }
    tZyUInt8 getInstanceID() const { return mInstanceID; }
    tZyUInt16 getFunctionID() const { return mFunctionID; }
    tZyUInt8 getOpType() const { return mOpType; }
    tZyUInt32 getHandle() const { return mHandle; }
    tZyUInt16 getFBlockKey() const { return tZyUInt16(mFBlockID << 8 | mInstanceID); }
    TZyVector<DSYSMOSTTypes::MessageType*>& getPendingMessages() { return mPending; }
    TZyVector<DSYSMOSTTypes::MessageType*>& getBlockedMessages() { return mBlocked; }
    TZyVector<DSYSMOSTTypes::MessageType*> const& getPendingMessages() const { return mPending; }
    TZyVector<DSYSMOSTTypes::MessageType*> const& getBlockedMessages() const { return mBlocked; }

private:
    tZyUInt32 mState;
    tZyUInt16 mSourceAddress;
    tZyUInt16 mTargetAddress;
    tZyUInt8 mFBlockID;
    tZyUInt8 mInstanceID;
    tZyUInt16 mFunctionID;
    tZyUInt8 mOpType;
    tZyUInt32 mHandle;
    TZyVector<DSYSMOSTTypes::MessageType*> mPending;
    TZyVector<DSYSMOSTTypes::MessageType*> mBlocked;
};

class CGNalPacketizer
{
public:
    CGNalPacketizer();
    // Deletes the messages its connections still hold: they are never sent.
    virtual ~CGNalPacketizer();
    CGNalPacketizer(CGNalPacketizer const&) = delete;
    CGNalPacketizer& operator=(CGNalPacketizer const&) = delete;

    // The job-context operations: the device registry (copied, then the
    // connections are checked) and the device-controller registry (unused).
    virtual void setRegistry(CGFBlockEntryTable const& registry);
    virtual void setDeviceControllerRegistry(CGFBlockEntryTable const& registry);

    // 1: the message came over a connection and now targets its local
    // source; the caller routes it on. 0: queued, sent, taken as a status or
    // refused (see the README for who keeps it).
    tZyUInt32 processMessage(DSYSMOSTTypes::MessageType* message);
    void checkForPacketizerActions(int index);
    void checkPacketizerConnections();
    void setConfigurationStatus(tZyUInt32 status);

    // The back end, not owned; null: the connections never reach one.
    void setNetServices(IGNetServices* netServices) { mNetServices = netServices; }
    IGNetServices* getNetServices() const { return mNetServices; }

    TZyVector<CGNalPacketizerConnection> const& getConnections() const { return mConnections; }
    CGFBlockEntryTable const& getRegistry() const { return mRegistry; }
    tZyUInt32 getConfigurationStatus() const { return mConfigurationStatus; }

private:
    int findConnection(tZyUInt8 fblockID, tZyUInt8 instanceID) const;

    TZyVector<CGNalPacketizerConnection> mConnections;
    IGNetServices* mNetServices;
    CGFBlockEntryTable mRegistry;
    tZyUInt32 mConfigurationStatus;
};

#endif
