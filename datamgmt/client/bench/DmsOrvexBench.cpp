/*
 * Measures how long a view takes to answer a window move, next to a plain memory-used request that
 * gives the cost of the round trip itself. Facade calls run in one framework thread through
 * runInThread, while the benchmark's thread sleeps until callbacks have filled a shared,
 * mutex-guarded counter. Both measurements note the result count, send one request and wait for
 * the count to grow, so requests must not overlap. start has to succeed before select or floor,
 * which use the view and the facade unchecked.
 */
#include "DmsOrvexBench.hpp"

#include <sqlstore_orvexclient/DmsClientFacade.hpp>
#include <sqlstore_orvexclient/DmsClientViewImpl.hpp>

#include "../../orvexclient/tests/OrvexFrameworkThreads.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace
{
unsigned short const kOrvexBenchThread = ofacadetest::CDmsFrameworkThreads::kFirstThread;
// Bounds each wait by itself: start waits for the connection and then for the first result, so its
// waits can add up to 240 seconds.
std::chrono::seconds const kOrvexWait(120);

long long orvexNowNs()
{
    // A steady clock never runs backwards, so the difference of two readings holds even if the
    // wall clock is set in between.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Told in the facade's thread; the benchmark's thread waits for it.
class COrvexCounter : public IDmsSelectListener, public IDmsConnectionListener, public IDmsAdministrationListener
{
public:
    void onSelectResult(int, TZyRefCountPointer<IDmsClientViewImpl> const& view, CDmsResult const& r) override
    {
        // Read before the lock is taken, so time spent waiting for the mutex stays out of the
        // measurement.
        long long const now = orvexNowNs();
        std::lock_guard<std::mutex> g(lock);
        at = now;
        code = r.getCode();
        size = view->size();
        // Counted under the same lock as the fields above, so a waiter that sees the new count
        // also sees this answer's code, size and time. Failed answers count too; the waiter checks
        // the code afterwards.
        ++results;
        changed.notify_all();
    }
    void onViewChanged(TZyRefCountPointer<IDmsClientViewImpl> const&) override {}
    void componentConnected() override
    {
        std::lock_guard<std::mutex> g(lock);
        connected = true;
        changed.notify_all();
    }
    void componentDisconnected() override
    {
        std::lock_guard<std::mutex> g(lock);
        connected = false;
    }
    void onMemoryUsed(int, tZyInt64 value) override
    {
        long long const now = orvexNowNs();
        std::lock_guard<std::mutex> g(lock);
        at = now;
        used = value;
        // Shares the count with onSelectResult and ignores the int argument, so answers are told
        // apart only by having one request in flight.
        ++results;
        changed.notify_all();
    }
    void onDatabaseState(Dms::DatabaseState) override {}
    void onCorruptionHandling(bool) override {}
    void onAdministrationResult(int, Dms::AdministrationRequest, CDmsResult const&) override {}
    void onSqlStatementResult(int, Dms::AdministrationRequest, CDmsResult const&, TZyVector<CZyString> const&,
                              TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> const&) override
    {
    }
    void onReleaseMemoryResult(int, int) override {}
    void onMemoryHighWater(int, tZyInt64) override {}

    template <class P> bool waitFor(P done)
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate runs with the lock held: it reads the fields directly and must not lock
        // again. The result is the predicate's last value, so false means the time ran out.
        return changed.wait_for(g, kOrvexWait, done);
    }

    std::mutex lock;
    std::condition_variable changed;
    int results = 0;
    int code = 0;
    int size = 0;
    long long at = 0;
    long long used = 0;
    bool connected = false;
};

} // namespace

struct COrvexSelectBench::SImpl
{
    std::unique_ptr<ofacadetest::CDmsFrameworkThreads> process;
    // Registered with the facade by address, so it has to outlive the facade's use of it; stop
    // detaches it first.
    COrvexCounter counter;
    IDmsClientFacadeImpl* facade = nullptr;
    TZyRefCountPointer<IDmsClientViewImpl> view;
};

COrvexSelectBench::COrvexSelectBench() : mImpl(new SImpl) {}

COrvexSelectBench::~COrvexSelectBench()
{
    stop();
}

bool COrvexSelectBench::start(std::string const& query)
{
    SImpl& s = *mImpl;
    s.process.reset(new ofacadetest::CDmsFrameworkThreads(1));
    if (!s.process->start("dms_client_bench"))
    {
        return false;
    }
    fwtest::runInThread(kOrvexBenchThread,
                        [&s] { s.facade = IDmsClientFacadeImpl::getFacadeImpl("Dms", &s.counter, nullptr); });
    // A null facade ends start at once instead of waiting for a connection report. The early
    // returns leave process set, so stop still has something to shut down.
    if (s.facade == nullptr || !s.counter.waitFor([&s] { return s.counter.connected; }))
    {
        return false;
    }
    fwtest::runInThread(kOrvexBenchThread,
                        [&s, &query]
                        {
                            CDmsQuery q(CDmsQueryImpl::create(CZyString(query.c_str()), EMPTY_VAR_ROW.object(), 0));
                            q->setViewStartPosition(0);
                            q->setViewSize(1);
                            q->setViewSelectId(-1);
                            s.view = s.facade->select(&s.counter, q, EMPTY_TYPES, EMPTY_VAR_MAP.object());
                        });
    return s.counter.waitFor([&s] { return s.counter.results > 0; }) && s.counter.code == 0;
}

long long COrvexSelectBench::select(int start, int size, int rows)
{
    SImpl& s = *mImpl;
    int before = 0;
    {
        std::lock_guard<std::mutex> g(s.counter.lock);
        // Noted before the request goes out: with 3 here, an answer that beats the wait has
        // already made it 4, and the wait ends at once.
        before = s.counter.results;
    }
    long long t0 = 0;
    int cookie = -1;
    fwtest::runInThread(kOrvexBenchThread,
                        [&]
                        {
                            // Taken inside the facade's thread, so the hand-over from the
                            // benchmark's thread is not timed. t0 and cookie are captured by
                            // reference and read after runInThread, which therefore has to return
                            // only once the lambda has run.
                            t0 = orvexNowNs();
                            cookie = s.view->moveViewWindow(start, size, -1);
                        });
    if (cookie == -1 || !s.counter.waitFor([&] { return s.counter.results > before; }))
    {
        return -1;
    }
    std::lock_guard<std::mutex> g(s.counter.lock);
    // With rows 50, an answer of code 0 and size 50 gives the elapsed time; size 49 gives -1, so a
    // short window never passes for a fast one.
    return s.counter.code == 0 && s.counter.size == rows ? s.counter.at - t0 : -1;
}

long long COrvexSelectBench::floor()
{
    SImpl& s = *mImpl;
    int before = 0;
    {
        std::lock_guard<std::mutex> g(s.counter.lock);
        before = s.counter.results;
        // Cleared so that a value left from an earlier call cannot satisfy the check for a
        // positive amount below.
        s.counter.used = 0;
    }
    long long t0 = 0;
    int cookie = -1;
    fwtest::runInThread(kOrvexBenchThread,
                        [&]
                        {
                            t0 = orvexNowNs();
                            cookie = s.facade->requestSQLiteMemoryUsed(&s.counter);
                        });
    if (cookie == -1 || !s.counter.waitFor([&] { return s.counter.results > before; }))
    {
        return -1;
    }
    std::lock_guard<std::mutex> g(s.counter.lock);
    return s.counter.used > 0 ? s.counter.at - t0 : -1;
}

void COrvexSelectBench::stop()
{
    SImpl& s = *mImpl;
    // Covers an object that was never started and the destructor's call after an explicit stop.
    if (!s.process)
    {
        return;
    }
    fwtest::runInThread(kOrvexBenchThread,
                        [&s]
                        {
                            // The view is let go in the facade's thread and while the facade still
                            // exists, before freeFacade.
                            s.view = nullptr;
                            static_cast<IDmsSelectListener&>(s.counter).setFacade(nullptr);
                            static_cast<IDmsAdministrationListener&>(s.counter).setFacade(nullptr);
                            if (s.facade != nullptr)
                            {
                                s.facade->freeFacade(&s.counter, false);
                                s.facade = nullptr;
                            }
                        });
    s.process->stop();
    // The empty pointer is what marks the object as stopped for the next call.
    s.process.reset();
}
