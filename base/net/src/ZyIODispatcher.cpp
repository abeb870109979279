#include <corekit_net/ZyIODispatcher.hpp>

#include "ZyNetPrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyMap.hpp>
#include <corekit/ZyVector.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace ZyIO
{
namespace ZyPrivate
{
// Marks the tail of a write queue (a queued handler's link is never null).
static HandlerBase* const TAIL_MARK = reinterpret_cast<HandlerBase*>(~std::uintptr_t(0));

struct EventEntry
{
    explicit EventEntry(int descriptor) : fd(descriptor) {}

    short mask() const { return static_cast<short>((read != nullptr ? POLLIN : 0) | (writeCount > 0 ? POLLOUT : 0)); }

    void pushBack(HandlerBase* handler)
    {
        handler->next = TAIL_MARK;
        if (tail == nullptr)
        {
            head = handler;
        }
        else
        {
            tail->next = handler;
        }
        tail = handler;
        ++writeCount;
    }

    void pushFront(HandlerBase* handler)
    {
        handler->next = head != nullptr ? head : TAIL_MARK;
        head = handler;
        if (tail == nullptr)
        {
            tail = handler;
        }
        ++writeCount;
    }

    HandlerBase* popFront()
    {
        HandlerBase* handler = head;
        if (handler == nullptr)
        {
            return nullptr;
        }
        head = handler->next == TAIL_MARK ? nullptr : handler->next;
        if (head == nullptr)
        {
            tail = nullptr;
        }
        handler->next = nullptr;
        --writeCount;
        return handler;
    }

    // Appends all writers of other (in order) and leaves it empty.
    void appendQueue(EventEntry& other)
    {
        if (other.head == nullptr)
        {
            return;
        }
        if (tail == nullptr)
        {
            head = other.head;
        }
        else
        {
            tail->next = other.head;
        }
        tail = other.tail;
        writeCount += other.writeCount;
        other.head = other.tail = nullptr;
        other.writeCount = 0;
    }

    void takeAll(EventEntry& other)
    {
        read = other.read;
        other.read = nullptr;
        appendQueue(other);
    }

    HandlerBase* read = nullptr;
    int writeCount = 0;
    HandlerBase* head = nullptr;
    HandlerBase* tail = nullptr;
    EventEntry* backup = nullptr;
    int fd;
    // Conditions registered with epoll right now (0: not registered).
    short attached = 0;
    // Direction served last when both were ready (input first).
    bool servedInputLast = false;
};

struct DispatcherMaps
{
    explicit DispatcherMaps(unsigned int capacity) : descriptors(static_cast<int>(capacity)), timers(8) {}

    TZyMap<int, EventEntry*> descriptors;
    // Only the loop's thread inserts into descriptors, and it reads them
    // without this lock; a close from another thread (a socket reopened
    // there) looks its descriptor up under it, as the insert is made, so it
    // never reads the table while it grows. Taken last: nothing is called
    // while it is held.
    std::mutex descriptorsGrow;
    TZyMap<NativeTimer const*, NativeTimerHandlerBase*> timers;
    // Every timer created on the dispatcher, pending or not.
    TZyPtrVector<NativeTimer> live;
};

error_code NativeTimerHandlerBase::arm(int timerId)
{
    itimerspec when = {};
    when.it_value.tv_sec = mIntervalMs / 1000;
    when.it_value.tv_nsec = static_cast<long>(mIntervalMs % 1000) * 1000000L;
    if (mIntervalMs == 0)
    {
        // A zero value would disarm the timer: fire at once instead.
        when.it_value.tv_nsec = 1;
    }
    if (timerfd_settime(timerId, 0, &when, nullptr) != 0)
    {
        return to_error_code(errno);
    }
    return 0;
}
} // namespace ZyPrivate

using namespace ZyPrivate;

namespace
{
// Epoll user data: entries are stored as their (aligned) address,
// timers as their address with the low bit set.
inline std::uint64_t timerTag(NativeTimer const* timer)
{
    return reinterpret_cast<std::uintptr_t>(timer) | 1u;
}

void deleteQueue(EventEntry& entry, HandlerBase* keep)
{
    if (entry.read != nullptr && entry.read != keep)
    {
        delete entry.read;
    }
    entry.read = nullptr;
    while (HandlerBase* handler = entry.popFront())
    {
        if (handler != keep)
        {
            delete handler;
        }
    }
}

// Removes every writer with the id; true when one was found.
bool removeWriters(EventEntry& entry, unsigned int id)
{
    EventEntry kept(entry.fd);
    bool removed = false;
    while (HandlerBase* handler = entry.popFront())
    {
        if (handler->id == id)
        {
            delete handler;
            removed = true;
        }
        else
        {
            kept.pushBack(handler);
        }
    }
    entry.appendQueue(kept);
    return removed;
}
} // namespace

Dispatcher::Dispatcher(unsigned int capacity)
{
    mEpollFd = epoll_create1(EPOLL_CLOEXEC);
    ZY_ASSERT_MSG(mEpollFd != -1, "cannot create the reactor's epoll descriptor");
    mMaps = new DispatcherMaps(capacity);
}

Dispatcher::~Dispatcher()
{
    TZyMap<int, EventEntry*>& descriptors = mMaps->descriptors;
    for (int i = 0; i < static_cast<int>(descriptors.size()); ++i)
    {
        EventEntry* entry = descriptors.get(i)->second;
        deleteQueue(*entry, nullptr);
        delete entry;
    }
    TZyMap<NativeTimer const*, NativeTimerHandlerBase*>& timers = mMaps->timers;
    for (int i = 0; i < static_cast<int>(timers.size()); ++i)
    {
        delete timers.get(i)->second;
    }
    for (int i = 0; i < static_cast<int>(mMaps->live.size()); ++i)
    {
        mMaps->live.get(i)->mDispatcher = nullptr;
    }
    delete mMaps;
    if (mEpollFd != -1)
    {
        ZyNetPrivate::closeDescriptor(mEpollFd);
    }
}

EventEntry* Dispatcher::findEntry(int fd) const
{
    int const index = mMaps->descriptors.find(fd);
    return index < 0 ? nullptr : mMaps->descriptors.get(index)->second;
}

short Dispatcher::getMask(int fd) const
{
    EventEntry const* entry = findEntry(fd);
    if (entry == nullptr)
    {
        return 0;
    }
    short mask = entry->mask();
    if (entry->backup != nullptr)
    {
        mask = static_cast<short>(mask | entry->backup->mask());
    }
    return mask;
}

void Dispatcher::updateAttachment(EventEntry& entry)
{
    // During its dispatch the entry's handlers are split; the merge
    // brings the registration up to date.
    if (entry.backup != nullptr)
    {
        return;
    }
    short const mask = entry.mask();
    if (mask == entry.attached)
    {
        return;
    }
    ++mAttachCount;
    if (mask == 0)
    {
        // epoll reports errors and hang-ups even for an empty event
        // set, so an idle descriptor leaves the set altogether.
        epoll_ctl(mEpollFd, EPOLL_CTL_DEL, entry.fd, nullptr);
        entry.attached = 0;
        return;
    }
    epoll_event ev = {};
    ev.events = ((mask & POLLIN) != 0 ? EPOLLIN : 0u) | ((mask & POLLOUT) != 0 ? EPOLLOUT : 0u);
    ev.data.ptr = &entry;
    int rc = epoll_ctl(mEpollFd, entry.attached != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, entry.fd, &ev);
    if (rc != 0 && errno == ENOENT)
    {
        // Closed behind our back and reused: register the new file.
        rc = epoll_ctl(mEpollFd, EPOLL_CTL_ADD, entry.fd, &ev);
    }
    else if (rc != 0 && errno == EEXIST)
    {
        rc = epoll_ctl(mEpollFd, EPOLL_CTL_MOD, entry.fd, &ev);
    }
    entry.attached = rc == 0 ? mask : 0;
}

int Dispatcher::doEnqueueEvent(int fd, HandlerBase* handler, short mask)
{
    if (!ZY_CHEAP_ASSERT(mask != 0 && handler != nullptr && fd >= 0))
    {
        delete handler;
        return -1;
    }
    EventEntry* entry = findEntry(fd);
    if (entry == nullptr)
    {
        entry = new EventEntry(fd);
        std::lock_guard<std::mutex> const grow(mMaps->descriptorsGrow);
        mMaps->descriptors.insert(fd, entry);
    }
    if ((mask & POLLIN) != 0)
    {
        if (!ZY_ASSERT_MSG(entry->read == nullptr, "second pending read on one descriptor"))
        {
            delete handler;
            return -1;
        }
        handler->next = nullptr;
        entry->read = handler;
    }
    else
    {
        entry->pushBack(handler);
    }
    updateAttachment(*entry);
    return (entry->backup == nullptr && entry->attached != entry->mask()) ? -1 : 0;
}

int Dispatcher::removeEvent(int fd, unsigned int id)
{
    EventEntry* entry = findEntry(fd);
    if (entry == nullptr || id == 0)
    {
        return 0;
    }
    bool removed = false;
    if (mCurrent != nullptr && mCurrentFd == fd && mCurrent->id == id && !mCurrentCancelled)
    {
        // The running handler cancels itself: deleted once it returns.
        mCurrentCancelled = true;
        removed = true;
    }
    EventEntry* entries[2] = {entry, entry->backup};
    for (EventEntry* e : entries)
    {
        if (e == nullptr)
        {
            continue;
        }
        if (e->read != nullptr && e->read->id == id)
        {
            delete e->read;
            e->read = nullptr;
            removed = true;
        }
        else if (removeWriters(*e, id))
        {
            removed = true;
        }
    }
    if (removed)
    {
        updateAttachment(*entry);
    }
    return removed ? 1 : 0;
}

int Dispatcher::doRemoveAll(int fd)
{
    EventEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> const grow(mMaps->descriptorsGrow);
        entry = findEntry(fd);
    }
    if (entry == nullptr)
    {
        return 0;
    }
    if (entry->attached != 0)
    {
        epoll_ctl(mEpollFd, EPOLL_CTL_DEL, fd, nullptr);
        entry->attached = 0;
        ++mAttachCount;
    }
    HandlerBase* running = nullptr;
    if (mCurrent != nullptr && mCurrentFd == fd)
    {
        mCurrentCancelled = true;
        running = mCurrent;
    }
    deleteQueue(*entry, running);
    if (entry->backup != nullptr)
    {
        deleteQueue(*entry->backup, running);
    }
    return 0;
}

void Dispatcher::dispatchEntry(EventEntry& entry, unsigned int events)
{
    short const requested = entry.mask();
    bool const input = (events & EPOLLIN) != 0 && (requested & POLLIN) != 0;
    bool const output = (events & EPOLLOUT) != 0 && (requested & POLLOUT) != 0;
    short occurred;
    if (input && (!output || !entry.servedInputLast))
    {
        occurred = POLLIN;
        entry.servedInputLast = output;
    }
    else if (output)
    {
        occurred = POLLOUT;
        entry.servedInputLast = false;
    }
    else
    {
        occurred =
            static_cast<short>(((events & EPOLLHUP) != 0 ? POLLHUP : 0) | ((events & EPOLLERR) != 0 ? POLLERR : 0));
        if (occurred == 0)
        {
            // Nothing pending wants this event: bring the kernel
            // registration back in line so it cannot repeat.
            updateAttachment(entry);
            return;
        }
    }

    EventEntry side(entry.fd);
    side.takeAll(entry);
    entry.backup = &side;
    int const fd = entry.fd;

    if (side.read != nullptr && (occurred & (POLLIN | POLLERR | POLLHUP)) != 0)
    {
        HandlerBase* handler = side.read;
        side.read = nullptr;
        mCurrent = handler;
        mCurrentFd = fd;
        mCurrentCancelled = false;
        bool const keep = handler->eval(fd, occurred);
        mCurrent = nullptr;
        if (keep && !mCurrentCancelled)
        {
            side.read = handler;
        }
        else
        {
            delete handler;
        }
    }
    if (side.head != nullptr && (occurred & (POLLOUT | POLLERR | POLLHUP)) != 0)
    {
        HandlerBase* handler = side.popFront();
        mCurrent = handler;
        mCurrentFd = fd;
        mCurrentCancelled = false;
        bool const keep = handler->eval(fd, occurred);
        mCurrent = nullptr;
        if (keep && !mCurrentCancelled)
        {
            side.pushFront(handler);
        }
        else
        {
            delete handler;
        }
    }

    entry.backup = nullptr;
    if (side.read != nullptr)
    {
        if (!ZY_ASSERT_MSG(entry.read == nullptr, "second pending read on one descriptor"))
        {
            delete entry.read;
        }
        entry.read = side.read;
        side.read = nullptr;
    }
    // Surviving writers keep their place in front of those queued meanwhile.
    side.appendQueue(entry);
    entry.appendQueue(side);
    updateAttachment(entry);
}

int Dispatcher::poll(int)
{
    if (mEpollFd == -1)
    {
        errno = EBADF;
        return -1;
    }
    epoll_event ev;
    int const n = epoll_wait(mEpollFd, &ev, 1, -1);
    if (n < 0)
    {
        return errno == EINTR ? 0 : -1;
    }
    if (n == 0)
    {
        return 0;
    }
    if ((ev.data.u64 & 1u) != 0)
    {
        dispatchTimer(reinterpret_cast<NativeTimer*>(static_cast<std::uintptr_t>(ev.data.u64 & ~std::uint64_t(1))));
    }
    else
    {
        dispatchEntry(*static_cast<EventEntry*>(ev.data.ptr), ev.events);
    }
    return 0;
}

bool Dispatcher::enqueueTimer(NativeTimer& timer, NativeTimerHandlerBase* handler)
{
    if (handler == nullptr)
    {
        return false;
    }
    return mMaps->timers.insert(&timer, handler);
}

void Dispatcher::removeTimer(NativeTimer& timer)
{
    if (mCurrentTimer == &timer)
    {
        mCurrentTimerRemoved = true;
    }
    int const index = mMaps->timers.find(&timer);
    if (index >= 0)
    {
        delete mMaps->timers.get(index)->second;
        mMaps->timers.erase(index);
    }
    if (timer.getTimerId() != -1)
    {
        itimerspec off = {};
        timerfd_settime(timer.getTimerId(), 0, &off, nullptr);
    }
}

bool Dispatcher::hasTimer(NativeTimer const& timer) const
{
    return mMaps->timers.find(&timer) >= 0;
}

bool Dispatcher::attachTimer(NativeTimer& timer)
{
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = timerTag(&timer);
    if (epoll_ctl(mEpollFd, EPOLL_CTL_ADD, timer.getTimerId(), &ev) != 0)
    {
        return false;
    }
    mMaps->live.push_back(&timer);
    return true;
}

void Dispatcher::detachTimer(NativeTimer& timer)
{
    epoll_ctl(mEpollFd, EPOLL_CTL_DEL, timer.getTimerId(), nullptr);
    mMaps->live.remove(&timer);
}

void Dispatcher::dispatchTimer(NativeTimer* timer)
{
    std::uint64_t expiries = 0;
    if (::read(timer->getTimerId(), &expiries, sizeof(expiries)) != static_cast<ssize_t>(sizeof(expiries)))
    {
        // Disarmed or re-armed since the expiry was reported.
        return;
    }
    int const index = mMaps->timers.find(timer);
    if (index < 0)
    {
        return;
    }
    NativeTimerHandlerBase* handler = mMaps->timers.get(index)->second;
    mMaps->timers.erase(index);
    int const timerId = timer->getTimerId();

    mCurrentTimer = timer;
    mCurrentTimerRemoved = false;
    bool const again = handler->eval(timerId);
    mCurrentTimer = nullptr;
    // The callback may have stopped, restarted or destroyed its timer.
    if (!again || mCurrentTimerRemoved || !mMaps->timers.insert(timer, handler))
    {
        delete handler;
        return;
    }
    if (handler->arm(timerId) != 0)
    {
        std::fputs("Restarting timer failed\n", stderr);
        removeTimer(*timer);
    }
}

NativeTimer::NativeTimer(Dispatcher* dispatcher) : mDispatcher(dispatcher)
{
    if (!ZY_ASSERT_MSG(dispatcher != nullptr && dispatcher->isValid(), "native timer without a dispatcher"))
    {
        mDispatcher = nullptr;
        return;
    }
    mTimerId = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (mTimerId == -1)
    {
        // Descriptors or memory exhausted is the caller's to handle (start()
        // answers false); anything else is a fault.
        int const err = errno;
        if (err != EMFILE && err != ENFILE && err != ENOMEM)
        {
            ZY_ASSERT_MSG(false, "cannot create a native timer");
        }
        errno = err;
        return;
    }
    if (!ZY_ASSERT_MSG(mDispatcher->attachTimer(*this), "cannot attach a native timer"))
    {
        ZyNetPrivate::closeDescriptor(mTimerId);
        mTimerId = -1;
    }
}

NativeTimer::~NativeTimer()
{
    if (mDispatcher != nullptr)
    {
        mDispatcher->removeTimer(*this);
        if (mTimerId != -1)
        {
            mDispatcher->detachTimer(*this);
        }
    }
    if (mTimerId != -1)
    {
        ZyNetPrivate::closeDescriptor(mTimerId);
    }
}

void NativeTimer::stop()
{
    if (mDispatcher != nullptr)
    {
        mDispatcher->removeTimer(*this);
    }
}
} // namespace ZyIO
