/*
 * Collects a byte stream into 8-byte messages and forwards each as a pulse. The owner calls
 * onReadable when data is waiting; it drains the socket, keeps an unfinished message in mMessage
 * for the next call, and closes the socket itself at end of stream or on an error.
 */
#include "TCPMasterNotificationReceiver.hpp"

#include "Log.hpp"
#include "Wire.hpp"

#include <plat/neutrino.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

TCPMasterNotificationReceiver::TCPMasterNotificationReceiver(int socket, int coid, int priority)
    : mSocket(socket), mCoid(coid), mPriority(priority)
{
}

TCPMasterNotificationReceiver::~TCPMasterNotificationReceiver()
{
    closeSocket();
}

void TCPMasterNotificationReceiver::closeSocket()
{
    if (mSocket < 0)
        return;
    while (::close(mSocket) < 0 && errno == EINTR)
    {
    }
    mSocket = -1;
}

bool TCPMasterNotificationReceiver::onReadable()
{
    if (mSocket < 0)
        return false;
    for (;;)
    {
        // Asks for no more than the current message lacks: with 5 bytes held, 3 are requested, so
        // two messages cannot mix in the buffer.
        const ssize_t n = ::recv(mSocket, mMessage + mHave, sizeof mMessage - mHave, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n == 0)
        {
            Log::msg(2, "TCP notification interface closed");
            closeSocket();
            return false;
        }
        if (n < 0)
        {
            Log::err("Error occurred on device fd=%d: err=%d\n", mSocket, errno);
            closeSocket();
            return false;
        }
        mHave += static_cast<std::size_t>(n);
        if (mHave < sizeof mMessage)
            continue;
        mHave = 0;
        mDelivered = true;
        const std::uint32_t code = Wire::getU32(mMessage);
        const std::uint32_t value = Wire::getU32(mMessage + 4);
        Log::msg(3, "Received notification code=%d, value=%d", static_cast<int>(code), static_cast<int>(value));
        // A pulse that cannot be sent is logged and dropped; the connection goes on with the next
        // message.
        if (plat_msg_send_pulse(mCoid, mPriority, static_cast<int>(code), static_cast<std::intptr_t>(value)) < 0)
            Log::warn(1, "Cannot pass notification code=%d on: errno %d", static_cast<int>(code), errno);
    }
}
