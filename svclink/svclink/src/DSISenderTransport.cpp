/*
 * Hands pulses from arbitrary threads to the one thread that dispatches them to a CDSIConnection,
 * either through an in-process queue or through a socket pair. send() blocks its caller until
 * reply() delivers a status, while post() returns as soon as the pulse is queued or written. The
 * dispatching thread first calls readInputQueue() to take in records and then singleDispatch() to
 * handle them one at a time. In the queue version mMutex guards mQueue, mOpen and mSleeping;
 * mBatch, mNext and mCurrent are used without it, so reading, dispatching, replying and closing
 * belong on one thread.
 */
#include <svclink/DSIConnection.hpp>
#include <svclink/DSISenderTransport.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <plat/neutrino.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <sys/socket.h>
#include <corekit/ZyThreadCtrl.hpp>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Precedes each record on the stream socket, which keeps no message boundaries itself; length
// counts the payload bytes that follow.
struct SRecordHead
{
    std::uint32_t kind; // 1 posted, 2 sent
    std::uint32_t length;
};

void makePulse(struct plat_pulse& p, int code, intptr_t value)
{
    // Cleared first, because the socket version sends the whole structure and unset bytes would go
    // with it.
    std::memset(&p, 0, sizeof p);
    p.code = static_cast<std::int8_t>(code);
    p.value.sival_ptr = reinterpret_cast<void*>(value);
}

// Waits for all n bytes and starts again only if a signal came before any arrived. End of stream
// or an error can still give a short count, so callers compare the result with n.
ssize_t retryRecv(int fd, void* buf, std::size_t n)
{
    ssize_t r;
    do
        r = recv(fd, buf, n, MSG_WAITALL | MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r;
}

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE that could
// end the process.
ssize_t retryWrite(int fd, void const* buf, std::size_t n)
{
    ssize_t r;
    do
        r = ::send(fd, buf, n, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r;
}

void closeRetry(int& fd)
{
    if (fd < 0)
        return;
    while (::close(fd) < 0 && errno == EINTR)
    {
    }
    // Makes a second close of the transport do nothing.
    fd = -1;
}
} // namespace

// ---- in-process queue ----

namespace
{
// Waits while word is seen, for at most timeoutNs (< 0: without end).
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::int64_t timeoutNs)
{
    // 1500000000 ns splits into 1 s and 500000000 ns. A negative time-out does not use this value;
    // a null pointer is passed instead.
    timespec ts;
    ts.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
    ts.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
    // The kernel sleeps only if word still equals seen, so a change made just before the call is
    // not missed. It may also return early, so callers look at their condition again.
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, timeoutNs < 0 ? nullptr : &ts, nullptr, 0);
}

void futexWakeOne(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The priority of the posting thread, as a pulse would carry it.
int callerPriority()
{
    int const p = CZyThreadCtrl::getPriority(CZyThreadCtrl::getCurrentThreadId());
    return p < 0 ? 10 : p;
}
} // namespace

// Lives on the stack of the thread blocked in send(). The status has to be written before done is
// stored with release order; the acquire load in send() then guarantees that the sender sees it.
struct CDSISenderTransportQueue::Waiter
{
    std::atomic<std::uint32_t> done{0u};
    int status = -1;
};

CDSISenderTransportQueue::CDSISenderTransportQueue()
    : mOpen(false), mSleeping(false), mWake(0u), mWakeHeld(false), mPosted(0u), mTaken(0u), mSpin(), mNext(0u),
      mCurrent(nullptr), mNotificationChid(-1)
{
}

bool CDSISenderTransportQueue::open()
{
    std::lock_guard<std::mutex> g(mMutex);
    mOpen = true;
    return true;
}

void CDSISenderTransportQueue::release(Item const& item, int status)
{
    // Posted items have no waiter and need no answer.
    if (item.waiter == nullptr)
        return;
    item.waiter->status = status;
    item.waiter->done.store(1u, std::memory_order_release);
    futexWakeOne(item.waiter->done);
}

void CDSISenderTransportQueue::close()
{
    std::vector<Item> left;
    {
        // Closing and taking the queue happen in one locked section: a concurrent push() either
        // gets its item into left or is refused with ESRCH, so no sender waits on an item nobody
        // will see.
        std::lock_guard<std::mutex> g(mMutex);
        mOpen = false;
        left.swap(mQueue);
    }
    // Posted records are the owner's to drain before; blocked senders get
    // their -1 and free their own.
    for (std::size_t i = mNext; i < mBatch.size(); ++i)
        release(mBatch[i], -1);
    for (Item const& item : left)
        release(item, -1);
    mBatch.clear();
    mNext = 0u;
    mCurrent = nullptr;
}

// Adds an item and decides whether the reader needs waking. Returns false with ESRCH once the
// transport is closed.
bool CDSISenderTransportQueue::push(Item const& item, bool wakeNow)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (!mOpen)
        {
            errno = ESRCH;
            return false;
        }
        // The queue is kept in falling priority, with equal priorities in order of arrival. Into
        // 20, 10, 10 a new 15 goes to index 1 and a new 10 to the end.
        std::size_t at = mQueue.size();
        while (at > 0u && mQueue[at - 1u].priority < item.priority)
            --at;
        mQueue.insert(mQueue.begin() + static_cast<std::ptrdiff_t>(at), item);
        mPosted.fetch_add(1u, std::memory_order_release);
        if (mSleeping)
        {
            // The first post wakes it; later ones find it awake.
            mSleeping = false;
            // Changed under the mutex that readInputQueue() holds while it notes the old value. A
            // post between its unlock and its futex call therefore makes the values differ, and
            // the wait ends at once.
            mWake.fetch_add(1u, std::memory_order_relaxed);
            wake = true;
        }
    }
    if (wake)
    {
        // With the wake held back, later posts see mSleeping already cleared and wake nobody, so
        // wakeSender() must follow or a sleeping reader stays asleep until its time-out.
        if (wakeNow)
            futexWakeOne(mWake);
        else
            mWakeHeld.store(true, std::memory_order_relaxed);
    }
    return true;
}

void CDSISenderTransportQueue::wakeSender()
{
    // The exchange lets one caller perform the held wake and makes the call cheap when there is
    // none.
    if (mWakeHeld.exchange(false, std::memory_order_relaxed))
        futexWakeOne(mWake);
}

// Blocks until the item is answered or the transport closes. It must not run on the dispatching
// thread, which would then wait for itself. A status of -1, whether from close() or from an item
// without a reply, comes with errno set to ESRCH.
int CDSISenderTransportQueue::send(void const* item, int length)
{
    if (length < 0 || static_cast<std::size_t>(length) > sizeof(struct plat_pulse))
    {
        errno = EINVAL;
        return -1;
    }
    Waiter w;
    Item it;
    it.priority = callerPriority();
    std::memset(&it.pulse, 0, sizeof it.pulse);
    std::memcpy(&it.pulse, item, static_cast<std::size_t>(length));
    it.waiter = &w;
    if (!push(it, true))
        return -1;
    while (w.done.load(std::memory_order_acquire) == 0u)
        futexWait(w.done, 0u, -1);
    if (w.status == -1)
        errno = ESRCH;
    return w.status;
}

bool CDSISenderTransportQueue::post(int code, intptr_t value)
{
    return post(callerPriority(), code, value);
}

bool CDSISenderTransportQueue::post(int priority, int code, intptr_t value)
{
    return pushPulse(priority, code, value, true);
}

bool CDSISenderTransportQueue::postUnwoken(int priority, int code, intptr_t value)
{
    return pushPulse(priority, code, value, false);
}

bool CDSISenderTransportQueue::pushPulse(int priority, int code, intptr_t value, bool wakeNow)
{
    Item it;
    it.priority = priority;
    makePulse(it.pulse, code, value);
    it.waiter = nullptr;
    return push(it, wakeNow);
}

// Handles one item of the batch and returns true while more remain. The batch must not be empty,
// so readInputQueue() has to have filled it.
bool CDSISenderTransportQueue::singleDispatch(CDSIConnection& connection)
{
    if (mNext >= mBatch.size())
    {
        doCheapAssert(287, "CDSIConnection");
        return false;
    }
    // Copied because a handler that closes the transport clears mBatch.
    Item const item = mBatch[mNext++];
    // Set before the handler runs, since reply() finds the blocked sender through it. The receive
    // id passed on merely tells sent (1) from posted (0).
    mCurrent = item.waiter;
    connection.handleData(item.waiter != nullptr ? 1 : 0, const_cast<struct plat_pulse&>(item.pulse));
    // A sent item is always answered, also when no handler replied.
    if (mCurrent != nullptr)
        reply(1, -1);
    return mNext < mBatch.size();
}

int CDSISenderTransportQueue::getInputQueueFd()
{
    doCheapAssert(298, "CDSIConnection");
    return -1;
}

// Moves waiting items into the batch. A time-out of 0 does not wait, a negative one has no limit,
// and a positive one is in milliseconds. The wait is not repeated after an early return or a
// time-out, so the batch can still be empty afterwards.
void CDSISenderTransportQueue::readInputQueue(int timeoutMs)
{
    // Drops the items already dispatched. Any not yet handled stay in front of the new ones, even
    // if a new one has higher priority.
    if (mNext > 0u)
    {
        mBatch.erase(mBatch.begin(), mBatch.begin() + static_cast<std::ptrdiff_t>(mNext));
        mNext = 0u;
    }
    // A post while the sender spins needs no wake-up. It spins as the
    // platform's own waiters do, so a hand-off costs no more than the message
    // that brought it, and not at all while its waits are longer. A timed
    // wait spins within its time-out and sleeps for the rest of it.
    // the platform's spin ends are CLOCK_MONOTONIC ns too
    auto const now = [] { return static_cast<std::int64_t>(ZyOperatingSystem::getSysPageTime()); };
    // A time-out of 250 ms lies 250000000 ns ahead; 0 stands for no deadline.
    std::int64_t const deadline = timeoutMs > 0 ? now() + std::int64_t{timeoutMs} * 1000000 : 0;
    if (timeoutMs != 0)
    {
        auto const posted = [](void* q)
        {
            auto* const self = static_cast<CDSISenderTransportQueue*>(q);
            // Compares for inequality rather than order, so the counter may wrap around.
            return self->mPosted.load(std::memory_order_acquire) != self->mTaken ? 1 : 0;
        };
        std::int64_t const spinEnd = plat_spin_begin(&mSpin);
        plat_spin_until(deadline != 0 && spinEnd > deadline ? deadline : spinEnd, posted, this);
    }
    std::unique_lock<std::mutex> g(mMutex);
    if (mQueue.empty() && timeoutMs != 0 && mOpen)
    {
        mSleeping = true;
        std::uint32_t const seen = mWake.load(std::memory_order_relaxed);
        g.unlock();
        // If spinning used up the time, the remainder is clamped to 0, since a negative value
        // would mean waiting without end.
        futexWait(mWake, seen, deadline != 0 ? std::max<std::int64_t>(deadline - now(), 0) : -1);
        g.lock();
        mSleeping = false;
    }
    if (timeoutMs != 0)
        plat_spin_end(&mSpin);
    // push() raises the counter under this same mutex, so the number matches exactly the items
    // taken below.
    mTaken = mPosted.load(std::memory_order_relaxed);
    if (mBatch.empty())
        mBatch.swap(mQueue);
    else
    {
        mBatch.insert(mBatch.end(), mQueue.begin(), mQueue.end());
        mQueue.clear();
    }
}

// Clearing mCurrent first means an item is answered once; another reply, or one to a posted item,
// does nothing.
void CDSISenderTransportQueue::reply(int, int status)
{
    Waiter* const w = mCurrent;
    mCurrent = nullptr;
    if (w == nullptr)
        return;
    w->status = status;
    w->done.store(1u, std::memory_order_release);
    futexWakeOne(w->done);
}

// ---- socket pair ----

CDSISenderTransportSocket::CDSISenderTransportSocket() : mWriteFd(-1), mReadFd(-1), mNotificationChid(-1)
{
    // -1 marks that no record has been read; 0 and 1 stand for posted and sent ones.
    mReading.receiveId = -1;
    std::memset(&mReading.pulse, 0, sizeof mReading.pulse);
}

bool CDSISenderTransportSocket::open()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return false;
    // Both ends are used in both directions: senders write records to the first and read their
    // status from it, while the dispatcher reads records from the second and writes the status
    // there.
    mWriteFd = sv[0];
    mReadFd = sv[1];
    return true;
}

void CDSISenderTransportSocket::close()
{
    closeRetry(mWriteFd);
    closeRetry(mReadFd);
}

int CDSISenderTransportSocket::send(void const* item, int length)
{
    if (length < 0 || static_cast<std::size_t>(length) > sizeof(struct plat_pulse))
        return -1;
    // Held until the status has been read. A status carries no id, so a second sender at this
    // point could take the answer meant for the first.
    TZyAutoLock<CZyCriticalSection> guard(mSendLock);
    SRecordHead head = {2u, static_cast<std::uint32_t>(length)};
    iovec iov[2];
    iov[0].iov_base = &head;
    iov[0].iov_len = sizeof head;
    iov[1].iov_base = const_cast<void*>(item);
    iov[1].iov_len = static_cast<std::size_t>(length);
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t w;
    // Head and payload leave in one call because post() writes to the same socket without the
    // lock. With the 8-byte head, a payload of 16 bytes must report 24 written.
    do
        w = sendmsg(mWriteFd, &msg, MSG_NOSIGNAL);
    while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(sizeof head) + length)
        return -1;
    std::int32_t status = -1;
    if (retryRecv(mWriteFd, &status, sizeof status) != static_cast<ssize_t>(sizeof status))
        return -1;
    return status;
}

bool CDSISenderTransportSocket::post(int code, intptr_t value)
{
    struct
    {
        SRecordHead head;
        struct plat_pulse pulse;
    } rec;
    // The reader takes head and pulse as two consecutive pieces, so the structure must have no
    // padding between them.
    rec.head.kind = 1u;
    rec.head.length = sizeof rec.pulse;
    makePulse(rec.pulse, code, value);
    return retryWrite(mWriteFd, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec);
}

// The socket delivers in order of writing, so the priority is ignored.
bool CDSISenderTransportSocket::post(int, int code, intptr_t value)
{
    return post(code, value);
}

bool CDSISenderTransportSocket::haveDataToDispatch()
{
    TZyAutoLock<CZyCriticalSection> guard(mQueueLock);
    return !mQueue.empty();
}

bool CDSISenderTransportSocket::singleDispatch(CDSIConnection& connection)
{
    QueuedElement e;
    e.receiveId = -1;
    bool more = false;
    {
        // The lock covers only the removal; the handler runs without it, so records can be queued
        // meanwhile.
        TZyAutoLock<CZyCriticalSection> guard(mQueueLock);
        if (!mQueue.empty())
        {
            e = mQueue.front();
            mQueue.pop_front();
        }
        more = !mQueue.empty();
    }
    if (e.receiveId >= 0)
        connection.handleData(e.receiveId, e.pulse);
    return more;
}

// Takes in one record and blocks until it arrives; the time-out is not used. On a failed read
// nothing is queued.
void CDSISenderTransportSocket::readInputQueue(int)
{
    mReading.receiveId = -1;
    SRecordHead head;
    if (retryRecv(mReadFd, &head, sizeof head) != static_cast<ssize_t>(sizeof head))
        return;
    std::memset(&mReading.pulse, 0, sizeof mReading.pulse);
    if (head.length > sizeof mReading.pulse)
    {
        // No writer makes such a record: skip its bytes and answer a sent
        // one, so that its sender is not left blocked.
        doCheapAssert(459, "CDSIConnection");
        char skip[256];
        std::uint32_t left = head.length;
        while (left > 0u)
        {
            std::size_t const n = left < sizeof skip ? left : sizeof skip;
            if (retryRecv(mReadFd, skip, n) != static_cast<ssize_t>(n))
                return;
            left -= static_cast<std::uint32_t>(n);
        }
        if (head.kind != 1u)
            reply(1, -1);
        return;
    }
    // A payload shorter than a pulse is allowed and leaves the remaining bytes zero from the
    // clearing above.
    if (head.length > 0u && retryRecv(mReadFd, &mReading.pulse, head.length) != static_cast<ssize_t>(head.length))
    {
        doCheapAssert(479, "CDSIConnection");
        return;
    }
    mReading.receiveId = head.kind == 1u ? 0 : 1;
    TZyAutoLock<CZyCriticalSection> guard(mQueueLock);
    mQueue.push_back(mReading);
}

// Must be called once for a sent record and not for a posted one: a surplus status would stay in
// the socket and be taken by the next send() as its own.
void CDSISenderTransportSocket::reply(int, int status)
{
    std::int32_t const s = status;
    retryWrite(mReadFd, &s, sizeof s);
}
