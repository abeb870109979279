#ifndef SQLSTORED_JOBS_TESTS_JOBTESTSUPPORT_HPP
#define SQLSTORED_JOBS_TESTS_JOBTESTSUPPORT_HPP

// A framework process with the service thread "RootTread" and the role's
// worker, a real role database in the world's directory, and recorders of
// the outcome events the service thread receives.
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlJobBase.hpp>
#include <sqlstored/SqlJobQuery.hpp>

#include <runtime/ZyJobExecutor.hpp>
#include <testkit/FrameworkTest.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jobtest
{
// A select's answer rebuilt from the bytes it carries.
inline CDmsRecordset recordsetOf(CSqlJobQueryEventData const& data)
{
    return CDmsRecordset(CDmsRecordsetImpl::create(data.form));
}
// Leaves its dispatcher when told, in the service thread: a fixture may hold
// the recorder past the service thread's end.
class CRecorderBase
{
public:
    virtual ~CRecorderBase() = default;
    virtual void detach() = 0;
};

// Every data record of one event class, as the service thread got them.
template <class E> class TRecorder : public ISqlJobEventConsumer<E>, public CRecorderBase
{
public:
    TRecorder() { E::addListener(*this); }
    ~TRecorder() override { detach(); }
    void detach() override
    {
        if (mAttached)
        {
            mAttached = false;
            E::removeListener(*this);
        }
    }
    void processEvent(E const& event) override
    {
        std::lock_guard<std::mutex> g(mLock);
        mEvents.push_back(event.getData());
    }
    std::vector<typename E::tData> events() const
    {
        std::lock_guard<std::mutex> g(mLock);
        return mEvents;
    }
    std::size_t count() const { return events().size(); }

private:
    mutable std::mutex mLock;
    std::vector<typename E::tData> mEvents;
    bool mAttached = true;
};

// Holds the worker until released: lets a test queue jobs behind it.
class CBlockerJob : public CZyJob
{
public:
    CBlockerJob(std::atomic<bool>& running, std::atomic<bool>& release) : mRunning(running), mRelease(release) {}
    bool execute(int&) override
    {
        mRunning = true;
        if (!mRelease.load())
        {
            sched_yield();
            return false;
        }
        return true;
    }

private:
    std::atomic<bool>& mRunning;
    std::atomic<bool>& mRelease;
};
} // namespace jobtest

class SqlJobFixture : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows;
        rows.push_back({"Root", 0, fwtest::defaultParam(), ""});
        rows.push_back({"RootTread", 1, fwtest::defaultParam(), ""});
        rows.push_back({"DmsSqlCommandWorkerThread_Dms", 2, fwtest::defaultParam(), ""});
        bringUp(rows);
        service = startEventThread("RootTread");
        ASSERT_NE(32767, service);
        path = world().dir() + "/role.db";
        db.reset(new CSqlDatabase(nullptr, CZyString("Dms"), SSqlDatabaseSettings(), nullptr, nullptr, true,
                                  CZyString(), CZyString(), false));
        SDmsDatabaseLocation location;
        location.path = CZyString(path.c_str());
        location.name = CZyString("main");
        db->configure(location);
        inService([this] { executor.reset(new CZyJobExecutor("DmsSqlCommandWorkerThread_Dms")); });
        ASSERT_TRUE(executor);
    }

    void TearDown() override
    {
        inService(
            [this]
            {
                executor.reset();
                cleanup();
                for (auto const& r : mRecorders)
                {
                    r->detach();
                }
                mRecorders.clear();
            });
        db.reset();
        FrameworkTest::TearDown();
    }

    // Runs in the service thread after the worker is gone.
    virtual void cleanup() {}

    void inService(std::function<void()> fn) { runIn(service, std::move(fn)); }

    // Queued from the service thread, as the service does.
    CZyJobID queue(CZyJob* job, unsigned char priority = 10)
    {
        CZyJobID id;
        inService([&] { id = executor->execute(job, priority); });
        return id;
    }

    void openDb(char const* schema = nullptr)
    {
        ASSERT_EQ(0, db->open().getCode());
        if (schema != nullptr)
        {
            ASSERT_TRUE(db->execute("%s", schema));
        }
    }

    bool idle(CZyJobID const& id) { return executor->isCompleted(id); }

    // A recorder registered in the service thread.
    template <class E> std::shared_ptr<jobtest::TRecorder<E>> recorder()
    {
        std::shared_ptr<jobtest::TRecorder<E>> r;
        inService([&] { r = std::make_shared<jobtest::TRecorder<E>>(); });
        mRecorders.push_back(r);
        return r;
    }

    unsigned short service = 32767;
    std::string path;
    std::unique_ptr<CSqlDatabase> db;
    std::unique_ptr<CZyJobExecutor> executor;

private:
    std::vector<std::shared_ptr<jobtest::CRecorderBase>> mRecorders;
};

#endif
