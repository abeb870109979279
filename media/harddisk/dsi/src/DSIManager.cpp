/*
 * Builds the service entries and controls the life of the DSI connection. init creates and
 * registers the entries, startDSI launches the DSI thread and blocks until its initialization
 * callback has run, start attaches the entries to the connection, and stop shuts it down once.
 * init has to come before start, which relies on the connection it creates. The waiting thread and
 * the callback share a context on startDSI's stack, guarded by two mutexes.
 */
#include <hddmgr_dsi/DSIServiceImpl.hpp>
#include <hddmgr_dsi/DTCInfoProvider.hpp>
#include <hddmgr_dsi/HDDMgrDataPersHolder.hpp>
#include <hddmgr_dsi/SGDSYSOnOff.hpp>
#include <hddmgr_dsi/SGDSYSVersionInfoClient.hpp>
#include <hddmgr_dsi/SafeModeStatusListener.hpp>
#include <hddmgr_dsi/SGHDDMgr.hpp>
#include <hddmgr_dsi/SGHDDMgrDebug.hpp>
#include <hddmgr_dsi/SGHDDMgrDiag.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/DSIThread.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_safemode/HMTCB.hpp>

#include <svclink/DSIConnection.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace NHDDMgrDSI
{

namespace
{
const char kWho[] = "CHDDMgrDSIManager";

CDSIConnection* gsConnection = nullptr;
void* gSafeModeTcb = nullptr;
// The entries init created, in table order.
IDSIServiceImpl* gCreated[INTERFACE_CNT] = {};

// The start-up's handshake with the DSI thread's callback.
struct SStartup
{
    std::mutex mutex;
    std::condition_variable cond;
    bool initialised = false;
};
// Guards the pointer gStartup, while the mutex inside SStartup guards the flag. The callback takes
// this one first and then the inner one; startDSI never holds both, so they cannot deadlock.
std::mutex gStartupMutex;
SStartup* gStartup = nullptr;

void dsiInitializationCB()
{
    HM_PROGRESS(HMCommon::MOD_DSI_STARTUP, "DSIStartup: Initialization callback\n");
    HM_TRACE(HMCommon::MOD_DSI_STARTUP, "DSIInit", "DSIStartup: Initialization callback\n");
    // Held until the callback ends. startDSI needs the same mutex to clear the pointer, so it
    // cannot return and destroy the context while notify_all is still using it.
    std::lock_guard<std::mutex> g(gStartupMutex);
    if (!gStartup)
        HM_FATAL("%s: FATAL ERROR[file=%s,line=%i]: DSIStartup: communication context doesn`t exist!\n",
                 HMCommon::processName(), HMCommon::baseName(__FILE__), __LINE__);
    std::lock_guard<std::mutex> s(gStartup->mutex);
    gStartup->initialised = true;
    gStartup->cond.notify_all();
}

void startupLog(const char* text)
{
    HM_PROGRESS(HMCommon::MOD_DSI_STARTUP, "%s\n", text);
    HM_TRACE(HMCommon::MOD_DSI_STARTUP, "DSIInit", "%s\n", text);
}
} // namespace

int CHDDMgrDSIManager::init(const SDSIManagerConfig& c)
{
    HM_ASSERT(!gsConnection);
    // All nine are required even when the system-wide entries are left out below. A missing one
    // returns 22 before anything has been created.
    const void* mandatory[9] = {
        c.hddMgrRole, c.hddMgrValues,          c.hddMgrDebugRole,     c.hddMgrDebugValues,       c.hddMgrDiagRole,
        c.onOffRole,  c.versionInfoClientRole, c.usedErrorMemoryRole, c.errorMemoryAppClientRole};
    for (const void* f : mandatory)
        if (!f)
            return 22;
    HM_LOG(HMCommon::LOG_NOTICE,
           "Rolenames of SI implemented by HddMgr :\nHDDMgr SI:                <%s>\nHDDMgrDebug SI :          "
           "<%s>\nHDDMgrDiag SI :           <%s>\nDSYSOnOff SI :            <%s>\nDSYSVersionInfoClient SI :<%s>\n"
           "DSYSErrorMemoryAppClient SI : <%s>\nRolenames of SI used by HddMgr :\nDSYSErrorMemoryAppClient SI : <%s>",
           c.hddMgrRole, c.hddMgrDebugRole, c.hddMgrDiagRole, c.onOffRole, c.versionInfoClientRole,
           c.errorMemoryAppClientRole, c.usedErrorMemoryRole);
    SDSICore core;
    core.queueJob = c.queueJob;
    core.partitionOfPath = c.partitionOfPath;
    // Set before the servers exist, so that submitJob and partitionOfPath find their hooks from
    // the first request on.
    setDSICore(core);
    gCreated[INTERFACE_HDDMGR] = new CSGHDDMgr(c.hddMgrRole, *c.hddMgrValues);
    gCreated[INTERFACE_HDDMGR_DEBUG] = new CSGHDDMgrDebug(c.hddMgrDebugRole, *c.hddMgrDebugValues);
    gCreated[INTERFACE_HDDMGR_DIAG] = new CSGHDDMgrDiag(c.hddMgrDiagRole);
    // The program's system-wide entries; a test of the three servers alone
    // leaves them out.
    if (c.programPath && c.dtc && c.env)
    {
        gCreated[INTERFACE_ONOFF] = new CSGDSYSOnOff(c.onOffRole);
        gCreated[INTERFACE_VERSION_INFO] = new CSGDSYSVersionInfoClient(c.versionInfoClientRole);
        gCreated[INTERFACE_DTC_INFO] = new CDTCInfoProvider(c.errorMemoryAppClientRole, c.usedErrorMemoryRole, c.dtc);
        gCreated[INTERFACE_PERSISTENCE] = new CHDDMgrDataPersHolder(
            c.hddMgrRole, c.programPath, c.env, c.persistencyRole ? c.persistencyRole : "Persistency");
        gCreated[INTERFACE_SAFE_MODE_LISTENER] = new CSafeModeStatusListener(c.reducedFunctionality);
    }
    // An index without an entry stays unregistered; dispatch then logs and drops events meant for
    // it.
    for (int i = 0; i < INTERFACE_CNT; ++i)
        if (gCreated[i])
            CDSIServices::registerService(i, gCreated[i]);
    gsConnection = new CDSIConnection();
    gSafeModeTcb = c.safeModeTcb;
    return 0;
}

int CHDDMgrDSIManager::startDSI()
{
    SStartup startup;
    {
        // The context must be in place before the thread is created, because the callback may run
        // before createDSIThread returns and treats a missing context as fatal.
        std::lock_guard<std::mutex> g(gStartupMutex);
        gStartup = &startup;
    }
    startupLog("DSIStartup: Start DSI send thread...");
    const int rc = createDSIThread(&dsiInitializationCB);
    // The failure is only logged at this point. If no callback follows, the wait below ends in
    // HM_FATAL.
    if (rc != 0)
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Failed to start DSI, error %i<%s>", kWho, rc, strerror(rc));
    {
        std::unique_lock<std::mutex> l(startup.mutex);
        // Testing the flag first covers a callback that ran before this point, and the loop covers
        // wake-ups without a notification. Each round waits up to 5000 ms anew.
        while (!startup.initialised)
        {
            startupLog("DSIStartup: Wait for initialization callback");
            // A timeout alone is not enough: the callback may have set the flag while the wait was
            // getting its mutex back, and that still counts as success.
            if (startup.cond.wait_for(l, std::chrono::milliseconds(5000)) == std::cv_status::timeout &&
                !startup.initialised)
                HM_FATAL("%s: FATAL ERROR[file=%s,line=%i]: CZyWaitCondition::wait failed with %i!\n",
                         HMCommon::processName(), HMCommon::baseName(__FILE__), __LINE__, ETIMEDOUT);
        }
    }
    startupLog("DSIStartup: Completed");
    {
        // Waits for a callback that is still running, and only then may the context go out of
        // scope.
        std::lock_guard<std::mutex> g(gStartupMutex);
        gStartup = nullptr;
    }
    setDSIThreadStarted();
    return rc;
}

int CHDDMgrDSIManager::start(TDSIStartupCallback callback)
{
    HM_ASSERT(gsConnection);
    for (int i = 0; i < INTERFACE_CNT; ++i)
    {
        IDSIServiceImpl* s = CDSIServices::service(i);
        // Entries that were never created are skipped. One that cannot be attached ends the
        // process, so the server doesn't start with a part of its services.
        if (s && !s->attach(*gsConnection))
        {
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unable to attach %u service implementation to the DSI server!",
                   kWho, unsigned(i));
            HMCommon::terminate(-1);
        }
    }
    // The safe mode's parties live on this thread from now on.
    if (gSafeModeTcb)
    {
        // The configuration passes this as a void pointer, so it must really point to an HMTCB.
        HMTCB& tcb = *static_cast<HMTCB*>(gSafeModeTcb);
        tcb.setOwnThread();
        if (!tcb.attachDSIParties(*gsConnection))
        {
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unable to attach the safe mode's parties to the DSI server!",
                   kWho);
            HMCommon::terminate(-1);
        }
    }
    HM_LOG(HMCommon::LOG_NOTICE, "start DSI...");
    return gsConnection->start(callback);
}

void CHDDMgrDSIManager::stop(int exitCode)
{
    // The connection is tested first, so a call before init doesn't set the stopping flag. Later
    // calls fail at beginStopping and return.
    if (!gsConnection || !CDSIServices::beginStopping())
        return;
    // Generic sends are dropped from now on; only the entries marked for it
    // get the notice, synchronously.
    for (int i = 0; i < INTERFACE_CNT; ++i)
    {
        // Called on the service directly, because CDSIServices::send would drop the notice now
        // that the stopping flag is set.
        IDSIServiceImpl* s = CDSIServices::service(i);
        if (s && s->mNotifyAtShutdown)
            s->sendInternalEvent(EVENT_SHUTDOWN, nullptr);
    }
    // Comes last because the persistency mapper answers the notice by sending its logout over this
    // connection.
    gsConnection->stop(exitCode);
}

CDSIConnection* CHDDMgrDSIManager::connection()
{
    return gsConnection;
}

void CHDDMgrDSIManager::resetForTests()
{
    // The connection goes before the services that were attached to it. Each service is then
    // unregistered before it is deleted, so gServices never holds a pointer to freed memory.
    delete gsConnection;
    gsConnection = nullptr;
    for (int i = 0; i < INTERFACE_CNT; ++i)
    {
        if (gCreated[i])
            CDSIServices::registerService(i, nullptr);
        delete gCreated[i];
        gCreated[i] = nullptr;
    }
    setDSICore(SDSICore());
    gSafeModeTcb = nullptr;
    CDSIServices::setStopping(false);
}

} // namespace NHDDMgrDSI
