/*
 * Carries messages over packetizer connections, one for each pair of FBlock ID and instance ID. A
 * connection holds a state and two queues: pending messages still have to be sent, blocked ones
 * were sent by a flush and wait for a status. processMessage takes outgoing messages as well as
 * the status and data messages that come back, and finishes by letting checkForPacketizerActions
 * request a connect or flush the pending queue. A change of registry or configuration status goes
 * through checkPacketizerConnections, which revisits the whole connection list. Without net
 * services, messages are queued but nothing is requested or sent.
 */
#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GNalPacketizer.hpp>

#include "NalTrace.hpp"

namespace
{
using nal_trace::sPacketizerCheckActions;
using nal_trace::sPacketizerCheckConnections;
using nal_trace::sPacketizerProcessMessage;
using nal_trace::sPacketizerRemoveBlocked;
using nal_trace::sPacketizerRequeueBlocked;
using nal_trace::sPacketizerSetDeviceID;
using nal_trace::sPacketizerSetState;

typedef DSYSMOSTTypes::MessageType tMessage;
} // namespace

// ---------------------------------------------------------------- connection

CGNalPacketizerConnection::CGNalPacketizerConnection(tZyUInt16 sourceAddress, tZyUInt16 targetAddress,
                                                     tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                                                     tZyUInt8 opType, tZyUInt32 handle)
    : mState(STATE_DISCONNECTED), mSourceAddress(sourceAddress), mTargetAddress(targetAddress), mFBlockID(fblockID),
      mInstanceID(instanceID), mFunctionID(functionID), mOpType(opType), mHandle(handle)
{
}

// Records the state and traces the step into or out of STATE_DISCONNECTED. It touches neither the
// queues nor the net services, so the caller has to issue the matching connect or disconnect
// itself.
void CGNalPacketizerConnection::setConnectionState(tZyUInt32 state)
{
    CZyTraceScope trace(sPacketizerSetState);
    if (mState == STATE_DISCONNECTED && state != STATE_DISCONNECTED)
        trace.sendFormattedMessage("MSS-PH::!!! TODO !!! Inform internal controller about connection to counterpart "
                                   "FB=0x%02X, II=0x%02X, FID=0x%04X, OP=0x%02X",
                                   mFBlockID, mInstanceID, mFunctionID, mOpType);
    else if (mState != STATE_DISCONNECTED && state == STATE_DISCONNECTED)
        trace.sendFormattedMessage("MSS-PH::!!! TODO !!! Inform internal controller about disconnection to "
                                   "counterpart FB=0x%02X, II=0x%02X, FID=0x%04X, OP=0x%02X",
                                   mFBlockID, mInstanceID, mFunctionID, mOpType);
    // Stored last, because both tests above compare the old state with the new one.
    mState = state;
}

// Each queued message carries its own copy of the target address, and transmit is given nothing
// but the message. Both queues are therefore rewritten together with the connection, or a message
// queued earlier would still go to the old device.
void CGNalPacketizerConnection::setDevID(tZyUInt16 address)
{
    // Returning early is enough because queuePendingMessage stamps each message with the current
    // address, so the queues already agree with it.
    if (address == mTargetAddress)
        return;
    CZyTraceScope(sPacketizerSetDeviceID)
        .sendFormattedMessage("CGNalPacketizerConnection::setDevID() - Refresh target Device ID for this connection "
                              "and for all pending messages 0x%04X -> 0x%04X",
                              mTargetAddress, address);
    mTargetAddress = address;
    for (tMessage* m : mPending)
        m->targetAddress = address;
    for (tMessage* m : mBlocked)
        m->targetAddress = address;
}

// The queue takes the message over: from here on it is deleted after a status, on refusal or when
// the packetizer is destroyed. A null message is ignored.
void CGNalPacketizerConnection::queuePendingMessage(tMessage* message)
{
    if (!message)
        return;
    // The connection's address wins over the one the message came with, since the registry may
    // have given the device a new address in the meantime.
    message->targetAddress = mTargetAddress;
    mPending.push_back(message);
}

// Moves the oldest pending message to the end of the blocked queue, so both queues keep the
// sending order. The message stays alive because a failed status may still bring it back.
void CGNalPacketizerConnection::blockFirstPendingMessage()
{
    if (mPending.empty())
        return;
    mBlocked.push_back(mPending.front());
    mPending.erase(0);
}

// Called once a status confirms the sent block. The messages are not needed for a repeat any more
// and are deleted.
void CGNalPacketizerConnection::removeBlockedMessages()
{
    CZyTraceScope(sPacketizerRemoveBlocked)
        .sendFormattedMessage("CGNalPacketizerConnection::removeBlockedMessages - Removed %d blocked messages",
                              int(mBlocked.size()));
    // The queue holds plain pointers, so the messages are deleted first and the pointers dropped
    // afterwards.
    for (tMessage* m : mBlocked)
        delete m;
    mBlocked.clear();
}

// Blocked messages were sent before anything that is still pending, so they go back in front. With
// A and B blocked and C pending, the pending queue becomes A, B, C.
void CGNalPacketizerConnection::requeueBlockedMessages()
{
    mPending.insert(mPending.begin(), mBlocked.begin(), mBlocked.end());
    // The trace reads the size of the blocked queue, so it has to come before the clear.
    CZyTraceScope(sPacketizerRequeueBlocked)
        .sendFormattedMessage("CGNalPacketizerConnection::requeueBlockedMessages - Requeued %d blocked messages",
                              int(mBlocked.size()));
    mBlocked.clear();
}

// ---------------------------------------------------------------- packetizer

CGNalPacketizer::CGNalPacketizer() : mConnections(0), mNetServices(nullptr), mConfigurationStatus(0) {}

CGNalPacketizer::~CGNalPacketizer()
{
    // Messages still queued belong to the packetizer and are deleted here. Moving a message
    // between the queues never leaves it in both, so one pass over each queue deletes it once.
    for (CGNalPacketizerConnection& c : mConnections)
    {
        for (tMessage* m : c.getPendingMessages())
            delete m;
        for (tMessage* m : c.getBlockedMessages())
            delete m;
    }
}

void CGNalPacketizer::setRegistry(CGFBlockEntryTable const& registry)
{
    // The registry has to be stored before the check, which looks each connection up in mRegistry.
    mRegistry = registry;
    checkPacketizerConnections();
}

void CGNalPacketizer::setDeviceControllerRegistry(CGFBlockEntryTable const&) {}

// A status of 0 merely keeps checkPacketizerConnections from requesting lost connections again.
// Existing connections stay up, and checkForPacketizerActions does not look at the status at all.
void CGNalPacketizer::setConfigurationStatus(tZyUInt32 status)
{
    mConfigurationStatus = status;
    checkPacketizerConnections();
}

// Only FBlock ID and instance ID count, so messages with different function IDs share one
// connection, which keeps the function ID and operation type of the message that created it. The
// result is -1 if there is none.
int CGNalPacketizer::findConnection(tZyUInt8 fblockID, tZyUInt8 instanceID) const
{
    for (size_t i = 0; i < mConnections.size(); ++i)
        if (mConnections[i].getFBlockID() == fblockID && mConnections[i].getInstanceID() == instanceID)
            return int(i);
    return -1;
}

// Returns 1 only for data that arrived over a known connection; the message then carries the
// source address and handle of that connection. Status messages, outgoing messages, a null message
// and a message without a connection give 0.
tZyUInt32 CGNalPacketizer::processMessage(tMessage* m)
{
    CZyTraceScope trace(sPacketizerProcessMessage);
    if (!m)
        return 0;
    int index = findConnection(m->fblockID, m->instanceID);
    // Taken before the message is queued or readdressed below, as both can change its target
    // address.
    bool const external = DSYSMOSTTypes::isExtMostAddress(m->targetAddress);
    tZyUInt32 answer = 0;
    if (index < 0)
    {
        // Only a message to an external address may open a connection. A status or data message
        // for an unknown pair is traced and dropped from processing.
        if (!external)
        {
            trace.sendFormattedError("[NAL-PH] processEvent - Packetizer connection 0x%04X 0x%02X 0x%02X 0x%04X, "
                                     "not found!",
                                     m->targetAddress, m->fblockID, m->instanceID, m->functionID);
            return 0;
        }
        trace.sendFormattedMessage("[NAL-PH] processEvent - Create Packetizer connection 0x%04X 0x%02X 0x%02X 0x%04X",
                                   m->targetAddress, m->fblockID, m->instanceID, m->functionID);
        // Adding may move the connections in memory, so the new one is reached through its index.
        // It starts as STATE_DISCONNECTED, hence the message is queued and the call at the end of
        // this method requests the connect.
        mConnections.push_back(CGNalPacketizerConnection(m->sourceAddress, m->targetAddress, m->fblockID, m->instanceID,
                                                         m->functionID, m->opType, m->handle));
        index = int(mConnections.size() - 1);
        mConnections[size_t(index)].queuePendingMessage(m);
    }
    else if (!mNetServices || !external)
    {
        // From the packetizer side: a status of the connection, or data over it.
        CGNalPacketizerConnection& c = mConnections[size_t(index)];
        tZyUInt16 const target = c.getTargetAddress();
        // Only the low byte selects the case: a value of 0x010B gives 0x0B, which is case 11. Any
        // value outside 10 to 15 means data.
        switch (DSYSMOSTTypes::getRXTransmissionInfo(*m) & 0xFFu)
        {
        case 10:
            // The flushed block was delivered, so its copies can go.
            c.removeBlockedMessages();
            // Leaving STATE_CONNECTION_BUSY for STATE_PRE_CONNECTED makes the call to
            // checkForPacketizerActions below resume the flush. Any other state is left as it is.
            if (c.getState() == CGNalPacketizerConnection::STATE_CONNECTION_BUSY)
                c.setConnectionState(CGNalPacketizerConnection::STATE_PRE_CONNECTED);
            break;
        case 11:
            trace.sendFormattedMessage("[NAL-PH] processEvent - TRANSCTRL_PACKETIZER_TX_STATUS_FAILED, Requeue last "
                                       "block !");
            // The messages go back in front of the pending ones before the state changes, so that
            // the next flush repeats them first and in their old order.
            c.requeueBlockedMessages();
            if (c.getState() == CGNalPacketizerConnection::STATE_CONNECTION_BUSY)
            {
                trace.sendFormattedMessage("[NAL-PH] processEvent - -> STATE_PRE_CONNECTED");
                c.setConnectionState(CGNalPacketizerConnection::STATE_PRE_CONNECTED);
            }
            break;
        case 12:
            if (c.getState() == CGNalPacketizerConnection::STATE_CONNECTION_REQUESTED)
            {
                c.setConnectionState(CGNalPacketizerConnection::STATE_PRE_CONNECTED);
                // Messages sent over an earlier connection and never confirmed are still blocked.
                // They are requeued here, so the flush that follows sends them ahead of newer
                // ones.
                c.requeueBlockedMessages();
                trace.sendFormattedMessage("[NAL-PH] processEvent - Packetizer connection 0x%04X 0x%02X 0x%02X "
                                           "0x%04X, STATE_PRE_CONNECTED",
                                           target, c.getFBlockID(), c.getInstanceID(), c.getFunctionID());
            }
            else
                trace.sendFormattedError("[NAL-PH] processEvent - Packetizer connection 0x%04X 0x%02X 0x%02X 0x%04X, "
                                         "Expected state CGNalPacketizerConnection::STATE_CONNECTION_REQUESTED",
                                         target, c.getFBlockID(), c.getInstanceID(), c.getFunctionID());
            break;
        case 13:
            // checkForPacketizerActions runs right after this and sees STATE_DISCONNECTED, so a
            // new connect is requested at once as long as the registry still lists the target.
            c.setConnectionState(CGNalPacketizerConnection::STATE_DISCONNECTED);
            trace.sendFormattedMessage("[NAL-PH] processEvent - Packetizer connection 0x%04X 0x%02X 0x%02X 0x%04X, "
                                       "connect result error -> STATE_DISCONNECTED",
                                       target, c.getFBlockID(), c.getInstanceID(), c.getFunctionID());
            break;
        case 14:
            trace.sendFormattedMessage("[NAL-PH] processEvent - Packetizer connection 0x%04X 0x%02X 0x%02X 0x%04X, "
                                       "Backward connection was established",
                                       target, c.getFBlockID(), c.getInstanceID(), c.getFunctionID());
            break;
        case 15:
            trace.sendFormattedMessage("[NAL-PH] processEvent - Packetizer connection 0x%04X 0x%02X 0x%02X 0x%04X was "
                                       "closed",
                                       target, c.getFBlockID(), c.getInstanceID(), c.getFunctionID());
            break;
        default:
            // Data goes to whoever opened the connection: the source address and handle were taken
            // from the first outgoing message. The result 1 tells the caller to pass the message
            // on.
            m->targetAddress = c.getSourceAddress();
            m->handle = c.getHandle();
            answer = 1;
            break;
        }
    }
    else
    {
        CGNalPacketizerConnection& c = mConnections[size_t(index)];
        if (c.getState() == CGNalPacketizerConnection::STATE_CONNECTED)
        {
            // In STATE_CONNECTED a message is sent directly and deleted when transmit answers 0;
            // it never enters the blocked queue. Only messages sent by a flush are kept for a
            // repeat.
            tZyUInt8 const r = mNetServices->transmit(*m);
            if (r == 0)
                delete m;
            else if (r == IGNetServices::TRANSMIT_REFUSED)
            {
                // No status will come for it: the connection stays ready.
                trace.sendFormattedError("[NAL-PH] processEvent - Message refused for good, dropped");
                delete m;
            }
            else
            {
                trace.sendFormattedMessage("[NAL-PH] processEvent - Message send error -> STATE_CONNECTION_BUSY");
                // The message waits in the pending queue until a status 10 or 11 lifts the busy
                // state and starts a flush.
                c.setConnectionState(CGNalPacketizerConnection::STATE_CONNECTION_BUSY);
                c.queuePendingMessage(m);
            }
        }
        else
            c.queuePendingMessage(m);
    }
    // The state may just have changed, or a new connection may have been added, so the next action
    // is taken here. The paths that found no connection have already returned, so the index is
    // valid.
    checkForPacketizerActions(index);
    return answer;
}

// Acts on two states only: STATE_DISCONNECTED leads to a connect request and STATE_PRE_CONNECTED
// to a flush of the pending queue. The requested and busy states wait for a status message.
void CGNalPacketizer::checkForPacketizerActions(int index)
{
    if (index < 0 || !mNetServices || index >= int(mConnections.size()))
        return;
    CZyTraceScope trace(sPacketizerCheckActions);
    CGNalPacketizerConnection& c = mConnections[size_t(index)];
    if (c.getState() == CGNalPacketizerConnection::STATE_DISCONNECTED)
    {
        // If the target is not registered, the messages simply stay queued. A later registry that
        // lists it lets checkPacketizerConnections request the connect, provided the configuration
        // status is not 0.
        int const at = mRegistry.findKey(c.getFBlockKey());
        if (at < 0)
        {
            trace.sendFormattedMessage("MSS-PH::checkForPacketizerActions() - Packetizer Target FBlock not in "
                                       "Registry, skip connect request");
            return;
        }
        // The address is refreshed first because the connect request below reads it from the
        // connection.
        c.setDevID(mRegistry.get(at).deviceAddress);
        trace.sendFormattedMessage("MSS-PH::checkForPacketizerActions - Packetizer Target FBlock found in Registry.");
        // A result other than 0 means the request was accepted. Otherwise the state stays
        // STATE_DISCONNECTED, and the next message for this connection tries again.
        if (mNetServices->packetizerConnect(c.getTargetAddress(), c.getFBlockID(), c.getInstanceID(), c.getFunctionID(),
                                            c.getOpType()) != 0)
        {
            trace.sendFormattedMessage("MSS-PH::checkForPacketizerActions() - Packetizer connection requested, switch "
                                       "connection state to STATE_CONNECTION_REQUESTED");
            c.setConnectionState(CGNalPacketizerConnection::STATE_CONNECTION_REQUESTED);
        }
        else
            trace.sendFormattedError("MSS-PH::checkForPacketizerActions() - Unable to establish Packetizer connection "
                                     "!!!");
    }
    else if (c.getState() == CGNalPacketizerConnection::STATE_PRE_CONNECTED)
    {
        trace.sendFormattedMessage("MSS-PH::checkForPacketizerActions - STATE_PRE_CONNECTED");
        // Suppose A, B and C are pending: A is accepted and moves to the blocked queue, B is
        // refused and deleted, C gets answer 2 and stays in front while the state becomes busy.
        // Status 10 then deletes A and the flush resumes with C.
        while (!c.getPendingMessages().empty())
        {
            tMessage* m = c.getPendingMessages().front();
            trace.sendFormattedMessage("[NAL-PH] Next Queued Message to send: %02X%02X %04X %02X %04X", m->fblockID,
                                       m->instanceID, m->functionID, m->opType, m->payload.getSize());
            tZyUInt8 const r = mNetServices->transmit(*m);
            if (r == IGNetServices::TRANSMIT_REFUSED)
            {
                trace.sendFormattedError("MSS-PH::checkForPacketizerActions() - Pending message refused for good, "
                                         "dropped");
                // Taken out of the queue before the delete, so the queue never holds a pointer to
                // a deleted message.
                c.getPendingMessages().erase(0);
                delete m;
                continue;
            }
            if (r == 2 || r == 4)
            {
                trace.sendFormattedMessage("MSS-PH::checkForPacketizerActions() - Packetizer denied sending pending "
                                           "message -> STATE_CONNECTION_BUSY");
                c.setConnectionState(CGNalPacketizerConnection::STATE_CONNECTION_BUSY);
                return;
            }
            // Sent but not confirmed: the message is kept so that a status 11 can requeue it.
            c.blockFirstPendingMessage();
        }
        trace.sendFormattedMessage("MSS-PH::checkForPacketizerActions() - Pending messages flushed, switch connection "
                                   "state to STATE_CONNECTED");
        // Blocked messages may still be waiting at this point. A later status 10 deletes them
        // without changing the state.
        c.setConnectionState(CGNalPacketizerConnection::STATE_CONNECTED);
    }
}

// Compares each connection with the registry after a change. A listed target gets its address
// refreshed and, if disconnected, a new request; a connection whose target has vanished is closed.
void CGNalPacketizer::checkPacketizerConnections()
{
    if (!mNetServices)
        return;
    CZyTraceScope trace(sPacketizerCheckConnections);
    for (CGNalPacketizerConnection& c : mConnections)
    {
        int const at = mRegistry.findKey(c.getFBlockKey());
        if (at >= 0)
        {
            // Done in any state, so a device that comes back under another address also gets the
            // messages already queued for it.
            c.setDevID(mRegistry.get(at).deviceAddress);
            if (c.getState() == CGNalPacketizerConnection::STATE_DISCONNECTED && mConfigurationStatus != 0)
            {
                trace.sendFormattedMessage("MSS-PH::processEvent - Registry has changed, packtizer connection will be "
                                           "reestablished");
                c.setConnectionState(CGNalPacketizerConnection::STATE_CONNECTION_REQUESTED);
                mNetServices->packetizerConnect(c.getTargetAddress(), c.getFBlockID(), c.getInstanceID(),
                                                c.getFunctionID(), c.getOpType());
            }
        }
        else if (c.getState() != CGNalPacketizerConnection::STATE_DISCONNECTED)
        {
            trace.sendFormattedMessage(
                "MSS-PH::processEvent - Registry has changed, packteizer connection is not found "
                "anymore and has to be disconnected");
            // The queues are left untouched, so undelivered messages wait for the FBlock to be
            // registered again.
            mNetServices->packetizerDisconnect(c.getTargetAddress(), c.getFBlockID(), c.getInstanceID(),
                                               c.getFunctionID(), c.getOpType());
            c.setConnectionState(CGNalPacketizerConnection::STATE_DISCONNECTED);
        }
    }
}
