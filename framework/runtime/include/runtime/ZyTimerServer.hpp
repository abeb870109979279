#ifndef RUNTIME_ZYTIMERSERVER_HPP
#define RUNTIME_ZYTIMERSERVER_HPP

// The process's timer server: one thread that owns every operating-system
// timer of the process. Other threads create, arm, disarm and destroy timers
// by synchronous message; on expiry the server calls the slot's callback,
// which must only set flags and signal triggers.
#include <cstdint>

namespace ZyTimer
{
constexpr std::uint32_t INVALID_HANDLE = 0x7FFFFFFFu;

enum Command
{
    CMD_STOP = 0,
    CMD_CREATE = 1,
    CMD_DESTROY = 2,
    CMD_SET_RELATIVE = 3,
    CMD_SET_ABSOLUTE = 4
};

enum SlotState
{
    SLOT_FREE = 0,
    SLOT_ARMED = 1,
    SLOT_CREATED = 2
};

typedef int (*tCallback)(void*);

struct SZyTimerInfo
{
    SZyTimerInfo* nextFree;
    std::uint64_t expiry; // ns of the monotonic clock
    std::int32_t timerId; // -1 when none
    std::uint32_t state;  // written by the server thread with atomic stores
    tCallback callback;
    void* argument;
};

struct SZyTimerTable
{
    std::uint32_t count;
    SZyTimerInfo* records[1]; // descending by (expiry, address)
};

struct SZyTimerServer
{
    std::uint32_t threadId;
    std::int32_t channelId;
    std::int32_t connectionId;
    SZyTimerInfo* freeHead;
    std::uint32_t numSlots;
    SZyTimerTable* table;
    SZyTimerInfo slots[1]; // numSlots records
};

struct SZyTimerServerInfo
{
    std::uint32_t threadId;
    std::uint64_t cpuTime; // ns
};

// Never leaves the process: callback and argument are pointer-wide.
struct SZyTimerRequest
{
    std::uint32_t command;
    std::uint32_t handle;
    std::int32_t relativeMs; // -1 disarms
    std::uint32_t zero;
    std::uint64_t absolute; // ns of the monotonic clock
    tCallback callback;
    void* argument;
};

SZyTimerServer* createTimerServer(unsigned int slots);
bool destroyTimerServer(SZyTimerServer* server);
// The handle, or INVALID_HANDLE (errno EAGAIN when no slot is free).
std::uint32_t createTimer(SZyTimerServer& server);
bool destroyTimer(SZyTimerServer& server, std::uint32_t handle);
bool setTimer(SZyTimerServer& server, std::uint32_t handle, int relativeMs, tCallback callback, void* argument);
bool setTimerAbs(SZyTimerServer& server, std::uint32_t handle, unsigned long long absoluteNs, tCallback callback,
                 void* argument);
bool getTimerServerInfo(SZyTimerServer const& server, SZyTimerServerInfo& info);

// A sorted table of slot records.
void insertTimer(SZyTimerTable& table, SZyTimerInfo& info);
void removeTimer(SZyTimerTable& table, SZyTimerInfo const& info);
// 0 the same record, 1 when a sorts before b (later expiry or same
// expiry and higher address), else -1.
int findTimerByTimeout(SZyTimerInfo const* a, SZyTimerInfo const& b);
void processTimers(SZyTimerTable& table, unsigned long long nowNs);
} // namespace ZyTimer

#endif
