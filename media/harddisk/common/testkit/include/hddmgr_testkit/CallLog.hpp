// The calls a test's recorders saw, in order, and a wait for one of them.
#pragma once

#include <plat/test/World.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace hddmgr_test
{

struct SCallLog
{
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> calls;

    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(call);
        cond.notify_all();
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    size_t count(const std::string& call)
    {
        std::lock_guard<std::mutex> g(mutex);
        return size_t(std::count(calls.begin(), calls.end(), call));
    }
    // Until call was seen n times, within the kit's scaled bound.
    bool waitFor(const std::string& call, size_t n = 1, int ms = 10000)
    {
        std::unique_lock<std::mutex> l(mutex);
        return cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(ms)),
                             [&] { return size_t(std::count(calls.begin(), calls.end(), call)) >= n; });
    }
};

} // namespace hddmgr_test
