// What the two echo programs share: printing a line, and running either the
// application's own poll loop or nothing (the binding's thread) until "quit"
// or the end of stdin.
#pragma once

#include <capi_runtime/MainLoop.hpp>
#include <capi_runtime/Types.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace capitest
{
inline void say(char const* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(char const* format, ...)
{
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The exit code for an argument no option took: 0 after the usage for -h and
// --help, 2 after a message for anything else.
inline int helpOrBadOption(char const* program, char const* argument, char const* usage)
{
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0)
    {
        std::printf(usage, program);
        return 0;
    }
    std::fprintf(stderr, "%s: unknown option '%s'\n", program, argument);
    std::fprintf(stderr, usage, program);
    return 2;
}

inline int noMiddleware(char const* program)
{
    std::fprintf(stderr, "%s: the middleware DSI did not load\n", program);
    return 1;
}

class CProgramLoop
{
public:
    explicit CProgramLoop(bool mainLoop)
        : mContext(mainLoop ? std::make_shared<CommonAPI::MainLoopContext>() : nullptr),
          mLoop(mainLoop ? new CommonAPI::MainLoop(mContext) : nullptr)
    {
    }

    std::shared_ptr<CommonAPI::MainLoopContext> const& context() const { return mContext; }

    // Reads commands on a thread of its own, handing each to command, until
    // "quit" or the end of input; runs the poll loop meanwhile when there is one.
    void run(std::function<void(std::string const&)> command)
    {
        std::thread reader(
            [this, command]
            {
                std::string line;
                while (std::getline(std::cin, line) && line != "quit")
                    command(line);
                stop();
            });
        if (mLoop)
            mLoop->run();
        else
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] { return mStopped; });
        }
        reader.join();
    }

    bool stopped()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mStopped;
    }
    // Waits up to ms; true when stopped meanwhile.
    bool waitStopped(int ms)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return mStopped; });
    }

private:
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mStopped = true;
        }
        mChanged.notify_all();
        if (mLoop)
            mLoop->stop();
    }

    std::shared_ptr<CommonAPI::MainLoopContext> mContext;
    std::unique_ptr<CommonAPI::MainLoop> mLoop;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mStopped = false;
};

inline char const* statusName(CommonAPI::AvailabilityStatus status)
{
    switch (status)
    {
    case CommonAPI::AvailabilityStatus::AVAILABLE:
        return "available";
    case CommonAPI::AvailabilityStatus::NOT_AVAILABLE:
        return "unavailable";
    default:
        return "unknown";
    }
}
} // namespace capitest
