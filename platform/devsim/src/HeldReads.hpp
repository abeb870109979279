// Reads that wait for a record, and the ionotify lists of a record device
// (EventDevice, FrameQueueDevice). Used with the device's lock held.
#pragma once

#include <devsim/Device.hpp>

#include <plat/iofunc.h>

#include <cstring>
#include <deque>

namespace devsim
{

class HeldReads
{
public:
    HeldReads() { std::memset(notify, 0, sizeof notify); }

    struct Waiter
    {
        int rcvid;
        size_t max;
    };

    void add(int rcvid, size_t max) { m_waiters.push_back(Waiter{rcvid, max}); }

    // Hands records from next(Bytes&) to the waiting reads in order; a read
    // its client gave up (released(rcvid) false) is skipped. The records
    // handed go to logged(record).
    template <class Next, class Released, class Logged> void serve(Next next, Released released, Logged logged)
    {
        while (!m_waiters.empty())
        {
            Waiter w = m_waiters.front();
            m_waiters.pop_front();
            struct plat_msg_info info;
            if (plat_msg_info(w.rcvid, &info) != 0) // its client is gone: no record for it
            {
                released(w.rcvid);
                continue;
            }
            if (!released(w.rcvid))
                continue;
            Bytes r;
            if (!next(r))
            {
                m_waiters.push_front(w);
                return;
            }
            size_t n = std::min(r.size(), w.max);
            logged(r);
            plat_msg_reply(w.rcvid, (long)n, r.data(), n);
        }
    }

    bool empty() const { return m_waiters.empty(); }
    size_t size() const { return m_waiters.size(); }

    plat_iofunc_notify_t notify[3];

private:
    std::deque<Waiter> m_waiters;
};

} // namespace devsim
