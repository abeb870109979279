#ifndef NAMEREGISTRY_TCPMASTERNOTIFICATIONRECEIVER_HPP
#define NAMEREGISTRY_TCPMASTERNOTIFICATIONRECEIVER_HPP

// The slave's end of the master's notification connection: 8-byte
// messages {code, value} turned into pulses on the registry's own channel.
#include <cstddef>
#include <cstdint>

class TCPMasterNotificationReceiver
{
public:
    // Takes the accepted socket; coid: connection to the own channel.
    TCPMasterNotificationReceiver(int socket, int coid, int priority);
    ~TCPMasterNotificationReceiver();

    // Called when the socket is readable; false once the receiver ended
    // (end of stream or an error closed the socket).
    bool onReadable();
    int socket() const { return mSocket; }
    // True while a message is begun and not yet whole.
    bool partial() const { return mHave > 0; }
    // True once a whole message came: a peer that talks, not an idle one.
    bool delivered() const { return mDelivered; }

private:
    void closeSocket();

    int mSocket;
    int mCoid;
    int mPriority;
    std::uint8_t mMessage[8] = {0};
    std::size_t mHave = 0;
    bool mDelivered = false;
};

#endif
