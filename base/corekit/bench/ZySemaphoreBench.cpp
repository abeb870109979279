// Uncontended lock paths of the synchronisation layer against the bare
// POSIX calls in the same run.
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyMutex.hpp>
#include <corekit/ZyTriggerAccess.hpp>

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <semaphore.h>

namespace
{
// Times acquire and release pairs on a single thread, so no lock is ever contended and no wait has
// to block. The mutex cases lock and then unlock, while the semaphore and trigger cases post first
// and then take what they posted. Each object is created once before its timed loop.
void BM_PosixMutex(benchmark::State& state)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state)
    {
        pthread_mutex_lock(&mutex);
        // Makes the compiler assume memory is read and written here, standing in for the work a
        // lock would guard.
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&mutex);
    }
}

void BM_CriticalSectionAutoLock(benchmark::State& state)
{
    CZyCriticalSection section;
    for (auto _ : state)
    {
        // The guard's scope is the loop body, so its destructor ends the locked section once per
        // iteration.
        TZyAutoLock<CZyCriticalSection> guard(section);
        benchmark::ClobberMemory();
    }
}

void BM_RecursiveMutex(benchmark::State& state)
{
    CZyMutex mutex(true, CZyMutex::RECURSIVE);
    for (auto _ : state)
    {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}

void BM_PosixSemPostTryWait(benchmark::State& state)
{
    sem_t sem;
    sem_init(&sem, 0, 0);
    for (auto _ : state)
    {
        sem_post(&sem);
        // The post before it raises the count from 0 to 1 and this takes it back to 0, so the
        // successful path is timed and the count does not build up.
        benchmark::DoNotOptimize(sem_trywait(&sem));
    }
    sem_destroy(&sem);
}

void BM_BinarySemaphorePostPoll(benchmark::State& state)
{
    CZyBinarySemaphore sem(false);
    for (auto _ : state)
    {
        sem.unlock();
        benchmark::DoNotOptimize(sem.lock(0));
    }
}

void BM_BinarySemaphorePostTimedLock(benchmark::State& state)
{
    // A count is there: the timed path arms its kernel time-out and takes it.
    CZyBinarySemaphore sem(false);
    for (auto _ : state)
    {
        sem.unlock();
        benchmark::DoNotOptimize(sem.lock(100));
    }
}

void BM_TriggerSignalTryWait(benchmark::State& state)
{
    ZyOSTypes::TRIGGER_HANDLE trigger = ZyOSTypes::sInvalidTriggerHandle;
    // Creation and destruction stay outside the loop; the handle is filled in here and must be
    // valid before the first signal.
    ZyTriggerAccess::create(trigger);
    for (auto _ : state)
    {
        ZyTriggerAccess::signal(trigger);
        benchmark::DoNotOptimize(ZyTriggerAccess::tryWait(trigger));
    }
    ZyTriggerAccess::destroy(trigger);
}
} // namespace

// Each POSIX baseline is registered ahead of the wrappers it is compared with.
BENCHMARK(BM_PosixMutex);
BENCHMARK(BM_CriticalSectionAutoLock);
BENCHMARK(BM_RecursiveMutex);
BENCHMARK(BM_PosixSemPostTryWait);
BENCHMARK(BM_BinarySemaphorePostPoll);
BENCHMARK(BM_BinarySemaphorePostTimedLock);
BENCHMARK(BM_TriggerSignalTryWait);
