/*
 * Wraps the kernel's message passing calls: connecting to a channel, sending, receiving, replying
 * and sending pulses. Calls interrupted by a signal are repeated, so callers of the message
 * functions do not see EINTR as a result. The receive functions pack their arguments into a small
 * functor and share receiveLoop, which applies the time-out and decides whether a pulse ends the
 * wait. Failures come back as -1 or false, with the reason left in errno.
 */
#include <corekit/ZyChannelAccess.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <cerrno>

namespace
{
const int kReceiveStates = ZyOperatingSystem::sTimeoutReceive;
// A sender can block twice, first until the message is received and then until the reply comes, so
// the time-out has to cover both states.
const int kSendStates = ZyOperatingSystem::sTimeoutSend | ZyOperatingSystem::sTimeoutReply;

// One receive attempt; returns the kernel's result.
struct SFlatReceive
{
    void* msg;
    int bytes;
    _msg_info* info;
    int operator()(int chid) const { return plat_msg_receive(chid, msg, static_cast<size_t>(bytes), info); }
};
struct SVectorReceive
{
    iovec const* iov;
    int parts;
    _msg_info* info;
    int operator()(int chid) const { return plat_msg_receivev(chid, iov, parts, info); }
};
struct SPulseReceive
{
    void* pulse;
    int bytes;
    int operator()(int chid) const { return plat_msg_receive_pulse(chid, pulse, static_cast<size_t>(bytes), nullptr); }
};

// Receives with the time-out rules; pulses are dropped unless wanted.
template <class Receive> int receiveLoop(int chid, int timeoutMs, bool pulsesWanted, const Receive& receiveOnce)
{
    if (timeoutMs == -1)
    {
        for (;;)
        {
            const int r = receiveOnce(chid);
            if (r == -1 && errno == EINTR)
            {
                continue;
            }
            if (r == 0 && !pulsesWanted)
            {
                continue;
            }
            return r;
        }
    }
    // The deadline is computed once, before the loop. Interrupted calls and dropped pulses
    // therefore use up the caller's time instead of starting it anew.
    const std::uint64_t deadline = ZyOperatingSystem::calculateKernelTimeout(timeoutMs);
    if (deadline == 0)
    {
        return -1;
    }
    for (;;)
    {
        // The time-out is set again before each attempt, since the one set earlier belonged to the
        // previous blocking call.
        if (!ZyOperatingSystem::setKernelTimeout(deadline, kReceiveStates))
        {
            if (errno == EINTR)
            {
                continue;
            }
            return -1;
        }
        const int r = receiveOnce(chid);
        if (r == -1)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return -1;
        }
        if (r == 0 && !pulsesWanted)
        {
            continue;
        }
        return r;
    }
}
} // namespace

// On failure coid is set to exactly -1, whatever negative value the kernel gave. A connection id
// already held in coid is overwritten without being detached.
bool ZyChannelAccess::attach(int& coid, int const& chid, int pid, unsigned int nd)
{
    coid = plat_connect_attach(nd, pid, chid, PLAT_NTO_SIDE_CHANNEL, PLAT_NTO_COF_CLOEXEC);
    if (coid < 0)
    {
        coid = -1;
    }
    return coid != -1;
}

bool ZyChannelAccess::attachEx(int& coid, int const& chid, int pid, unsigned int nd, char const*)
{
    return attach(coid, chid, pid, nd);
}

int ZyChannelAccess::send(int const& coid, void const* smsg, int sbytes, void* rmsg, int rbytes)
{
    // A repeated call passes the whole message and the full reply buffer again. There is no time
    // limit here, so the caller waits as long as the receiver takes.
    long r;
    do
    {
        r = plat_msg_send(coid, smsg, static_cast<size_t>(sbytes), rmsg, static_cast<size_t>(rbytes));
    } while (r == -1 && errno == EINTR);
    return static_cast<int>(r);
}

int ZyChannelAccess::sendv(int const& coid, iovec const* siov, int sparts, iovec const* riov, int rparts)
{
    long r;
    do
    {
        r = plat_msg_sendv(coid, siov, sparts, riov, rparts);
    } while (r == -1 && errno == EINTR);
    return static_cast<int>(r);
}

int ZyChannelAccess::sendv(int const& coid, iovec const* siov, int sparts, iovec const* riov, int rparts, int timeoutMs)
{
    if (timeoutMs == -1)
    {
        return sendv(coid, siov, sparts, riov, rparts);
    }
    const std::uint64_t deadline = ZyOperatingSystem::calculateKernelTimeout(timeoutMs);
    if (deadline == 0)
    {
        return -1;
    }
    for (;;)
    {
        // r starts as -1 so that a failed setKernelTimeout and a failed send share the errno check
        // below.
        long r = -1;
        if (ZyOperatingSystem::setKernelTimeout(deadline, kSendStates))
        {
            r = plat_msg_sendv(coid, siov, sparts, riov, rparts);
            if (r >= 0)
            {
                return static_cast<int>(r);
            }
        }
        if (errno != EINTR)
        {
            return -1;
        }
        // Without this check, signals arriving in quick succession could keep the loop running
        // beyond the deadline.
        if (ZyOperatingSystem::getClockValue(ZyOperatingSystem::sClockMonotonic) >= deadline)
        {
            errno = ETIMEDOUT;
            return -1;
        }
        // The clock call may have changed errno, so EINTR is put back before the next pass, which
        // reads errno again on failure.
        errno = EINTR;
    }
}

int ZyChannelAccess::receive(int const& chid, void* msg, int bytes, int timeoutMs, _msg_info* info)
{
    return receiveLoop(chid, timeoutMs, false, SFlatReceive{msg, bytes, info});
}

int ZyChannelAccess::receivev(int const& chid, iovec const* iov, int parts, int timeoutMs, _msg_info* info)
{
    return receiveLoop(chid, timeoutMs, false, SVectorReceive{iov, parts, info});
}

int ZyChannelAccess::receiveMessageOrPulse(int const& chid, void* msg, int bytes, int timeoutMs, _msg_info* info)
{
    return receiveLoop(chid, timeoutMs, true, SFlatReceive{msg, bytes, info});
}

int ZyChannelAccess::receiveMessageOrPulsev(int const& chid, iovec const* iov, int parts, int timeoutMs,
                                            _msg_info* info)
{
    return receiveLoop(chid, timeoutMs, true, SVectorReceive{iov, parts, info});
}

int ZyChannelAccess::receivePulse(int const& chid, void* pulse, int bytes, int timeoutMs)
{
    // Pulses must be wanted here: with false, receiveLoop would throw away each 0 result and keep
    // waiting.
    return receiveLoop(chid, timeoutMs, true, SPulseReceive{pulse, bytes});
}

bool ZyChannelAccess::reply(int rcvid, int status, void const* msg, int size)
{
    int r;
    do
    {
        // A size of zero or less sends only the status, and msg is then ignored.
        r = plat_msg_reply(rcvid, status, size > 0 ? msg : nullptr, size > 0 ? static_cast<size_t>(size) : 0);
    } while (r == -1 && errno == EINTR);
    return r != -1;
}

bool ZyChannelAccess::errorReply(int rcvid, int error)
{
    int r;
    do
    {
        r = plat_msg_error(rcvid, error);
    } while (r == -1 && errno == EINTR);
    return r != -1;
}

int ZyChannelAccess::read(int rcvid, void* msg, int bytes, int offset)
{
    long r;
    do
    {
        r = plat_msg_read(rcvid, msg, static_cast<size_t>(bytes), static_cast<size_t>(offset));
    } while (r == -1 && errno == EINTR);
    return static_cast<int>(r);
}

bool ZyChannelAccess::sendPulse(int const& coid, int code, intptr_t value)
{
    int priority = 10;
    if (plat_thread_get_priority(plat_thread_self(), &priority) != 0)
    {
        // The failed call may have written to priority, so the default is stored again.
        priority = 10;
    }
    return sendPulse(coid, priority, code, value);
}

bool ZyChannelAccess::sendPulse(int const& coid, int priority, int code, intptr_t value)
{
    int r;
    do
    {
        r = plat_msg_send_pulse(coid, priority, code, value);
    } while (r == -1 && errno == EINTR);
    return r != -1;
}
