/*
 * Gives a test a running framework inside a test world, with helpers to act in its threads and
 * read its log. bringUp makes the world, the timer server and the threading environment from a
 * table of rows, which CTableConfigurator searches for its answers; bringDown joins the threads
 * the fixture started before it removes what they run on. runInThread carries a closure to another
 * thread as an event and waits for it, so the closure may use the caller's locals.
 */
#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyTimerManager.hpp>

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <sbclient/SBClient.h>

#include <plat/test/Probe.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace fwtest
{
ZyOSTypes::SZyThreadParam defaultParam(int priority)
{
    ZyOSTypes::SZyThreadParam p;
    p.watchdogLimit = 0;
    p.priority = priority;
    p.stackSize = 256u * 1024u;
    p.componentRefThread = 32767;
    p.componentRefIndex = 0xFFFF;
    p.partitionId = -1;
    return p;
}

// The first row with the name wins; a null or unknown name gives 32767.
unsigned short CTableConfigurator::getContextID(char const* name)
{
    for (SThreadRow const& row : mRows)
    {
        if (name != nullptr && row.name == name)
        {
            return row.contextId;
        }
    }
    return 32767;
}

// The pointer leads into mRows and holds only while the rows stay unchanged.
ZyOSTypes::SZyThreadParam const* CTableConfigurator::getThreadParam(unsigned short contextId)
{
    for (SThreadRow const& row : mRows)
    {
        if (row.contextId == contextId)
        {
            return &row.param;
        }
    }
    return nullptr;
}

// A row without a runName does not rename: the search goes on, and without a match the name comes
// back as given, even when null.
char const* CTableConfigurator::getThreadName(char const* name)
{
    for (SThreadRow const& row : mRows)
    {
        if (name != nullptr && row.name == name && !row.runName.empty())
        {
            return row.runName.c_str();
        }
    }
    return name;
}

std::vector<SThreadRow> FrameworkTest::defaultRows()
{
    std::vector<SThreadRow> rows;
    rows.push_back({"Root", 0, defaultParam(), ""});
    char const* const names[] = {"EvA", "EvB", "EvC", "EvD", "EvE", "EvF", "EvG", "EvH"};
    // Context ids follow the 0 of the Root row: EvA gets 1 and EvH gets 8.
    for (unsigned short i = 0; i < 8; ++i)
    {
        rows.push_back({names[i], static_cast<unsigned short>(i + 1), defaultParam(), ""});
    }
    return rows;
}

void FrameworkTest::SetUp()
{
    bringUp(defaultRows());
}

void FrameworkTest::TearDown()
{
    bringDown();
}

// The ASSERT macros return from this function on failure, so a caller that goes on has to look for
// a fatal failure itself.
void FrameworkTest::bringUp(std::vector<SThreadRow> rows, unsigned int timerSlots, unsigned int dispatchers)
{
    ASSERT_FALSE(mUp) << "framework already up";
    mWorld.reset(mTopology.empty() ? new plat::test::World() : new plat::test::World(mTopology));
    mWorld->enter(mWorld->nodes().front());
    mWorld->enableSlog(mWorld->nodes().front());
    mServer = ZyTimer::createTimerServer(timerSlots);
    ASSERT_NE(nullptr, mServer);
    mConfigurator.reset(new CTableConfigurator(std::move(rows)));
    CZyInterThreadComm::sInstance.setUp(dispatchers);
    // rows was moved from above, so the root's name is read back from the configurator. The copy
    // has to live through setUp, as params holds its c_str.
    std::string const root = mConfigurator->rows().empty() ? "" : mConfigurator->rows().front().name;
    CZyThread::SZySetupParams params = {root.c_str(),
                                        "fwtest",
                                        dispatchers,
                                        mWatchdogSetup.errorChannelConnection,
                                        mWatchdogSetup.warningPercentage,
                                        mServer,
                                        mWatchdogSetup.enabled,
                                        0,
                                        mConfigurator.get()};
    ASSERT_TRUE(CZyThread::setUp(params));
    mUp = true;
}

// Does nothing unless bringUp finished, so TearDown may follow a test that already called it.
void FrameworkTest::bringDown()
{
    if (!mUp)
    {
        return;
    }
    mUp = false;
    // Event threads are built on the timer server, so they are joined before it is destroyed.
    for (auto it = mStarted.rbegin(); it != mStarted.rend(); ++it)
    {
        CZyThread::join(*it);
    }
    mStarted.clear();
    EXPECT_TRUE(CZyThread::tearDown());
    CZyInterThreadComm::sInstance.tearDown();
    EXPECT_TRUE(ZyTimer::destroyTimerServer(mServer));
    mServer = nullptr;
    CZyTimerManager::setTickOffsetForTest(0);
}

namespace
{
void eventThreadFunction(void* argument, CZyThread&)
{
    CEventThread runnable(*static_cast<ZyTimer::SZyTimerServer*>(argument));
    CZyThread::run(runnable);
}

// Shared by the waiting caller and the event, so it lives until the later of the two lets go.
struct SDone
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

class CClosureEvent : public CZyInternalEvent
{
public:
    CClosureEvent(std::function<void()> fn, std::shared_ptr<SDone> done) : mFn(std::move(fn)), mDone(std::move(done)) {}
    void dispatchSelf(CZyDispatcher&) const override
    {
        // Context id 3 gives the reference 0xFFFF0003.
        CZyComponentReferenceSingleton::setComponentReference(
            static_cast<std::uint32_t>(CZyThread::currentContextID()) | 0xFFFF0000u);
        // The closure runs without the mutex. done is set under it afterwards, so the waiter
        // cannot miss the notification between its check and its sleep.
        mFn();
        std::lock_guard<std::mutex> lock(mDone->mutex);
        mDone->done = true;
        mDone->cv.notify_all();
    }

private:
    std::function<void()> mFn;
    std::shared_ptr<SDone> mDone;
};
} // namespace

// Needs bringUp first, which sets mServer. A started id is noted for bringDown to join.
unsigned short FrameworkTest::startEventThread(char const* name)
{
    unsigned short const id = CZyThread::start(&eventThreadFunction, mServer, name);
    if (id != CZyThread::INVALID_CONTEXT_ID)
    {
        mStarted.push_back(id);
    }
    return id;
}

bool FrameworkTest::joinThread(unsigned short contextId)
{
    // Forgetting the id first keeps bringDown from joining the thread again; an id not noted here
    // is joined all the same.
    for (auto it = mStarted.begin(); it != mStarted.end(); ++it)
    {
        if (*it == contextId)
        {
            mStarted.erase(it);
            break;
        }
    }
    return CZyThread::join(contextId);
}

void FrameworkTest::runIn(unsigned short contextId, std::function<void()> fn)
{
    if (!runInThread(contextId, std::move(fn)))
    {
        ADD_FAILURE() << "no dispatcher for context id " << contextId;
    }
}

bool runInThread(unsigned short contextId, std::function<void()> fn)
{
    // Waiting here for an event to this same thread would block the dispatcher that has to run it,
    // so fn is called directly.
    if (contextId == CZyThread::currentContextID())
    {
        fn();
        return true;
    }
    std::shared_ptr<SDone> done = std::make_shared<SDone>();
    CClosureEvent* const event = new CClosureEvent(std::move(fn), done);
    if (!event->send(contextId))
    {
        return false;
    }
    std::unique_lock<std::mutex> lock(done->mutex);
    // The predicate also covers a closure that finished before the wait began.
    if (!done->cv.wait_for(lock, std::chrono::seconds(30), [&] { return done->done; }))
    {
        // The closure may still run and use the caller's frame.
        std::fprintf(stderr, "closure in context %d did not finish\n", contextId);
        std::abort();
    }
    return true;
}

// Counts records, not occurrences: a text holding needle twice adds 1. The overload with a pid
// narrows the count to one process.
int countSlog(plat::test::World& world, std::string const& needle)
{
    int count = 0;
    for (plat::test::SlogRecord const& record : world.slog("local"))
    {
        if (record.text.find(needle) != std::string::npos)
        {
            ++count;
        }
    }
    return count;
}

std::vector<std::string> slogTexts(plat::test::World const& world, pid_t pid)
{
    std::vector<std::string> texts;
    for (plat::test::SlogRecord const& r : world.slog("local"))
    {
        if (r.pid == pid)
        {
            texts.push_back(r.text);
        }
    }
    return texts;
}

int countSlog(plat::test::World const& world, pid_t pid, std::string const& needle)
{
    int n = 0;
    for (std::string const& text : slogTexts(world, pid))
    {
        n += text.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Changes the first definition that matches both names and directs it to the syslog; false means
// that none matched.
bool setTraceLevel(char const* scope, char const* point, unsigned char level)
{
    CZyTraceHelper::getInstancePtr(); // formatted traces go through the helper
    CZyTraceScopeManager* const scopes = CZyTraceScopeManager::getInstance();
    for (unsigned int i = 0; i < scopes->getNumberOfScopes(); ++i)
    {
        CZyTraceScopeDef* const d = scopes->getScopeDef(i);
        if (d != nullptr && std::strcmp(d->mScopeName, scope) == 0 && std::strcmp(d->mPointName, point) == 0)
        {
            d->setEnableMask(0xFF);
            d->setLevel(level);
            d->setMedia(ZyTraceMedia::SYSLOG);
            return true;
        }
    }
    return false;
}

// Returns how many scopes were changed. An empty prefix matches each named scope, since comparing
// 0 characters finds no difference.
int setTraceLevels(char const* scopePrefix, unsigned char level)
{
    CZyTraceHelper::getInstancePtr();
    CZyTraceScopeManager* const scopes = CZyTraceScopeManager::getInstance();
    std::size_t const n = std::strlen(scopePrefix);
    int set = 0;
    for (unsigned int i = 0; i < scopes->getNumberOfScopes(); ++i)
    {
        CZyTraceScopeDef* const d = scopes->getScopeDef(i);
        if (d != nullptr && std::strncmp(d->mScopeName, scopePrefix, n) == 0)
        {
            d->setEnableMask(0xFF);
            d->setLevel(level);
            d->setMedia(ZyTraceMedia::SYSLOG);
            ++set;
        }
    }
    return set;
}

bool waitUntil(std::function<bool()> const& cond, int timeoutMs)
{
    return plat::test::waitUntil(cond, timeoutMs);
}

std::unique_ptr<plat::test::Process> startNameregistry(plat::test::World& world, int timeoutMs)
{
    std::unique_ptr<plat::test::Process> registry =
        world.spawn("local", {plat::test::World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
    int handle = -1;
    // Being able to open the name shows that the registry is up. The lambda keeps the handle of
    // the successful try, which is closed below as it was only a probe.
    if (!waitUntil([&handle] { return (handle = SBOpen("/srv/nameregistry")) >= 0; }, timeoutMs))
    {
        return nullptr;
    }
    SBClose(handle);
    return registry;
}
} // namespace fwtest
