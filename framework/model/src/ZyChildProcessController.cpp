// The control loop of a child process of a multi-process application.
#include <model/ZyApplication.hpp>
#include <model/ZyApplicationController.hpp>
#include <model/ZyChildProcessController.hpp>
#include <model/ZyThreadController.hpp>

#include <runtime/ZyAbortTimer.hpp>
#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyChildProcessController_execute(
    "sys_orvex_appbase_application_base_CZyChildProcessController", "execute");

namespace
{
// What each join command joins, what it traces and what a failure reports.
struct SJoinStep
{
    std::uint32_t command;
    char const* trace;
    bool (CZyThreadController::*join)();
    char const* error;
};

SJoinStep const kJoinSteps[] = {
    {ZyProcessControl::CMD_JOIN_SERVICE_THREADS, "terminating service threads",
     &CZyThreadController::joinServiceThreads, "cannot join service threads(s)"},
    {ZyProcessControl::CMD_JOIN_LOCAL_SENDER, "terminating sender thread", &CZyThreadController::joinLocalSenderThread,
     "cannot join sender thread"},
    {ZyProcessControl::CMD_JOIN_LOCAL_RECEIVER, "terminating receiver thread",
     &CZyThreadController::joinLocalReceiverThread, "cannot join receiver thread"},
    {ZyProcessControl::CMD_JOIN_TRACE, "terminating trace thread", &CZyThreadController::joinTraceThread,
     "cannot join trace thread"},
    {ZyProcessControl::CMD_JOIN_DSI_SENDER, "terminating DSI sender thread", &CZyThreadController::joinDSISenderThread,
     "cannot join DSI sender thread"},
    {ZyProcessControl::CMD_JOIN_DSI_RECEIVER, "terminating DSI receiver thread",
     &CZyThreadController::joinDSIReceiverThread, "cannot join DSI receiver thread"},
    {ZyProcessControl::CMD_JOIN_TCP_RECEIVER, "terminating DSI receiver thread",
     &CZyThreadController::joinTCPIPDSIReceiverThread, "cannot join DSI TCPIP receiver thread"},
};
} // namespace

CZyChildProcessController::CZyChildProcessController(CZyProcessContextBlock const& block, CZyThreadController& threads,
                                                     unsigned int numThreads, ZyTimer::SZyTimerServer& server,
                                                     int processIndex, char const* processName,
                                                     CZyAbortTimer& abortTimer, int abortTimeoutMs)
    : mBlock(block), mThreads(threads), mpRecords(nullptr), mCapacity(numThreads + 1), mServer(server),
      mProcessIndex(processIndex), mpProcessName(processName != nullptr ? processName : ""), mAbortTimer(abortTimer),
      mAbortTimeoutMs(abortTimeoutMs)
{
    mpRecords = new (std::nothrow) unsigned char[mCapacity * ZyProcessControl::RECORD_SIZE];
}

CZyChildProcessController::~CZyChildProcessController()
{
    delete[] mpRecords;
}

void CZyChildProcessController::joinAll()
{
    mThreads.joinServiceThreads();
    mThreads.joinTraceThread();
    mThreads.joinLocalSenderThread();
    mThreads.joinLocalReceiverThread();
}

int CZyChildProcessController::reply(int error, int rcvid, int status, void const* data, int size)
{
    if (!ZyChannelAccess::reply(rcvid, status, data, size))
    {
        int const failed = ZyApplication::startupOSError("cannot reply", error);
        joinAll();
        return failed;
    }
    return error;
}

int CZyChildProcessController::threadInfo(std::uint16_t contextId, int rcvid)
{
    if (contextId != ZyProcessControl::ALL_THREADS)
    {
        ZyOSTypes::SZyThreadInfo record;
        if (!CZyThread::getLocalThreadInfo(contextId, record))
        {
            return reply(0, rcvid, 0, nullptr, 0);
        }
        unsigned char bytes[ZyProcessControl::RECORD_SIZE];
        ZyProcessControl::writeThreadRecord(bytes, record);
        return reply(0, rcvid, 0, bytes, sizeof(bytes));
    }
    ZyOSTypes::SZyThreadInfo* const local = new (std::nothrow) ZyOSTypes::SZyThreadInfo[mCapacity];
    if (local == nullptr || mpRecords == nullptr)
    {
        delete[] local;
        return reply(0, rcvid, 0, nullptr, 0);
    }
    unsigned int count = CZyThread::getLocalThreadInfo(local, mCapacity - 1);
    char name[32];
    std::snprintf(name, sizeof(name), "[timerServer%d]", mProcessIndex);
    if (ZyApplicationPrivate::timerServerRecord(mServer, local[count], mProcessIndex, mpProcessName, name))
    {
        ++count;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        ZyProcessControl::writeThreadRecord(mpRecords + i * ZyProcessControl::RECORD_SIZE, local[i]);
    }
    delete[] local;
    return reply(0, rcvid, static_cast<int>(count), mpRecords, static_cast<int>(count * ZyProcessControl::RECORD_SIZE));
}

int CZyChildProcessController::execute()
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyChildProcessController_execute);
    SZyProcessInfo const* const own = mBlock.getProcessInfo(mBlock.getProcessIndex());
    int error = 0;
    for (;;)
    {
        ZyProcessControl::SZyControlMessage message = {0, 0};
        _msg_info info;
        std::memset(&info, 0, sizeof(info));
        int const rcvid =
            own != nullptr ? ZyChannelAccess::receive(own->controlChannel, &message, sizeof(message), -1, &info) : -1;
        if (rcvid == 0)
        {
            continue;
        }
        if (rcvid < 0)
        {
            error = ZyApplication::startupOSError("cannot receive message", error);
            joinAll();
            trace.sendMessage("shutdown sequence finished");
            return error;
        }
        if (!mBlock.isApplicationProcess(info.pid) || info.msglen < static_cast<int>(sizeof(message)))
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "control message from pid %d refused", static_cast<int>(info.pid));
            ZyChannelAccess::errorReply(rcvid, EPERM);
            continue;
        }
        if (message.command == ZyProcessControl::CMD_CHILD_THREAD_INFO)
        {
            error = threadInfo(static_cast<std::uint16_t>(message.argument), rcvid);
        }
        else
        {
            SJoinStep const* step = nullptr;
            for (SJoinStep const& candidate : kJoinSteps)
            {
                step = candidate.command == message.command ? &candidate : step;
            }
            if (step == nullptr)
            {
                error = reply(error, rcvid, 1, nullptr, 0);
                error = ZyApplication::startupError("received unknown message", error);
                trace.sendMessage("shutdown sequence finished");
                return error;
            }
            if (message.command == ZyProcessControl::CMD_JOIN_SERVICE_THREADS)
            {
                if (mAbortTimeoutMs > 0)
                {
                    mAbortTimer.start(mAbortTimeoutMs);
                }
                trace.sendMessage("starting shutdown sequence");
            }
            trace.sendMessage(step->trace);
            if (!(mThreads.*(step->join))())
            {
                error = ZyApplication::startupError(step->error, error);
            }
            error = reply(error, rcvid, 0, nullptr, 0);
            if (message.command == ZyProcessControl::CMD_JOIN_LOCAL_RECEIVER)
            {
                trace.sendMessage("shutdown sequence finished");
                return error;
            }
        }
        if (error != 0)
        {
            trace.sendMessage("shutdown sequence finished");
            return error;
        }
    }
}
