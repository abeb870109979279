// Tests of the NAL: runs a function in NalThread, where the NAL's state
// lives, as a job of the NAL's queue, and waits until it ran.
#pragma once

#include <most/GQNXNal.hpp>
#include <most/GQNXNalJobs.hpp>

#include <testkit/FrameworkTest.hpp>

#include <atomic>
#include <functional>

namespace mosttest
{
// False when the job did not run in time.
inline bool inNalThread(CGQNXNal& nal, std::function<void()> const& fn)
{
    std::atomic<bool> done{false};
    nal.queueJob(new CGNalCallJob(
        [&](IGNetServices*)
        {
            fn();
            done = true;
        }));
    return fwtest::waitUntil([&] { return done.load(); });
}
} // namespace mosttest
