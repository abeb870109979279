/*
 * Builds a complete framework process inside a test program and takes it down again. start works
 * bottom up, from the timer server over the threading environment and the channels to the sender
 * and service threads, and unlocks the receivers' semaphores last. stop joins the threads before
 * it destroys what they use, and copes with whatever start had reached. Failures are printed and
 * kept in mResult, which stop returns. The helpers at the end wait for registered exports and
 * parse a command line.
 */
#include <testkit/FrameworkProcess.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyServiceEvents.hpp>
#include <model/ZyServiceThread.hpp>

#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSISenderThread.hpp>

#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyIntraThreadComm.hpp>
#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZyTimerManager.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <plat/neutrino.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fwtest
{
CFrameworkProcess::CFrameworkProcess(SProcessSetup setup)
    : mSetup(std::move(setup)), mSenderId(CZyThread::INVALID_CONTEXT_ID)
{
}

CFrameworkProcess::~CFrameworkProcess()
{
    stop();
}

// Returns false so that start can leave with it in one statement. mResult stays -1 from then on,
// so stop reports the failure even when its own steps succeed.
bool CFrameworkProcess::fail(char const* text)
{
    std::fprintf(stderr, "%s: %s\n", mSetup.processName.c_str(), text);
    mResult = -1;
    return false;
}

// The index counts the service threads that did start, in the order of the setup; past them, and
// after stop, the result is INVALID_CONTEXT_ID.
unsigned short CFrameworkProcess::serviceContextId(std::size_t index) const
{
    return index < mServiceIds.size() ? mServiceIds[index] : CZyThread::INVALID_CONTEXT_ID;
}

bool CFrameworkProcess::start()
{
    if (mSetup.rows.empty() || mSetup.dsi == nullptr)
        return fail("no thread rows or no service-interface tables");
    // Timer server: one slot per event thread and per framework thread, and spare ones.
    mServer = ZyTimer::createTimerServer(mSetup.timerSlots + static_cast<unsigned int>(mSetup.rows.size()) + 2u);
    if (mServer == nullptr)
        return fail("cannot create timer server");
    mConfigurator.reset(new CTableConfigurator(mSetup.rows));
    CZyThread::SZySetupParams const params = {mSetup.rows.front().name.c_str(),
                                              mSetup.processName.c_str(),
                                              mSetup.dispatchers,
                                              -1,
                                              0,
                                              mServer,
                                              false,
                                              mSetup.processIndex,
                                              mConfigurator.get()};
    if (!CZyThread::setUp(params))
        return fail("cannot set up threading environment");
    // Set before the next step can fail, so that stop tears the threading environment down.
    mThreadsUp = true;
    if (!CZyComponent::setUp())
        return fail("cannot set up component environment");
    CZyInterThreadComm::sInstance.setUp(mSetup.dispatchers);
    mInterThreadUp = true;

    // The thread table the receivers read: every row belongs to this process.
    unsigned int highest = 0u;
    for (SThreadRow const& row : mSetup.rows)
        highest = row.contextId > highest ? row.contextId : highest;
    // The table is indexed by context id: ids 0, 1 and 5 give six entries, of which 2 to 4 keep a
    // null name.
    mThreadEntries.assign(highest + 1u, ZySystemConfig::SZyThreadEntry{nullptr, 0u, 0u});
    for (SThreadRow const& row : mSetup.rows)
        mThreadEntries[row.contextId].name = row.name.c_str();
    // A table given by the caller replaces the built one whole; the rows are not merged into it.
    if (!mSetup.threadTable.empty())
        mThreadEntries = mSetup.threadTable;
    mThreadConfig.count = static_cast<std::uint32_t>(mThreadEntries.size());
    // The config points into mThreadEntries, and the names built above point into mSetup.rows, so
    // neither may be resized while threads read them.
    mThreadConfig.threads = mThreadEntries.data();

    CZyProcessContextBlock* const contextBlock = mSetup.contextBlock;
    SZyProcessInfo const* const own =
        contextBlock != nullptr ? contextBlock->getProcessInfo(contextBlock->getProcessIndex()) : nullptr;
    if (contextBlock != nullptr && own == nullptr)
        return fail("no own record in the process context block");
    mMasterChannel = own != nullptr ? own->masterChannel : plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    if (mMasterChannel < 0)
        return fail("cannot create dsircvMasterChannel");
    mSubChannel = own != nullptr ? own->subChannel : plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    if (mSubChannel < 0)
        return fail("cannot create dsircvSubChannel");
    mChannelRelease.reset(new CZyBinarySemaphore(false));
    mTCPRelease.reset(new CZyBinarySemaphore(false));

    // sStartConfig is static and receives addresses of members: a second process object started in
    // the same program would overwrite them, and this object has to outlive the sender thread.
    CZyDSISenderThread::SStartConfig& config = CZyDSISenderThread::sStartConfig;
    config.threadConfig = &mThreadConfig;
    config.masterChannel = &mMasterChannel;
    config.subChannel = &mSubChannel;
    config.registry = &mSetup.registry;
    config.channelStartSemaphore = mChannelRelease.get();
    config.channelReceiverName = "DSIReceive";
    config.tcpStartSemaphore = mTCPRelease.get();
    config.tcpReceiverName = "DSITCPReceive";
    config.transportsAllowed = 1u;
    // No context block gives singleProcess 1 and childProcess 0, the root of a block gives 0 and
    // 0, and another process of the block gives 0 and 1.
    bool const root = contextBlock != nullptr && contextBlock->getRootIndex() == contextBlock->getProcessIndex();
    config.singleProcess = contextBlock == nullptr ? 1u : 0u;
    config.childProcess = contextBlock != nullptr && !root ? 1u : 0u;

    // Each thread gets its own block, which mBlocks keeps alive until stop has joined the threads.
    mBlocks.emplace_back(new CZyIntraThreadComm(*mServer));
    TZyThreadArg<CZyIntraThreadComm> senderBlock(*mBlocks.back());
    int processIndex = mSetup.processIndex;
    mSenderId =
        TZyThread<CZyDSISenderThread>::start("DSISend", senderBlock, processIndex, *mSetup.dsi, config, contextBlock);
    if (mSenderId == CZyThread::INVALID_CONTEXT_ID)
        return fail("cannot start dsi sender thread");
    // From here the channel receiver owns both channels.
    mMasterChannel = mSubChannel = -1;

    for (SServiceThreadSetup const& s : mSetup.serviceThreads)
    {
        mBlocks.emplace_back(new CZyIntraThreadComm(*mServer));
        TZyThreadArg<CZyIntraThreadComm> block(*mBlocks.back());
        CZyComponentMux::tCreator const* creators = s.creators;
        int count = s.count;
        ZyApplication::SZyDSIConfig const& dsi = *mSetup.dsi;
        unsigned short const id = TZyThread<CZyServiceThread>::start(s.name.c_str(), block, creators, count,
                                                                     mSetup.loadNotification, mSetup.registry, dsi);
        if (id == CZyThread::INVALID_CONTEXT_ID)
        {
            // The loop goes on after a failure, so one run reports each thread that cannot start;
            // the test of mResult below then ends start.
            fail("cannot start service thread");
            continue;
        }
        mServiceIds.push_back(id);
    }
    if (mResult != 0)
        return false;

    if (mSetup.registerExports && mSetup.dsi->senderContextId != CZyThread::INVALID_CONTEXT_ID)
    {
        CZyServiceProxyInfo const info(CZyProxyAddress(CZyThread::currentContextID(), 0),
                                       CZyComponentAddress(mSetup.dsi->senderContextId, 0));
        (new CZyServiceRequestEvent(info, ZyServices::REQUEST_DSI_REGISTER, 0u, 0u))->send();
    }
    // The hook is the last step that can fail. It runs with the sender and service threads started
    // and both semaphores not yet unlocked.
    if (mSetup.beforeRelease && !mSetup.beforeRelease(mSenderId))
        return fail("start-up before the release failed");
    mChannelRelease->unlock();
    mTCPRelease->unlock();
    mReleased = true;
    return true;
}

// Each step checks or resets its own state, which allows a call after a partial start and a
// repeated call, as from the destructor. The threads are joined before mBlocks is cleared because
// they work on the blocks, and the timer server goes last because the blocks were built on it.
int CFrameworkProcess::stop()
{
    for (auto it = mServiceIds.rbegin(); it != mServiceIds.rend(); ++it)
        if (!CZyThread::join(*it))
            fail("cannot join service thread(s)");
    mServiceIds.clear();
    // The sender's destructor joins the channel receiver it started.
    if (mSenderId != CZyThread::INVALID_CONTEXT_ID && !CZyThread::join(mSenderId))
        fail("cannot join dsi sender thread");
    mSenderId = CZyThread::INVALID_CONTEXT_ID;
    mBlocks.clear();
    if (mInterThreadUp)
    {
        CZyInterThreadComm::sInstance.tearDown();
        mInterThreadUp = false;
    }
    if (mThreadsUp)
    {
        if (!CZyThread::tearDown())
            fail("cannot tear down threading environment");
        mThreadsUp = false;
    }
    // Channels no receiver took over.
    if (mMasterChannel >= 0)
        plat_channel_destroy(mMasterChannel);
    if (mSubChannel >= 0)
        plat_channel_destroy(mSubChannel);
    mMasterChannel = mSubChannel = -1;
    // The static config must not keep addresses into this object, whose semaphores are destroyed
    // next.
    CZyDSISenderThread::sStartConfig.threadConfig = nullptr;
    CZyDSISenderThread::sStartConfig.masterChannel = nullptr;
    CZyDSISenderThread::sStartConfig.subChannel = nullptr;
    CZyDSISenderThread::sStartConfig.registry = nullptr;
    CZyDSISenderThread::sStartConfig.channelStartSemaphore = nullptr;
    CZyDSISenderThread::sStartConfig.tcpStartSemaphore = nullptr;
    mChannelRelease.reset();
    mTCPRelease.reset();
    if (mServer != nullptr)
    {
        if (!ZyTimer::destroyTimerServer(mServer))
            fail("cannot destroy timer server");
        mServer = nullptr;
        CZyTimerManager::setTickOffsetForTest(0);
    }
    return mResult;
}

// Polls the shared export list every 5 ms until each entry has a server id or the time is up. The
// list is tested before the clock, so a timeout of 0 still tests once.
bool waitExportsRegistered(int timeoutMs)
{
    CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool all = false;
    for (;;)
    {
        {
            // The inner scope frees the lock before the sleep, so that other threads can change
            // the entries meanwhile.
            TZyAutoLock<CZyMutex> guard(data->mExportLock);
            // An empty list counts as not registered, so a call ahead of the first entry keeps
            // waiting.
            all = !data->mExportEntries.empty();
            for (auto const& e : data->mExportEntries)
                all = all && !DSI::isNull(e.serverID) && e.serverID.low != 0xFFFFFFFFu;
        }
        if (all || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    CZyDSICommunicationData::releaseInstance();
    return all;
}

// Returns -1 to carry on, 0 after printing the help and 2 for a wrong command line. Arguments are
// taken in order, so a bad option ahead of --help gives 2.
int parseServeOrCall(int argc, char** argv, bool& serve)
{
    bool call = false;
    serve = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s --serve|--call [framework options]\n", argv[0]);
            return 0;
        }
        // Other options pass unread if they start with -- and contain an equals sign:
        // --dsiusetcp=0 is accepted, --tcp is refused.
        if (std::strcmp(argv[i], "--serve") == 0)
            serve = true;
        else if (std::strcmp(argv[i], "--call") == 0)
            call = true;
        else if (std::strncmp(argv[i], "--", 2) != 0 || std::strchr(argv[i], '=') == nullptr)
        {
            std::fprintf(stderr, "%s: bad option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    // Equal means that both or neither were given.
    if (serve == call)
    {
        std::fprintf(stderr, "%s: give --serve or --call\n", argv[0]);
        return 2;
    }
    return -1;
}
} // namespace fwtest
