#ifndef MOST_IGNALMSGSINK_HPP
#define MOST_IGNALMSGSINK_HPP

// Everything that takes MOST messages from the NAL's message dispatcher: the
// NAL, the socket IPC, the MOST server's sink, the dispatcher itself.
#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class IGNalMsgSink
{
public:
    // Answers of processMessage.
    enum : tZyUInt32
    {
        MSG_TAKEN = 1,
        // The lower layer's buffers are full; the caller keeps the message.
        MSG_NO_BUFFER = 2,
        // Refused for now, to be tried again later; the caller keeps it.
        MSG_RETRY_LATER = 3,
        // The MOST server's sink's own answer; taken, like every other one.
        MSG_SERVER_OTHER = 4
    };

    virtual ~IGNalMsgSink();

    // Ownership passes unless the answer is MSG_NO_BUFFER or MSG_RETRY_LATER.
    virtual tZyUInt32 processMessage(DSYSMOSTTypes::MessageType* message) = 0;

    // The control-message retry of the dispatcher: a sink that wants the
    // pending control messages at once takes them (they become its own and
    // leave the vector). The defaults take none.
    virtual void takePendingCtrlMessages(TZyVector<DSYSMOSTTypes::MessageType*>& messages);
    virtual bool isTakingPendingCtrlMessages(DSYSMOSTTypes::MessageType const& first);
    // Compared with the number of pending control messages; 0 = no count.
    virtual tZyUInt32 getCtrlBufferCount();

    // Whether the subnet registers directly; the dispatcher does not ask.
    virtual bool isDirectSubnet(tZyUInt16 address);
};

#endif
