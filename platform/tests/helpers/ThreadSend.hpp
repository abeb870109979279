// A send made on a thread of its own, so that the test can act on the sender
// (signal it, detach its connection, reply to it) while it waits.
#pragma once

#include <plat/neutrino.h>
#include <plat/test/Probe.hpp>

#include <atomic>
#include <cerrno>
#include <thread>
#include <unistd.h>

struct ThreadSend
{
    std::atomic<bool> ended{false};
    std::atomic<pid_t> tid{0}; // the sending thread's, once it runs
    long r = 0;
    int err = 0;
    char reply[4] = {0};
    std::thread t;

    explicit ThreadSend(int coid)
        : t(
              [this, coid]
              {
                  tid = gettid();
                  r = plat_msg_send(coid, "x", 1, reply, sizeof reply);
                  err = errno;
                  ended = true;
              })
    {
    }
    ThreadSend(const ThreadSend&) = delete;
    ThreadSend& operator=(const ThreadSend&) = delete;
    ~ThreadSend()
    {
        if (t.joinable())
            t.join();
    }

    // within the kit's bound: a send that never ends fails the test instead of hanging it
    bool waitEnded()
    {
        return plat::test::waitUntil([this] { return ended.load(); }, 5000);
    }
};
