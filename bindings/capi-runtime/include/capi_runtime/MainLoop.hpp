#ifndef CAPI_RUNTIME_MAINLOOP_HPP
#define CAPI_RUNTIME_MAINLOOP_HPP

// The sources through which a binding is driven by an application's main
// loop, the context they register with, and a small poll loop for
// applications without a loop of their own.
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace CommonAPI
{
enum class DispatchPriority
{
    VERY_HIGH,
    HIGH,
    DEFAULT,
    LOW,
    VERY_LOW
};

class DispatchSource
{
public:
    virtual ~DispatchSource() {}
    // Whether there is work now; may lower timeout (ms, -1: none) to when there will be.
    virtual bool prepare(std::int64_t& timeout) = 0;
    virtual bool check() = 0;
    // One step; whether more is left.
    virtual bool dispatch() = 0;
};

class Watch
{
public:
    virtual ~Watch() {}
    virtual void dispatch(unsigned int eventFlags) = 0;
    virtual pollfd const& getAssociatedFileDescriptor() = 0;
    virtual std::vector<DispatchSource*> const& getDependentDispatchSources() = 0;
};

class Timeout
{
public:
    virtual ~Timeout() {}
    virtual bool dispatch() = 0;
    virtual std::int64_t getTimeoutInterval() const = 0;
    // getCurrentTimeInMs() at which dispatch is due.
    virtual std::int64_t getReadyTime() const = 0;
};

// Holds what is registered; a loop asks it for the sources of each round.
// Registering wakes a loop that waits.
class MainLoopContext
{
public:
    explicit MainLoopContext(std::string name = "DefaultMainLoopContext");
    ~MainLoopContext();
    MainLoopContext(MainLoopContext const&) = delete;
    MainLoopContext& operator=(MainLoopContext const&) = delete;

    std::string const& getName() const { return mName; }

    void registerDispatchSource(DispatchSource* source, DispatchPriority priority = DispatchPriority::DEFAULT);
    void deregisterDispatchSource(DispatchSource* source);
    void registerWatch(Watch* watch, DispatchPriority priority = DispatchPriority::DEFAULT);
    void deregisterWatch(Watch* watch);
    void registerTimeoutSource(Timeout* timeout, DispatchPriority priority = DispatchPriority::DEFAULT);
    void deregisterTimeoutSource(Timeout* timeout);
    void wakeup();

    // What is registered now, by priority.
    std::vector<DispatchSource*> getDispatchSources() const;
    std::vector<Watch*> getWatches() const;
    std::vector<Timeout*> getTimeouts() const;
    bool isRegistered(DispatchSource* source) const;
    bool isRegistered(Watch* watch) const;
    bool isRegistered(Timeout* timeout) const;

    // Readable after wakeup(); drained by the loop.
    int getWakeupFd() const { return mWakeupFd; }
    void clearWakeup();

private:
    template <class T> using tList = std::vector<std::pair<DispatchPriority, T*>>;
    template <class T> void enter(tList<T>& list, T* item, DispatchPriority priority);
    template <class T> void leave(tList<T>& list, T* item);
    template <class T> static void add(tList<T>& list, T* item, DispatchPriority priority);
    template <class T> static void drop(tList<T>& list, T* item);
    template <class T> static std::vector<T*> items(tList<T> const& list);
    template <class T> static bool contains(tList<T> const& list, T* item);

    std::string mName;
    mutable std::mutex mMutex;
    tList<DispatchSource> mSources;
    tList<Watch> mWatches;
    tList<Timeout> mTimeouts;
    int mWakeupFd;
};

// A poll loop over one context. Sources are destroyed on the loop's thread
// or while it does not run.
class MainLoop
{
public:
    explicit MainLoop(std::shared_ptr<MainLoopContext> context);
    MainLoop(MainLoop const&) = delete;
    MainLoop& operator=(MainLoop const&) = delete;

    // One round: waits at most timeoutMs (-1: until something is due) and
    // dispatches what is ready.
    void runOnce(std::int64_t timeoutMs = -1);
    // Rounds until stop(); a stop() before run() ends it at once.
    void run();
    // From any thread.
    void stop();

private:
    std::shared_ptr<MainLoopContext> mContext;
    std::atomic<bool> mRunning;
};
} // namespace CommonAPI

#endif
