// The baseline that framework benchmarks set a cross-thread round trip
// against: a bare mutex and condition-variable ping-pong between two threads.
#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace fwbench
{
// rally round trips per iteration, one item each.
inline void mutexCondvarRoundTrips(benchmark::State& state, long rally)
{
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; // 1: the peer's turn, 0: ours, -1: stop
    std::thread peer(
        [&]
        {
            std::unique_lock<std::mutex> lock(m);
            for (;;)
            {
                cv.wait(lock, [&] { return turn != 0; });
                if (turn < 0)
                {
                    return;
                }
                turn = 0;
                // Woken after the unlock, the peer does not block on the
                // mutex it is waiting to take.
                lock.unlock();
                cv.notify_one();
                lock.lock();
            }
        });
    for (auto _ : state)
    {
        for (long i = 0; i < rally; ++i)
        {
            std::unique_lock<std::mutex> lock(m);
            turn = 1;
            lock.unlock();
            cv.notify_one();
            lock.lock();
            cv.wait(lock, [&] { return turn == 0; });
        }
    }
    {
        std::lock_guard<std::mutex> lock(m);
        turn = -1;
    }
    cv.notify_all();
    peer.join();
    state.SetItemsProcessed(state.iterations() * rally);
}
} // namespace fwbench
