// A framework process with the service thread "Persistency" and the file I/O
// worker, the two storage areas in the world's directory, and recorders of
// the service thread's events.
#pragma once

#include "PersTestKit.hpp"

#include <persistency/IoJobs.hpp>
#include <persistency/PersClient.hpp>

#include <testkit/FrameworkTest.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// SetUp() starts the threads and points config at the two directories. The holder and its handlers
// are then made on demand and used inside inService(), because they belong to the service thread.
class PersFwTest : public fwtest::FrameworkTest
{
protected:
    // The worker's priority before any job changes it.
    static constexpr int sWorkerPriority = 20;

    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows;
        rows.push_back({"Root", 0, fwtest::defaultParam(), ""});
        rows.push_back({"Persistency", 1, fwtest::defaultParam(), ""});
        rows.push_back({"PersistencyFileIOWorkerThread", 2, fwtest::defaultParam(sWorkerPriority), ""});
        bringUp(rows);
        service = startEventThread("Persistency");
        // 32767 is the value service has before any thread is started, so getting it back means
        // there is no service thread to run anything in.
        ASSERT_NE(32767, service);
        normal = world().dir() + "/normal";
        early = world().dir() + "/early";
        mkdir(normal.c_str(), 0700);
        mkdir(early.c_str(), 0700);
        config.normalPath = CZyPath(normal.c_str());
        config.earlyPath = CZyPath(early.c_str());
        // Static, so it is shared by all masks of the process and set anew for each test.
        CIoSlotMask::setProfileCount(5);
    }

    void TearDown() override
    {
        // Consumers and handlers belong to the service thread; the guardian
        // joins the worker.
        runIn(service,
              [this]
              {
                  // Runs while the holder still exists, so a derived fixture can let go of its
                  // handler references first. The base TearDown() comes last because this step
                  // still needs the service thread.
                  cleanup();
                  holder.reset();
              });
        FrameworkTest::TearDown();
    }

    // Runs in the service thread before the guardian goes.
    virtual void cleanup() {}

    void inService(std::function<void()> fn) { runIn(service, std::move(fn)); }

    // Made on first use and without a lock, so call it in the service thread. The holder keeps to
    // the address of config, which is declared before it and therefore outlives it.
    CIoHandlerNorGuardianHolder& guardianHolder()
    {
        if (!holder)
        {
            holder.reset(new CIoHandlerNorGuardianHolder(&config));
        }
        return *holder;
    }

    // Uses EXPECT_TRUE since the fatal ASSERT form cannot stand in a function that returns a
    // value; after a failure the caller still gets ref.
    ZyTrackedRef handlerOf(char const* application, int slot)
    {
        ZyTrackedRef ref;
        EXPECT_TRUE(createIoHandler(ref, guardianHolder(), persKey(application, "If"), slot));
        return ref;
    }

    unsigned short service = 32767;
    CPersStorageConfig config;
    std::string normal;
    std::string early;
    std::unique_ptr<CIoHandlerNorGuardianHolder> holder;
};

// What a service-thread consumer saw, readable from the test thread.
struct SSeen
{
    int context;
    int result;
    bool hadHandler;
    bool reportError;
};

class CSeenLog
{
public:
    void add(SSeen const& s)
    {
        std::lock_guard<std::mutex> g(mLock);
        mSeen.push_back(s);
    }
    std::vector<SSeen> get() const
    {
        // Hands out a copy made under the lock; the service thread may append while the test looks
        // at it.
        std::lock_guard<std::mutex> g(mLock);
        return mSeen;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> g(mLock);
        return mSeen.size();
    }

private:
    mutable std::mutex mLock;
    std::vector<SSeen> mSeen;
};

// Listens from construction to destruction. The log is held by reference and has to outlive the
// recorder.
template <class E> class TPersRecorder : public IPersEventConsumer<E>
{
public:
    explicit TPersRecorder(CSeenLog& log) : mLog(log) { E::addListener(*this); }
    ~TPersRecorder() override { E::removeListener(*this); }
    void processEvent(E const& event) override { record(event); }
    // Read without a lock in processEvent(), so set it before events can arrive or from the
    // service thread.
    std::function<void(E const&)> onEvent;

private:
    template <class T> void record(T const& event)
    {
        bool report = false;
        // The branch is discarded for other event types, which lets them compile without a
        // reportError(); they are logged with false.
        if constexpr (std::is_same<T, CWriteEvent>::value)
        {
            report = event.reportError();
        }
        if (onEvent)
        {
            onEvent(event);
        }
        // Added after the callback, so once the test thread sees this row, onEvent has finished
        // for the event.
        mLog.add(SSeen{event.context(), event.result(), !event.handler().isEmpty(), report});
    }
    CSeenLog& mLog;
};

// The diagnostic codes that reached the service thread.
class CDtcRecorder : public IPersEventConsumer<CPersDTCEvent>
{
public:
    // Listening starts before the instance is set, so no code raised through it is missed; the
    // destructor undoes both in reverse. Use one recorder at a time, as each one replaces the
    // single PersDTC instance and resets it to null at its end.
    CDtcRecorder()
    {
        CPersDTCEvent::addListener(*this);
        PersDTC::setInstance(this);
    }
    ~CDtcRecorder() override
    {
        PersDTC::setInstance(nullptr);
        CPersDTCEvent::removeListener(*this);
    }
    void processEvent(CPersDTCEvent const& event) override
    {
        std::lock_guard<std::mutex> g(mLock);
        mCodes.push_back(event.code());
    }
    std::vector<std::uint32_t> codes() const
    {
        std::lock_guard<std::mutex> g(mLock);
        return mCodes;
    }

private:
    mutable std::mutex mLock;
    std::vector<std::uint32_t> mCodes;
};
