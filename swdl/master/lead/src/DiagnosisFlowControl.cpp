// The diagnosis handler's flow control of transfer-block answers, its
// DiagIF data log and the status sessions at the slave cores.
#include <swdl_lead/DiagnosisIfHandler.hpp>
#include <swdl_lead/SwdlControlRoot.hpp>

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <plat/freemem.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
#define FC_SCOPE "SwdlControlRoot_CDiagnosisIfHandler"
CZyTraceScopeDef sSendDef(FC_SCOPE, "sendStartFlashBlockResponse");
CZyTraceScopeDef sTimerDef(FC_SCOPE, "processEvent_timer");
CZyTraceScopeDef sCoresDef(FC_SCOPE, "ConnectedDisconnected");
CZyTraceScopeDef sLogDef(FC_SCOPE, "requestStartFlashBlock");

tZyUInt32 const kCoreDisconnected = 0x302B;
unsigned char const kMemInfoFlag = 0x08;

// Counted by every download announcement of the process; names the log files.
tZyUInt32 sDownloadCounter = 0;
// Set by the debug command (trace client's thread) or the switch file.
std::atomic<bool> sDiagIfLog(false);

CZyTraceCallbackDef sDumpCommand(&CDiagnosisIfHandler::dumpDataDiagIF, "SwdlControlRoot_Control_dumpDataDiagIF",
                                 "Log data that is received via DiagIF permanently into a file, 1=enable, 0=disable "
                                 "(default)");

CZyString switchFile()
{
    return CZySWDLFileAccessHelper::mapPath(
        (CZyString(CDiagnosisIfHandler::sDiagIfLogPrefix) + CZyString(".txt")).getBuffer());
}

// The log file of the current download, unmapped.
CZyString logFileName()
{
    char name[128];
    std::snprintf(name, sizeof name, "%s%03X.bin", CDiagnosisIfHandler::sDiagIfLogPrefix, sDownloadCounter);
    return CZyString(name);
}

int openPrivate(CZyString const& path, int flags)
{
    return ::open(path.getBuffer(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

unsigned long long mb(tZyUInt64 bytes)
{
    return static_cast<unsigned long long>(bytes >> 20);
}
} // namespace

char const* const CDiagnosisIfHandler::sDiagIfLogPrefix = "/var/opt/sys/dumpDiagIF2Swdl";

tZyUInt32 CDiagnosisIfHandler::nextDownload()
{
    return ++sDownloadCounter;
}

int CDiagnosisIfHandler::dumpDataDiagIF(int enable)
{
    CZyString const path = switchFile();
    if (enable != 0)
    {
        sDiagIfLog = true;
        int const fd = openPrivate(path, O_RDWR | O_CREAT | O_TRUNC);
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
    else
    {
        sDiagIfLog = false;
        ::unlink(path.getBuffer());
    }
    return enable;
}

void CDiagnosisIfHandler::prepareDiagIfLog()
{
    struct stat record;
    if (::stat(switchFile().getBuffer(), &record) == 0)
    {
        sDiagIfLog = true;
    }
    if (!sDiagIfLog)
    {
        return;
    }
    CZyTraceScope scope(sLogDef);
    CZyString const name = logFileName();
    scope.sendFormattedMessage("[SWDL_DIAG] Create %s to log DiagIF data", name.getBuffer());
    int const fd = openPrivate(CZySWDLFileAccessHelper::mapPath(name.getBuffer()), O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0)
    {
        scope.sendWarning("[SWDL_DIAG] Ups...");
        return;
    }
    ::close(fd);
}

void CDiagnosisIfHandler::appendDiagIfLog(CZyBuffer const& data, tZyUInt8 offset)
{
    if (!sDiagIfLog)
    {
        return;
    }
    CZyTraceScope scope(sLogDef);
    CZyString const name = logFileName();
    scope.sendFormattedWarning("[SWDL_DIAG] Log %Xh data bytes of DiagIF to %s, offset=%Xh", data.getSize(),
                               name.getBuffer(), offset);
    int const fd = openPrivate(CZySWDLFileAccessHelper::mapPath(name.getBuffer()), O_WRONLY | O_APPEND);
    if (fd < 0)
    {
        scope.sendWarning("[SWDL_DIAG] Ups...");
        return;
    }
    char const* bytes = reinterpret_cast<char const*>(data.getData());
    std::size_t left = data.getSize();
    while (left > 0)
    {
        ssize_t const n = ::write(fd, bytes, left);
        if (n <= 0)
        {
            scope.sendWarning("[SWDL_DIAG] Ups...");
            break;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

bool CDiagnosisIfHandler::memoryShort(tZyUInt64& freeBytes) const
{
    freeBytes = plat_free_memory();
    return freeBytes <= mMemoryGuard && mpRoot->getHeaderModuleHandler().getModules().size() > kMaxPendingModules;
}

void CDiagnosisIfHandler::sendStartFlashBlockResponse(tZyUInt8 session, tZyUInt32 result)
{
    CZyTraceScope scope(sSendDef);
    tZyUInt64 freeBytes = 0;
    bool const shortNow = memoryShort(freeBytes);
    if (sSendDef.isFlagSet(kMemInfoFlag))
    {
        tZyUInt64 heap = 0;
        tZyUInt64 used = 0;
        CGSwdlToolbox::getMemoryInfo(&heap, &used);
        scope.sendFormattedMessage("[SWDL_DIAG] MemInfo: absolute free=%llumb (/proc), available/used=%dmb/%dmb "
                                   "(malloc)",
                                   mb(freeBytes), static_cast<int>(mb(heap)), static_cast<int>(mb(used)));
    }
    if (mPendingFlashBlockResponse)
    {
        scope.sendFormattedWarning("[SWDL_DIAG] Pending StartFlashBlockResponse(SID=%Xh, result=%Xh), sending it "
                                   "now...",
                                   mPendingSessionId, mPendingResult);
        mPendingFlashBlockResponse = false;
        mDelayTimer.stop();
        responseStartFlashBlock(DSYSSwdlDiagnosis::SSessionResult(mPendingSessionId, mPendingResult));
    }
    if (shortNow)
    {
        int const pending = static_cast<int>(mpRoot->getHeaderModuleHandler().getModules().size());
        scope.sendFormattedWarning("[SWDL_DIAG] Not enough free memory: curr=%llumb, guard for delay=%llumb, "
                                   "pending=%d",
                                   mb(freeBytes), mb(mMemoryGuard), pending);
        scope.sendFormattedWarning("[SWDL_DIAG] Delay StartFlashBlock response(SID=%Xh, result=%Xh) by %dms...",
                                   session, result, static_cast<int>(kDelayMs));
        mPendingFlashBlockResponse = true;
        mPendingResult = result;
        mPendingSessionId = session;
        mDelayTimer.start(kDelayMs, 1);
        return;
    }
    scope.sendFormattedMessage("[SWDL_DIAG] responseStartFlashBlock(SID=%d (%Xh), rResult=%d (%Xh))", session, session,
                               result, result);
    responseStartFlashBlock(DSYSSwdlDiagnosis::SSessionResult(session, result));
}

void CDiagnosisIfHandler::processEvent(CZyTimerEvent const& event)
{
    if (event.getTimer() != &mDelayTimer)
    {
        return;
    }
    CZyTraceScope scope(sTimerDef);
    mDelayTimer.stop();
    if (!mPendingFlashBlockResponse)
    {
        scope.sendWarning("[SWDL_DIAG] Got timer event for pending StartFlashBlockResponse - but have none!");
        return;
    }
    tZyUInt64 freeBytes = 0;
    if (memoryShort(freeBytes))
    {
        scope.sendFormattedWarning("[SWDL_DIAG] TimerEvent: still not enough free memory (curr=%llumb, guard for "
                                   "delay=%llumb), wait %dms, pending modules=%d",
                                   mb(freeBytes), mb(mMemoryGuard), static_cast<int>(kDelayMs),
                                   static_cast<int>(mpRoot->getHeaderModuleHandler().getModules().size()));
        mDelayTimer.start(kDelayMs, 1);
        return;
    }
    mPendingFlashBlockResponse = false;
    scope.sendFormattedMessage("[SWDL_DIAG] responseStartFlashBlock(SID=%d (%Xh), result=%d (%Xh));", mPendingSessionId,
                               mPendingSessionId, mPendingResult, mPendingResult);
    responseStartFlashBlock(DSYSSwdlDiagnosis::SSessionResult(mPendingSessionId, mPendingResult));
}

void CDiagnosisIfHandler::coreConnected(tZyUInt32 coreId)
{
    CSwdlCoreIfHandler* const handler = mpRoot->getCoreIfHandler(coreId);
    tZyUInt32 const registration = handler->registerCurrentObjectStatus();
    maCoreSessions.push_back(std::make_pair(coreId, registration));
    CZyTraceScope(sCoresDef).sendFormattedWarning("[SWDL_DIAG] Core %d connected, session ID=%Xh",
                                                  static_cast<int>(coreId), registration);
}

void CDiagnosisIfHandler::coreDisconnected(tZyUInt32 coreId, bool critical)
{
    CZyTraceScope scope(sCoresDef);
    if (!critical)
    {
        scope.sendFormattedWarning("[SWDL_DIAG] Core %d disconnected", static_cast<int>(coreId));
    }
    else
    {
        scope.sendFormattedError("[SWDL_DIAG] Critical disconnect: Core %d disconnected, error=%Xh(%s)",
                                 static_cast<int>(coreId), kCoreDisconnected,
                                 CGSwdlToolbox::getErrorText(kCoreDisconnected).getBuffer());
        mpRoot->getErrorMgr().addError(kCoreDisconnected);
    }
    for (std::pair<tZyUInt32, tZyUInt32> const& entry : maCoreSessions)
    {
        if (entry.first == coreId)
        {
            scope.sendFormattedWarning("[SWDL_DIAG] Unregister Core %d (SessionID=%Xh)", static_cast<int>(coreId),
                                       entry.second);
        }
    }
}
