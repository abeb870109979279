// The root's application control thread of a multi-process application.
#include <model/ZyApplCtrlThread.hpp>

#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
void* allocateName(unsigned int size)
{
    return ::operator new(size, std::nothrow);
}

void putCount(unsigned char* buffer, std::uint32_t count)
{
    for (int i = 0; i < 4; ++i)
    {
        buffer[i] = static_cast<unsigned char>(count >> (8 * i));
    }
}
} // namespace

CZyApplCtrlThread::CZyApplCtrlThread(CZyProcessContextBlock& block, ZySystemConfig::SZySystemConfig const& config,
                                     CZyProcessAdmin& admin, CZyApplicationControllerSP::Results& results,
                                     ZyTimer::SZyTimerServer& server)
    : mNames(allocateName), mBlock(block), mAdmin(admin), mResults(results), mRunning(true), mpBuffer(nullptr),
      mCapacity(config.threadConfig.count + config.processConfig.count), mServer(server), mConfig(config)
{
    if (mCapacity == 0)
    {
        mCapacity = 1;
    }
    mpBuffer =
        new (std::nothrow) unsigned char[ZyProcessControl::ARRAY_HEAD + mCapacity * ZyProcessControl::RECORD_SIZE];
}

CZyApplCtrlThread::~CZyApplCtrlThread()
{
    delete[] mpBuffer;
}

int CZyApplCtrlThread::translateNameToID(char const* name)
{
    return mNames.insert(name);
}

void CZyApplCtrlThread::fail()
{
    mAdmin.lock();
    mResults.exitCode = -1;
    mResults.restart = false;
    mAdmin.unblock();
    mAdmin.unlock();
}

void CZyApplCtrlThread::answer(int rcvid, int status, void const* data, int size)
{
    if (!ZyChannelAccess::reply(rcvid, status, data, size))
    {
        ZyError::reportOSError(0, ZySyslog::CRITICAL, errno, "Cannot reply to message. Terminating application");
        fail();
    }
}

void CZyApplCtrlThread::run()
{
    SZyProcessInfo const* const own = mBlock.getProcessInfo(mBlock.getProcessIndex());
    if (own == nullptr || mpBuffer == nullptr)
    {
        mRunning.store(false);
        return;
    }
    while (mRunning.load())
    {
        ZyProcessControl::SZyControlMessage message = {0, 0};
        _msg_info info;
        std::memset(&info, 0, sizeof(info));
        int const rcvid = ZyChannelAccess::receive(own->controlChannel, &message, sizeof(message), -1, &info);
        if (rcvid <= 0)
        {
            if (rcvid < 0 && errno != EINTR)
            {
                ZyError::reportOSError(0, ZySyslog::CRITICAL, errno, "cannot receive control message");
                mRunning.store(false);
            }
            continue;
        }
        if (!mBlock.isApplicationProcess(info.pid))
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "control message from pid %d outside the application refused",
                             static_cast<int>(info.pid));
            ZyChannelAccess::errorReply(rcvid, EPERM);
            continue;
        }
        if (info.msglen < static_cast<int>(sizeof(message)))
        {
            ZyChannelAccess::errorReply(rcvid, EINVAL);
            continue;
        }
        switch (message.command)
        {
        case ZyProcessControl::CMD_CREATE_CHILD:
        {
            mAdmin.lock();
            int const status = createChildProcess(static_cast<int>(message.argument));
            mAdmin.unlock();
            answer(rcvid, status, nullptr, 0);
            break;
        }
        case ZyProcessControl::CMD_TERMINATE:
            mAdmin.lock();
            if (mResults.exitCode == 0)
            {
                mResults.exitCode = static_cast<int>(message.argument);
            }
            mResults.restart = false;
            mAdmin.unblock();
            mAdmin.unlock();
            answer(rcvid, 0, nullptr, 0);
            break;
        case ZyProcessControl::CMD_RESTART:
            mAdmin.lock();
            mAdmin.unblock();
            mResults.restart = true;
            mAdmin.unlock();
            answer(rcvid, 0, nullptr, 0);
            break;
        case ZyProcessControl::CMD_THREAD_INFO:
            if (message.argument != ZyProcessControl::ALL_THREADS)
            {
                ZyOSTypes::SZyThreadInfo record;
                if (CZyThread::getLocalThreadInfo(static_cast<std::uint16_t>(message.argument), record))
                {
                    unsigned char bytes[ZyProcessControl::RECORD_SIZE];
                    ZyProcessControl::writeThreadRecord(bytes, record);
                    answer(rcvid, 0, bytes, sizeof(bytes));
                }
                else
                {
                    answer(rcvid, 0, nullptr, 0);
                }
            }
            else
            {
                mAdmin.lock();
                int const count = collectThreadInfo();
                mAdmin.unlock();
                if (count < 0)
                {
                    answer(rcvid, -1, nullptr, 0);
                }
                else
                {
                    unsigned int const records = count > 0 ? static_cast<unsigned int>(count) : 1u;
                    answer(rcvid, 0, mpBuffer,
                           static_cast<int>(ZyProcessControl::ARRAY_HEAD + records * ZyProcessControl::RECORD_SIZE));
                }
            }
            break;
        default:
            mRunning.store(false);
            answer(rcvid, 0, nullptr, 0);
            break;
        }
    }
}

void CZyApplCtrlThread::stop()
{
    if (!mRunning.load())
    {
        return;
    }
    int const status = mBlock.sendControl(mBlock.getProcessIndex(), ZyProcessControl::CMD_STOP, 0, nullptr, 0);
    if (status < 0 && mRunning.load())
    {
        ZyError::fatalOSError(0, errno, "cannot stop application control thread");
    }
}

int CZyApplCtrlThread::createChildProcess(int index)
{
    if (index < 0 || static_cast<unsigned int>(index) >= mBlock.getProcessCount() ||
        static_cast<unsigned int>(index) >= mAdmin.getCount() || !mRunning.load())
    {
        return 1;
    }
    if (mAdmin.getProcess(index) > 0)
    {
        return 0;
    }
    char const* const name = ZySystemConfig::processName(mConfig.processConfig, static_cast<std::uint32_t>(index));
    int pid = -1;
    if (name != nullptr)
    {
        ZySyslog::logMsg(0, ZySyslog::INFO, "spawning child process %s", name);
        pid = mAdmin.spawnProcess(name, mBlock);
    }
    if (pid > 0)
    {
        mAdmin.setProcess(index, pid);
        mAdmin.unlock();
        int const active = mBlock.waitForProcess(index);
        mAdmin.lock();
        if (active == pid)
        {
            return 0;
        }
        errno = ECHILD;
    }
    if (mResults.exitCode == 0)
    {
        mResults.exitCode = -1;
    }
    ZyError::reportOSError(0, ZySyslog::CRITICAL, errno, "spawning child process failed");
    mAdmin.unblock();
    return 1;
}

int CZyApplCtrlThread::collectThreadInfo()
{
    if (mpBuffer == nullptr)
    {
        return -1;
    }
    unsigned char* const records = mpBuffer + ZyProcessControl::ARRAY_HEAD;
    ZyOSTypes::SZyThreadInfo* const local = new (std::nothrow) ZyOSTypes::SZyThreadInfo[mCapacity];
    if (local == nullptr)
    {
        return -1;
    }
    unsigned int count = mCapacity > 1 ? CZyThread::getLocalThreadInfo(local, mCapacity - 1) : 0u;
    for (unsigned int i = 0; i < count; ++i)
    {
        ZyProcessControl::writeThreadRecord(records + i * ZyProcessControl::RECORD_SIZE, local[i]);
    }
    delete[] local;
    char name[32];
    std::snprintf(name, sizeof(name), "[timerServer%d]", mBlock.getProcessIndex());
    ZyOSTypes::SZyThreadInfo server;
    if (count < mCapacity &&
        ZyApplicationPrivate::timerServerRecord(mServer, server, mBlock.getProcessIndex(), nullptr, name))
    {
        ZyProcessControl::writeThreadRecord(records + count * ZyProcessControl::RECORD_SIZE, server);
        ++count;
    }
    int result = 0;
    for (unsigned int i = 0; i < mAdmin.getCount(); ++i)
    {
        if (static_cast<int>(i) == mBlock.getProcessIndex() || mAdmin.getProcess(static_cast<int>(i)) <= 0)
        {
            continue;
        }
        unsigned int const room = mCapacity - count;
        int const added = room == 0 ? 0
                                    : mBlock.sendControl(static_cast<int>(i), ZyProcessControl::CMD_CHILD_THREAD_INFO,
                                                         ZyProcessControl::ALL_THREADS,
                                                         records + count * ZyProcessControl::RECORD_SIZE,
                                                         static_cast<int>(room * ZyProcessControl::RECORD_SIZE));
        if (added < 0)
        {
            result = -1;
            continue;
        }
        count += static_cast<unsigned int>(added) < room ? static_cast<unsigned int>(added) : room;
    }
    putCount(mpBuffer, count);
    std::memset(mpBuffer + 4, 0, 4);
    return result < 0 ? -1 : static_cast<int>(count);
}
