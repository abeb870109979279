#ifndef SQLSTORED_SQLTRACEREGISTRY_HPP
#define SQLSTORED_SQLTRACEREGISTRY_HPP

// The SQL trace and profile control of the process: every connection
// registers here while it lives, and the four trace-client commands
// ("startTracing", "startProfiling", "stopTracing", "stopProfiling") act on
// all of them at once and on every connection made later. One registry for
// the process: the commands run in the trace client's thread, the
// connections are made in other threads.
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyString.hpp>

#include <atomic>
#include <vector>

class CSqlDatabase;

class CSqlTraceRegistry
{
public:
    static CSqlTraceRegistry& instance();

    // A connection joins with the writers of the commands in force.
    void registerConnection(CSqlDatabase* connection);
    void unregisterConnection(CSqlDatabase* connection);

    // The commands; a letter p, d or s (either case) picks standard output,
    // the trace channel or the system log, any other keeps the setting.
    void startTracing(CZyString const& letter);
    void startProfiling(int thresholdMs, CZyString const& letter);
    void stopTracing();
    void stopProfiling();

    // Read without the lock by the connections' start and stop.
    bool isTraceCommandActive() const { return mTraceCommand.load(std::memory_order_acquire); }
    bool isProfileCommandActive() const { return mProfileCommand.load(std::memory_order_acquire); }
    int getTraceSetting() const { return mTraceSetting.load(std::memory_order_acquire); }
    int getProfileSetting() const { return mProfileSetting.load(std::memory_order_acquire); }
    int getProfileThreshold() const { return mProfileThreshold.load(std::memory_order_acquire); }
    std::size_t getConnectionCount();

    static int settingOfLetter(CZyString const& letter, int current);

private:
    CSqlTraceRegistry();

    CZyCriticalSection mLock;
    std::vector<CSqlDatabase*> mConnections;
    std::atomic<bool> mTraceCommand;
    std::atomic<bool> mProfileCommand;
    std::atomic<int> mTraceSetting;
    std::atomic<int> mProfileSetting;
    std::atomic<int> mProfileThreshold;
};

#endif
