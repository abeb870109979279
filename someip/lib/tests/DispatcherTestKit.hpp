// Helpers of the dispatcher and timer tests.
#pragma once

#include <someip/Dispatcher.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace someip_test
{

// A handler that counts its calls and keeps the last arguments.
struct CountingHandler : SomeIP::CHandler
{
    int exec(int fd, int flags) override
    {
        lastFd = fd;
        lastFlags = flags;
        if (onCall)
            onCall(fd);
        ++calls;
        return 0;
    }
    std::atomic<int> calls{0};
    std::atomic<int> lastFd{-1};
    std::atomic<int> lastFlags{0};
    std::function<void(int)> onCall;
};

// A command queue: one command per drain, so a command queued by a command
// runs in a later step.
struct CommandQueue : SomeIP::Dispatchable
{
    int singleDispatch() override
    {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> g(lock);
            if (commands.empty())
                return 0;
            f = std::move(commands.front());
            commands.pop_front();
        }
        f();
        return 0;
    }
    bool isReadyToDispatch() override
    {
        std::lock_guard<std::mutex> g(lock);
        return !commands.empty();
    }
    void push(std::function<void()> f)
    {
        std::lock_guard<std::mutex> g(lock);
        commands.push_back(std::move(f));
    }
    std::mutex lock;
    std::deque<std::function<void()>> commands;
};

struct WatchCounter : SomeIP::CDispatcherInternalCounter
{
    void addWatch() override { ++added; }
    void removeWatch() override { ++removed; }
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
};

struct TestPipe
{
    TestPipe()
    {
        if (pipe(fd) != 0)
            fd[0] = fd[1] = -1;
    }
    ~TestPipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void poke() const
    {
        const char c = 'x';
        ssize_t n = write(fd[1], &c, 1);
        (void)n;
    }
    int fd[2];
};

// A std::future or std::shared_future.
template <class Future> bool ready(const Future& f, int seconds = 10)
{
    return f.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

} // namespace someip_test
