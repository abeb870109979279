// The process's timer-server thread and the requests to it.
#include <runtime/ZyTimerServer.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <plat/neutrino.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

namespace
{
using namespace ZyTimer;

// Kept behind the slots, in the server's block: how the server waits.
struct SServerWait
{
    // Requests clients are about to send, and those the server took: while
    // one is announced and not taken, a server spinning to an expiry goes to
    // receive it first.
    std::atomic<std::uint32_t> announced;
    std::uint32_t taken;
};

std::size_t waitOffset(unsigned int slots)
{
    std::size_t const bytes = sizeof(SZyTimerServer) + (slots - 1) * sizeof(SZyTimerInfo);
    return (bytes + alignof(SServerWait) - 1) / alignof(SServerWait) * alignof(SServerWait);
}

SServerWait& waitOf(SZyTimerServer& server)
{
    return *reinterpret_cast<SServerWait*>(reinterpret_cast<char*>(&server) +
                                           waitOffset(server.numSlots > 0 ? server.numSlots : 1u));
}

std::uint64_t monotonicNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

itimerspec oneShotAt(std::uint64_t ns)
{
    itimerspec value;
    std::memset(&value, 0, sizeof value);
    value.it_value.tv_sec = static_cast<time_t>(ns / 1000000000ull);
    value.it_value.tv_nsec = static_cast<long>(ns % 1000000000ull);
    return value;
}

// 0 or the error of the timer call.
int armAbsolute(SZyTimerInfo& slot, std::uint64_t absolute)
{
    // An absolute time of 0 would disarm: one nanosecond is due as well.
    itimerspec const value = oneShotAt(absolute > 0 ? absolute : 1u);
    return plat_timer_settime(slot.timerId, PLAT_TIMER_ABSTIME, &value, nullptr) == 0 ? 0 : errno;
}

int armRelative(SZyTimerInfo& slot, std::uint64_t relative)
{
    itimerspec const value = oneShotAt(relative);
    return plat_timer_settime(slot.timerId, 0, &value, nullptr) == 0 ? 0 : errno;
}

int disarm(SZyTimerInfo& slot)
{
    itimerspec const value = oneShotAt(0);
    return plat_timer_settime(slot.timerId, 0, &value, nullptr) == 0 ? 0 : errno;
}

// Only the server thread changes a slot's state; other threads may look at
// it (diagnostics), so it is stored atomically.
void setState(SZyTimerInfo& slot, std::uint32_t state)
{
    __atomic_store_n(&slot.state, state, __ATOMIC_RELEASE);
}

bool validHandle(SZyTimerServer const& server, std::uint32_t handle)
{
    return handle < server.numSlots && server.slots[handle].state != SLOT_FREE;
}

// A slot found due: its callback and the re-arm it asks for; false when the
// slot was not armed or not yet due (the pulse of an arming that a later one
// replaced is stale).
bool expire(SZyTimerInfo& slot, std::uint64_t now)
{
    if (slot.state != SLOT_ARMED || slot.expiry > now)
    {
        return false;
    }
    setState(slot, SLOT_CREATED);
    if (slot.callback == nullptr)
    {
        return true;
    }
    int const again = slot.callback(slot.argument);
    if (again != -1)
    {
        std::uint64_t const relative = static_cast<std::uint64_t>(again) * 1000000ull + 1u;
        if (armRelative(slot, relative) != 0)
        {
            ZY_FATAL_ERROR("ZyTimer: cannot set timer");
        }
        setState(slot, SLOT_ARMED);
        slot.expiry = now + relative;
    }
    return true;
}

// The earliest expiry of an armed slot, 0 for none.
std::uint64_t earliestArmed(SZyTimerServer const& server)
{
    std::uint64_t earliest = 0;
    for (std::uint32_t i = 0; i < server.numSlots; ++i)
    {
        SZyTimerInfo const& slot = server.slots[i];
        if (slot.state == SLOT_ARMED && (earliest == 0 || slot.expiry < earliest))
        {
            earliest = slot.expiry;
        }
    }
    return earliest;
}

// The server's wait for that expiry ran out: the due slots expire here, as
// their pulses would make them. The pulse of a slot left unarmed is not
// wanted any more (one that came meanwhile is stale).
void expireDue(SZyTimerServer& server)
{
    std::uint64_t const now = monotonicNow();
    for (std::uint32_t i = 0; i < server.numSlots; ++i)
    {
        SZyTimerInfo& slot = server.slots[i];
        if (expire(slot, now) && slot.state != SLOT_ARMED)
        {
            disarm(slot);
        }
    }
}

void handlePulse(SZyTimerServer& server, int code, std::uintptr_t value)
{
    if (code == PLAT_PULSE_CODE_UNBLOCK)
    {
        if (!ZyChannelAccess::errorReply(static_cast<int>(value), EINTR) && errno != ESRCH)
        {
            ZY_FATAL_ERROR("ZyTimer: cannot reply");
        }
        return;
    }
    if (code != 0 || value >= server.numSlots)
    {
        ZY_FATAL_ERROR("ZyTimer: invalid pulse info received");
    }
    expire(server.slots[value], monotonicNow());
}

// After a successful timer call the slot takes the request's arming.
int store(SZyTimerInfo& slot, int status, std::uint64_t expiry, SZyTimerRequest const& request, std::uint32_t state)
{
    if (status == 0)
    {
        slot.expiry = expiry;
        slot.callback = request.callback;
        slot.argument = request.argument;
        setState(slot, state);
    }
    return status;
}

int handleRequest(SZyTimerServer& server, SZyTimerRequest const& request)
{
    switch (request.command)
    {
    case CMD_CREATE:
    {
        SZyTimerInfo* const slot = server.freeHead;
        if (slot == nullptr)
        {
            return static_cast<int>(INVALID_HANDLE);
        }
        server.freeHead = slot->nextFree;
        slot->nextFree = nullptr;
        setState(*slot, SLOT_CREATED);
        slot->callback = nullptr;
        slot->argument = nullptr;
        slot->expiry = 0;
        return static_cast<int>(slot - server.slots);
    }
    case CMD_DESTROY:
    {
        if (!validHandle(server, request.handle))
        {
            return EINVAL;
        }
        SZyTimerInfo& slot = server.slots[request.handle];
        int const status = disarm(slot);
        slot.nextFree = server.freeHead;
        server.freeHead = &slot;
        setState(slot, SLOT_FREE);
        slot.callback = nullptr;
        slot.argument = nullptr;
        return status;
    }
    case CMD_SET_RELATIVE:
    {
        if (!validHandle(server, request.handle))
        {
            return EINVAL;
        }
        SZyTimerInfo& slot = server.slots[request.handle];
        if (request.relativeMs == -1)
        {
            return store(slot, disarm(slot), monotonicNow(), request, SLOT_CREATED);
        }
        std::uint64_t const armed =
            static_cast<std::uint64_t>(request.relativeMs < 0 ? 0 : request.relativeMs) * 1000000ull + 1u;
        // The slot's expiry is taken before the timer is set, so that it is
        // never later than the timer's: a pulse found early would be taken
        // for a stale one and the expiry lost.
        std::uint64_t const now = monotonicNow();
        int const status = armRelative(slot, armed);
        return store(slot, status, armed + now, request, SLOT_ARMED);
    }
    case CMD_SET_ABSOLUTE:
    {
        if (!validHandle(server, request.handle))
        {
            return EINVAL;
        }
        SZyTimerInfo& slot = server.slots[request.handle];
        return store(slot, armAbsolute(slot, request.absolute), request.absolute, request, SLOT_ARMED);
    }
    default:
        ZY_FATAL_ERROR("ZyTimer: invalid command received");
    }
}

void* timerThreadProc(void* argument)
{
    if (argument == nullptr)
    {
        ZY_FATAL_ERROR("ZyTimer: invalid argument to timerThreadProc()");
    }
    SZyTimerServer& server = *static_cast<SZyTimerServer*>(argument);
    SServerWait& wait = waitOf(server);
    plat_thread_set_priority(0, 63);
    ZyOperatingSystem::setThreadName("[timerServer]");
    // The server's timed waits end at a slot's expiry, not up to the
    // default slack later.
    prctl(PR_SET_TIMERSLACK, 1ul, 0ul, 0ul, 0ul);
    auto const announced = [](void* w)
    {
        SServerWait const& state = *static_cast<SServerWait const*>(w);
        return static_cast<std::int32_t>(state.announced.load(std::memory_order_acquire) - state.taken) > 0 ? 1 : 0;
    };
    union
    {
        SZyTimerRequest request;
        plat_pulse pulse;
        unsigned char bytes[sizeof(SZyTimerRequest)];
    } message;
    for (;;)
    {
        // Requests come in runs (a cancel and an arm for a re-arm): the
        // receive itself spins for the next one while the waits stay short.
        // Where waiters spin, the earliest armed slot is expired by this wait
        // running out, not by the pulse its timer sends through the
        // platform's timer thread (two wake-ups later): the wait ends one
        // spin before the expiry and spins to it, so that the wake-up's own
        // lateness is spent early, and the slot's timer is disarmed before
        // it fires. The pulse stays for a wait that a signal cut short, and
        // is the only way on one CPU, where the two wake-ups at one moment
        // would compete for it.
        std::uint64_t const early = static_cast<std::uint64_t>(plat_spin_us()) * 1000u;
        std::uint64_t const due = early > 0 ? earliestArmed(server) : 0u;
        if (due != 0)
        {
            ZyOperatingSystem::setKernelTimeout(due > early ? due - early : due, ZyOperatingSystem::sTimeoutReceive);
        }
        std::memset(&message, 0, sizeof message);
        int const rcvid = ZyChannelAccess::receiveMessageOrPulse(server.channelId, &message, sizeof message);
        if (rcvid < 0)
        {
            if (errno == ETIMEDOUT)
            {
                // A request that comes meanwhile is served first.
                plat_spin_until(static_cast<std::int64_t>(due), announced, &wait);
                expireDue(server);
                continue;
            }
            if (errno == EINTR)
            {
                continue;
            }
            ZY_FATAL_ERROR("ZyTimer: cannot receive");
        }
        if (rcvid == 0)
        {
            handlePulse(server, message.pulse.code, reinterpret_cast<std::uintptr_t>(message.pulse.value.sival_ptr));
            continue;
        }
        // A request sent again after an unblock counts once.
        std::uint32_t const all = wait.announced.load(std::memory_order_relaxed);
        wait.taken = static_cast<std::int32_t>(all - wait.taken) > 0 ? wait.taken + 1u : all;
        if (message.request.command == CMD_STOP)
        {
            ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
            ZyOperatingSystem::setThreadName(nullptr);
            return nullptr;
        }
        int const status = handleRequest(server, message.request);
        if (!ZyChannelAccess::reply(rcvid, status, nullptr, 0))
        {
            ZY_FATAL_ERROR("ZyTimer: cannot reply");
        }
    }
}

// Releases what createTimerServer built; the first error, or 0.
int freeServer(SZyTimerServer* server)
{
    int error = 0;
    if (server->connectionId != -1 && plat_connect_detach(server->connectionId) != 0 && error == 0)
    {
        error = errno;
    }
    for (std::uint32_t i = 0; i < server->numSlots; ++i)
    {
        if (server->slots[i].timerId != -1 && plat_timer_delete(server->slots[i].timerId) != 0 && error == 0)
        {
            error = errno;
        }
    }
    if (server->channelId != -1 && plat_channel_destroy(server->channelId) != 0 && error == 0)
    {
        error = errno;
    }
    std::free(server->table);
    std::free(server);
    return error;
}

bool request(SZyTimerServer& server, SZyTimerRequest const& message, int* result)
{
    if (server.connectionId == -1)
    {
        errno = EBADF;
        return false;
    }
    waitOf(server).announced.fetch_add(1, std::memory_order_release);
    int const status = ZyChannelAccess::send(server.connectionId, &message, sizeof message, nullptr, 0);
    if (result != nullptr)
    {
        *result = status;
    }
    return status != -1;
}

bool simpleRequest(SZyTimerServer& server, SZyTimerRequest const& message)
{
    if (message.handle == INVALID_HANDLE)
    {
        return true;
    }
    int status = 0;
    if (!request(server, message, &status))
    {
        return false;
    }
    if (status != 0)
    {
        errno = status;
        return false;
    }
    return true;
}

SZyTimerRequest makeRequest(std::uint32_t command, std::uint32_t handle)
{
    SZyTimerRequest message;
    std::memset(&message, 0, sizeof message);
    message.command = command;
    message.handle = handle;
    return message;
}
} // namespace

namespace ZyTimer
{
SZyTimerServer* createTimerServer(unsigned int slots)
{
    unsigned int const n = slots > 0 ? slots : 1u;
    SZyTimerServer* const server = static_cast<SZyTimerServer*>(std::calloc(1, waitOffset(n) + sizeof(SServerWait)));
    if (server == nullptr)
    {
        return nullptr;
    }
    new (reinterpret_cast<char*>(server) + waitOffset(n)) SServerWait();
    server->threadId = 0;
    server->channelId = -1;
    server->connectionId = -1;
    server->numSlots = slots;
    server->freeHead = nullptr;
    for (unsigned int i = 0; i < n; ++i)
    {
        server->slots[i].timerId = -1;
        server->slots[i].state = SLOT_FREE;
    }
    // The free list starts with the last slot; each links to the one before.
    for (unsigned int i = 0; i < slots; ++i)
    {
        server->slots[i].nextFree = server->freeHead;
        server->freeHead = &server->slots[i];
    }
    server->channelId = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    if (server->channelId != -1)
    {
        int coid = -1;
        ZyChannelAccess::attach(coid, server->channelId, 0, PLAT_ND_LOCAL_NODE);
        server->connectionId = coid;
    }
    if (server->channelId != -1 && server->connectionId != -1)
    {
        for (unsigned int i = 0; i < slots; ++i)
        {
            plat_sigevent event;
            PLAT_SIGEV_PULSE_INIT(&event, server->connectionId, 63, 0, i);
            server->slots[i].timerId = plat_timer_create(CLOCK_MONOTONIC, &event);
            if (server->slots[i].timerId == -1)
            {
                freeServer(server);
                return nullptr;
            }
        }
    }
    server->table =
        static_cast<SZyTimerTable*>(std::calloc(1, sizeof(SZyTimerTable) + (n - 1) * sizeof(SZyTimerInfo*)));
    if (server->table == nullptr)
    {
        freeServer(server);
        return nullptr;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
    {
        freeServer(server);
        return nullptr;
    }
    if (pthread_attr_setstacksize(&attr, plat_thread_stack_size(8192u)) != 0)
    {
        pthread_attr_destroy(&attr);
        freeServer(server);
        return nullptr;
    }
    int tid = 0;
    int rc;
    do
    {
        rc = plat_thread_create(&tid, &attr, &timerThreadProc, server);
    } while (rc == EINTR);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        freeServer(server);
        errno = rc;
        return nullptr;
    }
    server->threadId = static_cast<std::uint32_t>(tid);
    return server;
}

bool destroyTimerServer(SZyTimerServer* server)
{
    if (server == nullptr)
    {
        return true;
    }
    if (server->connectionId != -1)
    {
        SZyTimerRequest const message = makeRequest(CMD_STOP, 0);
        if (!request(*server, message, nullptr))
        {
            ZY_FATAL_ERROR("ZyTimer: cannot stop timer server thread");
        }
    }
    int rc;
    do
    {
        rc = plat_thread_join(static_cast<int>(server->threadId), nullptr);
    } while (rc == EINTR);
    if (rc != 0 && server->connectionId != -1)
    {
        ZY_FATAL_ERROR("ZyTimer: cannot stop timer server thread");
    }
    int const error = freeServer(server);
    errno = error;
    return error == 0;
}

std::uint32_t createTimer(SZyTimerServer& server)
{
    SZyTimerRequest const message = makeRequest(CMD_CREATE, 0);
    int status = 0;
    if (!request(server, message, &status))
    {
        return INVALID_HANDLE;
    }
    if (static_cast<std::uint32_t>(status) == INVALID_HANDLE)
    {
        errno = EAGAIN;
        return INVALID_HANDLE;
    }
    return static_cast<std::uint32_t>(status);
}

bool destroyTimer(SZyTimerServer& server, std::uint32_t handle)
{
    return simpleRequest(server, makeRequest(CMD_DESTROY, handle));
}

bool setTimer(SZyTimerServer& server, std::uint32_t handle, int relativeMs, tCallback callback, void* argument)
{
    SZyTimerRequest message = makeRequest(CMD_SET_RELATIVE, handle);
    message.relativeMs = relativeMs;
    message.callback = callback;
    message.argument = argument;
    return simpleRequest(server, message);
}

bool setTimerAbs(SZyTimerServer& server, std::uint32_t handle, unsigned long long absoluteNs, tCallback callback,
                 void* argument)
{
    SZyTimerRequest message = makeRequest(CMD_SET_ABSOLUTE, handle);
    message.absolute = absoluteNs;
    message.callback = callback;
    message.argument = argument;
    return simpleRequest(server, message);
}

bool getTimerServerInfo(SZyTimerServer const& server, SZyTimerServerInfo& info)
{
    pthread_t const handle = plat_thread_handle(static_cast<int>(server.threadId));
    clockid_t clock;
    timespec ts;
    if (server.threadId == 0 || handle == pthread_t{} || pthread_getcpuclockid(handle, &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
    {
        info.threadId = 0;
        info.cpuTime = 0;
        return false;
    }
    info.threadId = server.threadId;
    info.cpuTime = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
    return true;
}

int findTimerByTimeout(SZyTimerInfo const* a, SZyTimerInfo const& b)
{
    if (a == &b)
    {
        return 0;
    }
    if (a->expiry > b.expiry || (a->expiry == b.expiry && a > &b))
    {
        return 1;
    }
    return -1;
}

namespace
{
std::uint32_t lowerBound(SZyTimerTable const& table, SZyTimerInfo const& info)
{
    std::uint32_t first = 0;
    std::uint32_t n = table.count;
    while (n > 0)
    {
        std::uint32_t const half = n / 2;
        if (findTimerByTimeout(table.records[first + half], info) > 0)
        {
            first += half + 1;
            n -= half + 1;
        }
        else
        {
            n = half;
        }
    }
    return first;
}
} // namespace

void insertTimer(SZyTimerTable& table, SZyTimerInfo& info)
{
    std::uint32_t const pos = lowerBound(table, info);
    if (pos < table.count && table.records[pos] == &info)
    {
        return;
    }
    std::memmove(&table.records[pos + 1], &table.records[pos], (table.count - pos) * sizeof(SZyTimerInfo*));
    table.records[pos] = &info;
    ++table.count;
}

void removeTimer(SZyTimerTable& table, SZyTimerInfo const& info)
{
    std::uint32_t const pos = lowerBound(table, info);
    if (pos < table.count && table.records[pos] == &info)
    {
        std::memmove(&table.records[pos], &table.records[pos + 1], (table.count - pos - 1) * sizeof(SZyTimerInfo*));
        --table.count;
    }
}

void processTimers(SZyTimerTable& table, unsigned long long nowNs)
{
    while (table.count > 0 && table.records[table.count - 1]->expiry <= nowNs)
    {
        SZyTimerInfo& info = *table.records[--table.count];
        setState(info, SLOT_CREATED);
        if (info.callback != nullptr)
        {
            int const again = info.callback(info.argument);
            if (again != -1)
            {
                info.expiry = nowNs + static_cast<unsigned long long>(again) * 1000000ull;
                setState(info, SLOT_ARMED);
                insertTimer(table, info);
            }
        }
    }
}
} // namespace ZyTimer
