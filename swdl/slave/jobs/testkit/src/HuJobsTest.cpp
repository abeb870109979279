// The job tests' framework process: FlashAgent's thread table and its
// DSYSOnOff import, with the slave's configuration and update handler on
// "RootThread".
#include <swdljobs/testkit/HuJobsTest.hpp>

#include <swdljobs/SwdlHeadUnitJobs.hpp>
#include <swdljobs/ZyFlashBase.hpp>

#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <interfaces/DSYSOnOffEvents.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <runtime/ZyTimer.hpp>
#include <runtime/ZyTimerManager.hpp>

#include <atomic>

#include <typeinfo>

namespace swdljobtest
{
namespace
{
// Builds a process with FlashAgent's thread layout for each test and runs jobs in it against a
// simulated world. SetUp starts the world, the process, then the configuration and the update
// handler; TearDown releases the handler and configuration first and the world last. A job goes
// from object() through post() into the service thread, and its outcome comes back through the
// recording object, which waitResult() polls from the test thread. Configuration, handler and jobs
// are created through runIn(), so that this happens on the service thread.
char const kOnOffRole[] = "EnvOnOffClient.DSYSOnOff";

// FlashAgent's threads by context id; the device controller's workers run
// under their full names, as there.
std::vector<fwtest::SThreadRow> flashAgentRows()
{
    std::vector<fwtest::SThreadRow> rows;
    auto add = [&rows](std::string const& name, unsigned short id, bool worker) {
        rows.push_back({name, id, fwtest::defaultParam(), worker ? name + "_ZySWDLDeviceController" : ""});
    };
    // The first row is the calling thread's.
    add("MainThread", MAIN_THREAD, false);
    add("RootThread", ROOT_THREAD, false);
    char const* const workers[] = {"SwdlIpcWorkerThread",
                                   "SwdlDevCtrlParseWorkerThread",
                                   "SWDLDevCtrlDataHandler",
                                   "SwdlDABListenerWorkerThread_DAB1",
                                   "SwdlDABListenerWorkerThread_DAB2",
                                   "SwdlDABListenerWorkerThread_DAB3",
                                   "SwdlRpmWorkerThread",
                                   "SwdlDMBUpdateThread_DMB1",
                                   "SwdlDMBUpdateThread_DMB2",
                                   "SwdlDMBUpdateThread_DMB3"};
    // Ids follow the list order: the ten names above get 1 to 10, SWDLJobWorkerThread0 to 14 get
    // 11 to 25, and SWDLFileCopyJobWorkerThread gets 26. Moving a row shifts the ids after it.
    unsigned short id = 1;
    for (char const* w : workers)
    {
        add(w, id++, true);
    }
    for (int i = 0; i <= 14; ++i)
    {
        add("SWDLJobWorkerThread" + std::to_string(i), id++, true);
    }
    add("SWDLFileCopyJobWorkerThread", id++, true);
    add("DSISend", DSI_SEND, false);
    add("DSIReceive", 28, false);
    add("DSITCPReceive", 29, false);
    add("DSIIPCReceive", 30, false);
    add("Trace", 32, false);
    add("Watchdog", 33, false);
    return rows;
}
} // namespace

struct HuJobsTest::STables
{
    STables()
        : registry{{kOnOffRole, CZyComponentAddress(DSI_SEND, 0), 0, false, true, DSYSOnOff::MAJOR_VERSION,
                    DSYSOnOff::MINOR_VERSION, true, true, true, false}},
          imports{SZyDSIImportEntry(kOnOffRole, 0, DSYSOnOff::MAJOR_VERSION, DSYSOnOff::MINOR_VERSION,
                                    &DSYSOnOff::deserializeResponseEventDSI, &DSYSOnOff::serializeRequestEventDSI)},
          dsi{nullptr, 0, imports.data(), static_cast<std::uint32_t>(imports.size()), DSI_SEND}
    {
    }
    std::vector<CZyComponentRegistry::CZyEntry> registry;
    // The dsi member points into this vector, so imports must be declared, and thus constructed,
    // before it.
    std::vector<SZyDSIImportEntry> imports;
    ZyApplication::SZyDSIConfig dsi;
    CZyComponentMux::tCreator creators[1] = {nullptr};
};

// A timer of the service thread that makes its timer manager look at the
// clock again.
struct HuJobsTest::SPoke : public IZyTimerConsumer
{
    void processEvent(CZyTimerEvent const&) override { fired.store(true); }
    CZyTimer timer{*this, "clockAhead"};
    // Set on the service thread and polled from the test thread, hence atomic.
    std::atomic<bool> fired{false};
};

HuJobsTest::HuJobsTest() = default;
// Defined here because destroying the members that own STables and SPoke needs both types
// complete.
HuJobsTest::~HuJobsTest() = default;

void HuJobsTest::SetUp()
{
    // Each test's configuration reads its own world's key file and paths.
    CGSwdlDevCtrlConfig::resetForTest();
    mWorld.reset(mTopology.empty() ? new plat::test::World() : new plat::test::World(mTopology));
    mWorld->enter(mNode);
    mWorld->enableSlog(mNode);
    if (mNameregistry)
    {
        mRegistry = fwtest::startNameregistry(*mWorld);
        ASSERT_NE(nullptr, mRegistry) << "no name registry";
    }
    // The process setup below takes raw pointers into these tables, so they must exist before the
    // process starts and outlive it.
    mTables.reset(new STables());
    fwtest::SProcessSetup setup;
    setup.processName = "FlashAgent";
    setup.rows = flashAgentRows();
    setup.serviceThreads = {{"RootThread", mTables->creators, 1}};
    setup.registry = CZyComponentRegistry(mTables->registry.data(), static_cast<int>(mTables->registry.size()));
    setup.dsi = &mTables->dsi;
    setup.registerExports = false;
    setup.dispatchers = 48;
    mProcess.reset(new fwtest::CFrameworkProcess(setup));
    ASSERT_TRUE(mProcess->start());
    mService = mProcess->serviceContextId(0);
    ASSERT_EQ(ROOT_THREAD, mService);
    fwtest::setTraceLevels("platform_devctrl_collect_swdl_", 0x62);
    // A missing device is tried several times; a pause of 1 ms keeps such tests short. It is set
    // anew for each test, so a test may change it without restoring it.
    CZySWDLFileAccessHelper::setRetryPauseMs(1);
    registerSwdlHeadUnitJobs();
    beforeConfiguration();
    // The handler comes after the configuration, and TearDown destroys them in the opposite order
    // on the same thread.
    runIn(mService,
          [this]
          {
              mConfig.reset(new CPSwdlDevCtrlConfig());
              mHandler.reset(new CZySWDLUpdateHandler(nullptr));
          });
}

void HuJobsTest::TearDown()
{
    // An early ASSERT in SetUp can leave no process, in which case only the members below are
    // released.
    if (mProcess)
    {
        runIn(mService,
              [this]
              {
                  mPoke.reset();
                  mHandler.reset();
                  CZySWDLUpdateHandler::resetErrorMode();
                  mConfig.reset();
              });
        EXPECT_EQ(0, mProcess->stop());
        mProcess.reset();
    }
    // The flash objects are the process's: they hold this world's driver.
    CZyFlashBaseMgr::getInstance().reset();
    // The jobs' objects may go only now, since threads of the process can use them until stop()
    // returns.
    mObjects.clear();
    mRegistry.reset();
    mTables.reset();
    mWorld.reset();
}

// Callers pass lambdas that capture locals by reference, so fn must have finished when this
// returns. A failed ASSERT leaves only this method, and the caller goes on.
void HuJobsTest::runIn(unsigned short contextId, std::function<void()> fn)
{
    ASSERT_TRUE(fwtest::runInThread(contextId, std::move(fn)));
}

CRecordingStream* HuJobsTest::object(std::string const& payload, tParams const& params, std::string const& targetPath,
                                     std::string const& name)
{
    std::string tag;
    for (auto const& p : params)
    {
        // The first "Tag" wins, as with the object's own key lookup; without one the tag stays
        // empty.
        if (p.first == "Tag")
        {
            tag = p.second;
            break;
        }
    }
    CRecordingStream* const o = keep(new CRecordingStream(payload, tag, targetPath, name));
    o->setParams(params);
    return o;
}

// Returns once the event is sent, not when the job has run. The class name is taken before the
// event hands the job over.
void HuJobsTest::post(IZySWDLBaseData* o, std::string const& name, std::string* className)
{
    runIn(mService,
          [&]
          {
              CZySWDLJobBase* const job = mConfig->createJob(name.c_str(), o, nullptr);
              ASSERT_NE(nullptr, job) << name;
              if (className != nullptr)
              {
                  *className = typeid(*job).name();
              }
              CZySWDLJobAddedEvent::create(job)->send();
          });
}

void HuJobsTest::post(std::function<CZySWDLJobBase*()> make)
{
    runIn(mService,
          [&]
          {
              CZySWDLJobBase* const job = make();
              ASSERT_NE(nullptr, job);
              CZySWDLJobAddedEvent::create(job)->send();
          });
}

// Gives the first recorded result, or -1 when none came in time.
int HuJobsTest::waitResult(std::function<std::vector<int>()> const& results, int timeoutMs)
{
    if (!fwtest::waitUntil([&results] { return !results().empty(); }, timeoutMs))
    {
        return -1;
    }
    int const code = results().front();
    if (code != 0)
    {
        bool on = false;
        // The result can arrive before the handler has entered error mode. A reset at once could
        // come too early, and the error mode would then meet the next job.
        fwtest::waitUntil(
            [this, &on]
            {
                runIn(mService, [&on] { on = CZySWDLUpdateHandler::isInErrorMode(); });
                return on;
            });
        runIn(mService, [] { CZySWDLUpdateHandler::resetErrorMode(); });
    }
    return code;
}

int HuJobsTest::run(CRecordingStream* o, std::string const& name, int timeoutMs)
{
    post(o, name);
    return result(o, timeoutMs);
}

void HuJobsTest::setClockAheadMs(std::uint64_t ms)
{
    CZyTimerManager::setTickOffsetForTest(ms);
    runIn(mService,
          [this]
          {
              if (!mPoke)
              {
                  mPoke.reset(new SPoke());
              }
              // Must be cleared before the start: a true left from an earlier call would end the
              // wait below at once.
              mPoke->fired.store(false);
              mPoke->timer.start(1, 1);
          });
    ASSERT_TRUE(fwtest::waitUntil([this] { return mPoke->fired.load(); }));
    // What the expiries posted (a job's end) is handled before this.
    runIn(mService, [] {});
}

// Counts over the whole log of the node in this test's world, so a test that asks twice gets the
// earlier entries again.
int HuJobsTest::slog(std::string const& needle, bool errorsOnly)
{
    int n = 0;
    for (plat::test::SlogRecord const& r : mWorld->slog(mNode))
    {
        if (r.text.find(needle) != std::string::npos)
        {
            n += !errorsOnly || r.text.find("[ERR]") != std::string::npos ? 1 : 0;
        }
    }
    return n;
}
} // namespace swdljobtest
