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
        switch (message.command)
        {
        case ZyProcessControl::CMD_JOIN_SERVICE_THREADS:
            if (mAbortTimeoutMs > 0)
            {
                mAbortTimer.start(mAbortTimeoutMs);
            }
            trace.sendMessage("starting shutdown sequence");
            trace.sendMessage("terminating service threads");
            if (!mThreads.joinServiceThreads())
            {
                error = ZyApplication::startupError("cannot join service threads(s)", error);
            }
            error = reply(error, rcvid, 0, nullptr, 0);
            break;
        case ZyProcessControl::CMD_JOIN_LOCAL_SENDER:
            trace.sendMessage("terminating sender thread");
            if (!mThreads.joinLocalSenderThread())
            {
                error = ZyApplication::startupError("cannot join sender thread", error);
            }
            error = reply(error, rcvid, 0, nullptr, 0);
            break;
        case ZyProcessControl::CMD_JOIN_LOCAL_RECEIVER:
            trace.sendMessage("terminating receiver thread");
            if (!mThreads.joinLocalReceiverThread())
            {
                error = ZyApplication::startupError("cannot join receiver thread", error);
            }
            error = reply(error, rcvid, 0, nullptr, 0);
            trace.sendMessage("shutdown sequence finished");
            return error;
        case ZyProcessControl::CMD_CHILD_THREAD_INFO:
            error = threadInfo(static_cast<std::uint16_t>(message.argument), rcvid);
            break;
        case ZyProcessControl::CMD_JOIN_TRACE:
            trace.sendMessage("terminating trace thread");
            if (!mThreads.joinTraceThread())
            {
                error = ZyApplication::startupError("cannot join trace thread", error);
            }
            error = reply(error, rcvid, 0, nullptr, 0);
            break;
        case ZyProcessControl::CMD_JOIN_DSI_SENDER:
            trace.sendMessage("terminating DSI sender thread");
            if (!mThreads.joinDSISenderThread())
            {
                error = ZyApplication::startupError("cannot join DSI sender thread", error);
            }
            error = reply(error, rcvid, 0, nullptr, 0);
            break;
        case ZyProcessControl::CMD_JOIN_DSI_RECEIVER:
            trace.sendMessage("terminating DSI receiver thread");
            if (!mThreads.joinDSIReceiverThread())
            {
                error = ZyApplication::startupError("cannot join DSI receiver thread", error);
            }
            error = reply(error, rcvid, 0, nullptr, 0);
            break;
        case ZyProcessControl::CMD_JOIN_TCP_RECEIVER:
            trace.sendMessage("terminating DSI receiver thread");
            if (!mThreads.joinTCPIPDSIReceiverThread())
            {
                error = ZyApplication::startupError("cannot join DSI TCPIP receiver thread", error);
            }
            error = reply(error, rcvid, 0, nullptr, 0);
            break;
        default:
            error = reply(error, rcvid, 1, nullptr, 0);
            error = ZyApplication::startupError("received unknown message", error);
            trace.sendMessage("shutdown sequence finished");
            return error;
        }
        if (error != 0)
        {
            trace.sendMessage("shutdown sequence finished");
            return error;
        }
    }
}
