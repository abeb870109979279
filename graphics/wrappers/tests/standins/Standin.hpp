// What every test stand-in exports besides its API: call counts by name and
// a barrier that holds callers until the test lets them go.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace standin
{

struct Control
{
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> calls;
    bool hold = false;
    int held = 0;
    bool fail = false;
    int inside = 0;
    int maxInside = 0;

    void count(const char* name)
    {
        std::lock_guard<std::mutex> g(lock);
        ++calls[name];
    }
    // Waits while the barrier is up; the test sees how many wait.
    void barrier()
    {
        std::unique_lock<std::mutex> g(lock);
        ++held;
        changed.notify_all();
        changed.wait(g, [this] { return !hold; });
        --held;
    }
};

} // namespace standin

// The control functions, with plain names, of each stand-in.
#define STANDIN_CONTROL(prefix, control)                                                                               \
    extern "C" int prefix##Calls(const char* name)                                                                     \
    {                                                                                                                  \
        std::lock_guard<std::mutex> g(control.lock);                                                                   \
        auto it = control.calls.find(name);                                                                            \
        return it == control.calls.end() ? 0 : it->second;                                                             \
    }                                                                                                                  \
    extern "C" void prefix##Hold(int on)                                                                               \
    {                                                                                                                  \
        std::lock_guard<std::mutex> g(control.lock);                                                                   \
        control.hold = on != 0;                                                                                        \
        control.changed.notify_all();                                                                                  \
    }                                                                                                                  \
    /* Waits until n callers are held at the barrier. */                                                               \
    extern "C" void prefix##AwaitHeld(int n)                                                                           \
    {                                                                                                                  \
        std::unique_lock<std::mutex> g(control.lock);                                                                  \
        control.changed.wait(g, [n] { return control.held >= n; });                                                    \
    }                                                                                                                  \
    extern "C" void prefix##Fail(int on)                                                                               \
    {                                                                                                                  \
        std::lock_guard<std::mutex> g(control.lock);                                                                   \
        control.fail = on != 0;                                                                                        \
    }                                                                                                                  \
    extern "C" int prefix##MaxInside()                                                                                 \
    {                                                                                                                  \
        std::lock_guard<std::mutex> g(control.lock);                                                                   \
        return control.maxInside;                                                                                      \
    }
