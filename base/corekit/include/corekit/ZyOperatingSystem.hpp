#ifndef COREKIT_ZYOPERATINGSYSTEM_HPP
#define COREKIT_ZYOPERATINGSYSTEM_HPP

// Thin layer over the platform for errors, clocks, kernel time-outs,
// sleeping, signal masks and child processes.
#include <corekit/ZyTypes.hpp>

#include <csignal>
#include <cstdarg>

template <class T> class TZyVector;

namespace ZyOSTypes
{
// Passed unchanged as the "how" of the thread signal-mask call.
enum SignalMaskMode
{
    SIGNAL_MASK_BLOCK = SIG_BLOCK,
    SIGNAL_MASK_UNBLOCK = SIG_UNBLOCK,
    SIGNAL_MASK_SET = SIG_SETMASK
};
} // namespace ZyOSTypes

namespace ZyOperatingSystem
{
// Kernel time-out states of the library's blocking calls.
constexpr int sTimeoutMutex = 0x2000;
constexpr int sTimeoutMutexCondVar = 0x6000;
constexpr int sTimeoutJoin = 0x8000;
constexpr int sTimeoutSend = 0x10;
constexpr int sTimeoutReceive = 0x20;
constexpr int sTimeoutReply = 0x40;
constexpr std::uint64_t sNoKernelTimeout = ~0ull;
// The clock id that means monotonic when it arrives as data.
constexpr int sClockMonotonic = 2;

// Process-wide defaults of thread creation.
extern const int sHighestPriority;
extern const int sNormalPriority;
extern const int sDefaultStackSize;

void setLastError(int error);
int getLastError();

int getCurrentTID();
int getCurrentPID();

std::uint64_t getSysPageTime();
std::uint64_t getClockValue(int clockId);
std::uint64_t getMonotonicTime(std::uint64_t* out = nullptr);
std::uint64_t getMonotonicBias(std::uint64_t* out = nullptr);
std::uint64_t timeDiffMonotonic(std::uint64_t earlier);
std::uint32_t getRealTimeMs();
void sleepMs(unsigned int ms);

// The time scale of a test world: sleepMs, the time-outs of device reads
// (a peer's answer time) and the framework's timers divide their periods by
// it, so a protocol time-out of minutes runs in seconds while the protocol's
// periods stay as they are. Other time-outs (writes, joins, locks) are
// bounds of this process's own work and keep their length.
// 1 (the periods as given) unless ZY_TIME_SCALE in the environment names a
// whole number from 2 to 1000 when the process first asks, or a test set
// another. Clocks and times a program measures itself are never scaled.
unsigned int getTimeScale();
void setTimeScale(unsigned int scale);
// ms on the time scale; a period that was not 0 stays at least 1 ms.
unsigned int scaledMs(unsigned int ms);

std::uint64_t calculateKernelTimeout(int ms);
bool setKernelTimeout(std::uint64_t deadline, int states);
void resetKernelTimeout();

int vsnprintf(char* buffer, int size, const char* format, va_list args);

int spawnProcess(const char* program, const char* arguments);
int joinProcess(int pid);
int waitForProcesses(TZyVector<int>& pids);
int setSignalMask(const int* signals, unsigned int count, int* previous, ZyOSTypes::SignalMaskMode mode);
void waitAttachDebugger();
// Names the calling thread; null resets the name. Failures are logged.
void setThreadName(const char* name);
} // namespace ZyOperatingSystem

#endif
