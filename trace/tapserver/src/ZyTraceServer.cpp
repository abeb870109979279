#include <tapserver/ZyTraceServer.hpp>
#include <tapserver/ZyTraceCommandSend.hpp>
#include <tapserver/ZyTraceConfig.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZySyslog.hpp>
#include <plat/fd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace
{
struct SGuard
{
    explicit SGuard(CZyCriticalSection& cs) : mCs(cs) { mCs.lock(); }
    ~SGuard() { mCs.unlock(); }
    CZyCriticalSection& mCs;
};

const int sLogCode = 0;

CZyTraceMessageData registration(int pid, unsigned char value)
{
    CZyTraceMessageData record(ZyTraceRecord::REGISTRATION, value, 6);
    record.writeUInt32(static_cast<tZyUInt32>(pid));
    record.writeUInt16(0);
    record.finish();
    return record;
}
} // namespace

// ---------------------------------------------------------------- connection

void CZyTraceConnectionServer::CZySendMsgToTraceServer::operator()(const CZyTraceMessageData& message)
{
    CZyTraceServer* server = CZyTraceServer::spInstance;
    if (server != nullptr)
    {
        server->deliverMessage(message);
    }
}

CZyTraceConnectionServer::CZyTraceConnectionServer(const IZyTraceConfig& config)
    : mConfig(config), mPackager(mCallback, config.getDataTimeout()),
      mWriter(mPackager, static_cast<unsigned>(config.getBufferSize() > 0 ? config.getBufferSize() : 0)),
      mRunning(true), mConnection(nullptr)
{
}

CZyTraceConnectionServer::~CZyTraceConnectionServer()
{
    stop();
    delete mConnection;
}

bool CZyTraceConnectionServer::openInputStream(int type)
{
    delete mConnection;
    mConnection = nullptr;
    switch (type)
    {
    case CZyTraceConfig::STREAM_INTERNAL:
        mConnection = new CZyInternalMultiCoredTraceConnection();
        return mConnection->initialize();
    case CZyTraceConfig::STREAM_MULTICORE:
        ZySyslog::logMsg(sLogCode, ZySyslog::CRITICAL, "multicored mode not valid in plugin mode");
        return false;
    case CZyTraceConfig::STREAM_SOCKET:
        ZySyslog::logMsg(sLogCode, ZySyslog::CRITICAL, "socket mode not valid in plugin mode");
        return false;
    default:
        return false;
    }
}

void CZyTraceConnectionServer::run()
{
    for (int i = 0; i < mConfig.getServeDelay() * 10 && mRunning; ++i)
    {
        usleep(100 * 1000);
    }
    if (!openInputStream(mConfig.getStreamType()))
    {
        stop();
    }
    while (mRunning)
    {
        if (mConnection == nullptr)
        {
            break;
        }
        if (!mConnection->isEstablished())
        {
            mPackager.setInputStream(CZyNullStream::INSTANCE);
            if (mConnection->establish(mConfig.getConnectTimeout()) && mRunning)
            {
                mPackager.setInputStream(mConnection->getStream());
                if (!mConfig.getDoWaitForTraceClient())
                {
                    mWriter.start();
                }
            }
            continue;
        }
        mPackager.readPacket();
    }
    mPackager.setInputStream(CZyNullStream::INSTANCE);
}

void CZyTraceConnectionServer::stop()
{
    mRunning = false;
    mPackager.setInputStream(CZyNullStream::INSTANCE);
    mWriter.stop();
    mWriter.join();
}

// ---------------------------------------------------------------- server

CZyTraceServer* CZyTraceServer::spInstance = nullptr;

unsigned long long CZyTraceServer::monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
}

CZyTraceServer* CZyTraceServer::getInstance()
{
    if (spInstance == nullptr)
    {
        new CZyTraceServer(ZySystemConfig::getTraceConfig());
    }
    return spInstance;
}

void CZyTraceServer::destroy(bool deleteInstance)
{
    CZyTraceServer* server = spInstance;
    if (server == nullptr)
    {
        return;
    }
    server->stop();
    server->joinThread();
    if (deleteInstance)
    {
        spInstance = nullptr;
        delete server;
    }
}

CZyTraceServer::CZyTraceServer(const IZyTraceConfig& config, bool startThread)
    : CZyTraceConnectionServer(config), mForwarding(!config.getDoWaitForTraceClient()),
      mProcessListInterval(static_cast<unsigned long long>(config.getProcessListSendInterval()) * 1000000000ull),
      mLastProcessList(0),
      mTimeSyncInterval(static_cast<unsigned long long>(config.getTimeSyncSendInterval()) * 1000000ull),
      mLastTimeSync(0), mHelloSeen(false), mCallbacksDisabled(config.getDisableCallbacks()),
      mScopeResetInterval(static_cast<unsigned long long>(config.getScopeSentFlagResetInterval()) * 1000000000ull),
      mLastScopeReset(0), mLimiter(nullptr), mLimits(false), mNeedsClock(true)
{
    const char* file = config.getLimiterConfigFile();
    if (file != nullptr)
    {
        CZyConfigurableLoadLimiterStrategy* strategy = new CZyConfigurableLoadLimiterStrategy(monotonicNs());
        if (CZyVolumeLimiterConfigReader::load(file, *strategy))
        {
            mLimiter = strategy;
        }
        else
        {
            ZySyslog::logMsg(sLogCode, ZySyslog::CRITICAL,
                             "Cannot load limiter configuration file '%s'. Disabling the feature.", file);
            delete strategy;
        }
    }
    mLimits = mLimiter != nullptr;
    if (mLimiter == nullptr)
    {
        mLimiter = new CZyAcceptAlwaysStrategy();
    }
    mNeedsClock = mLimits || mProcessListInterval != 0 || mTimeSyncInterval != 0 || mScopeResetInterval != 0;
    // Published before the connection thread can deliver the tool's first message.
    if (spInstance == nullptr)
    {
        spInstance = this;
    }
    if (startThread)
    {
        mThread = std::thread([this] { run(); });
    }
}

CZyTraceServer::~CZyTraceServer()
{
    stop();
    joinThread();
    if (spInstance == this)
    {
        spInstance = nullptr;
    }
    delete mLimiter;
}

void CZyTraceServer::joinThread()
{
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
    {
        mThread.join();
    }
}

std::vector<int> CZyTraceServer::processes()
{
    SGuard guard(mLock);
    return std::vector<int>(mProcesses.begin(), mProcesses.end());
}

size_t CZyTraceServer::pendingCallbacks()
{
    SGuard guard(mLock);
    return mCallbacks.size();
}

void CZyTraceServer::dropPendingCallbacks()
{
    SGuard guard(mLock);
    mCallbacks.clear();
}

void CZyTraceServer::registerProcess(int pid)
{
    {
        SGuard guard(mLock);
        mProcesses.insert(pid);
        mLimiter->addResolvePid(pid);
    }
    if (mForwarding)
    {
        processTraceMessage(pid, registration(pid, 0));
        ts_send_command(pid, 1, 0);
    }
}

void CZyTraceServer::unregisterProcess(int pid)
{
    {
        SGuard guard(mLock);
        mProcesses.erase(pid);
        mLimiter->removeResolvePid(pid);
    }
    processTraceMessage(pid, registration(pid, 1));
    mWriter.forget(pid);
}

std::string CZyTraceServer::recordCounts()
{
    const std::vector<int> pids = processes();
    const std::vector<CZyTraceWriter::SCounts> counts = mWriter.counts(pids);
    std::string out = "Trace records per process:\n";
    char line[128];
    for (size_t i = 0; i < pids.size(); ++i)
    {
        snprintf(line, sizeof line, "pid %d received %llu forwarded %llu lost %llu\n", pids[i], counts[i].received,
                 counts[i].forwarded, counts[i].lost);
        out += line;
    }
    return out;
}

void CZyTraceServer::processTraceMessage(int pid, const CZyTraceMessageData& record)
{
    // Without a limiter that counts or a periodic request, nothing reads
    // the time or the limiter's table: a record takes neither.
    const unsigned long long now = mNeedsClock ? monotonicNs() : 0;
    checkSendTimeSyncMessage(now);
    bool accept = true;
    if (mLimits)
    {
        SGuard guard(mLock);
        accept = mLimiter->acceptMessage(now, pid, record);
    }
    if (accept)
    {
        mWriter.sendMessage(record, pid);
    }
    else if (!record.isEmpty() && CZyTraceWriter::isTraceRecord(record.getKind(), record.body().getValue()))
    {
        mWriter.countRefused(pid);
    }
    if (mProcessListInterval != 0 && now - mLastProcessList > mProcessListInterval)
    {
        processCommandMsg(2, 0);
    }
    if (mScopeResetInterval != 0)
    {
        if (mLastScopeReset == 0)
        {
            mLastScopeReset = now;
        }
        else if (now > mLastScopeReset + mScopeResetInterval)
        {
            unsigned long long t = now;
            resetScopeSendFlags(&t);
        }
    }
}

void CZyTraceServer::checkSendTimeSyncMessage(unsigned long long now)
{
    // Records arrive on several dispatch threads: one of them takes the
    // attempt, and a thread whose clock reading is older than the last
    // attempt takes none.
    unsigned long long last = mLastTimeSync.load();
    if (mTimeSyncInterval == 0 || now <= last || now - last <= mTimeSyncInterval ||
        !mLastTimeSync.compare_exchange_strong(last, now))
    {
        return;
    }
    const int fd = plat_open("/dev/timesync", O_RDWR);
    if (fd < 0)
    {
        ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "Unable to open '/dev/timesync': %s", strerror(errno));
        return;
    }
    tZyUInt32 value = 255;
    const int err = plat_devctl(fd, 0x40040900, &value, sizeof value, nullptr);
    plat_close(fd);
    if (err != 0)
    {
        ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "devctl on '/dev/timesync' failed: %s", strerror(err));
        return;
    }
    CZyTraceMessageData record(47, 0, 12);
    record.writeUInt32(static_cast<tZyUInt32>(now / 1000000ull));
    record.writeUInt32(value);
    record.writeUInt32(0);
    record.finish();
    mWriter.sendMessage(record);
}

void CZyTraceServer::sendToAll(unsigned char code, unsigned value)
{
    SGuard guard(mLock);
    for (int pid : mProcesses)
    {
        ts_send_command(pid, code, value);
    }
}

void CZyTraceServer::resetScopeSendFlags(unsigned long long* time)
{
    sendToAll(18, 0);
    mLastScopeReset = time != nullptr ? *time : monotonicNs();
}

void CZyTraceServer::sendRange(int pid, unsigned char code, tZyInt16 first, tZyInt16 last, unsigned char byte)
{
    int from = first;
    const int to = last;
    while (from <= to)
    {
        const int count = to - from + 1 <= 255 ? to - from + 1 : 255;
        const unsigned value = (static_cast<unsigned>(from) & 0xFFFFu) | static_cast<unsigned>(byte) << 16 |
                               static_cast<unsigned>(count) << 24;
        ts_send_command(pid, code, value);
        from += count;
    }
}

void CZyTraceServer::processCommandMsg(unsigned char command, unsigned int argument)
{
    const int pid = static_cast<int>(argument);
    switch (command)
    {
    case 1:
    {
        tZyUInt32 count;
        {
            SGuard guard(mLock);
            count = static_cast<tZyUInt32>(mProcesses.size());
        }
        CZyTraceMessageData reply(ZyTraceRecord::COUNT, 1, 8);
        reply.writeUInt32(count);
        reply.writeUInt32(0);
        reply.finish();
        mWriter.sendMessage(reply);
        break;
    }
    case 2:
        sendToAll(1, 0);
        mLastProcessList = monotonicNs();
        break;
    case 3:
        ts_send_command(pid, 2, 0);
        break;
    case 4:
        sendToAll(5, 0);
        break;
    case 5:
        ts_send_command(pid, 4, 1);
        break;
    case 6:
        ts_send_command(pid, 4, 0);
        break;
    case 7:
    {
        CZyTraceMessageData reply(ZyTraceRecord::COUNT, 4, 8);
        reply.writeUInt32(SERVER_VERSION);
        reply.writeUInt8(static_cast<tZyUInt8>(gTraceServerVersion.getMinor()));
        reply.writeUInt8(static_cast<tZyUInt8>(gTraceServerVersion.getMajor()));
        reply.writeUInt8(0);
        reply.writeUInt8(static_cast<tZyUInt8>(gTraceServerVersion.getPatch()));
        reply.finish();
        mWriter.sendMessage(reply);
        break;
    }
    case 8:
        sendToAll(7, 0);
        break;
    case 9:
        sendToAll(8, 0);
        break;
    case 12:
        ts_send_command(pid, 16, 0);
        break;
    case 254:
        sendToAll(2, 0);
        break;
    case 255:
        sendToAll(17, 0);
        break;
    default:
        break;
    }
}

CZyTraceServer::CZyCallbackRequest::CZyCallbackRequest(tZyUInt32 pid, tZyUInt16 expected, tZyUInt8 types)
    : mPid(pid), mSince(CZyTraceServer::monotonicNs()), mTypeCount(types), mExpected(expected), mReceived(0),
      mCommand(CZyTraceCommand::CALL_CALLBACK)
{
    mTypes.reserve(types);
}

void CZyTraceServer::CZyCallbackRequest::addValue(unsigned char index, unsigned short tag,
                                                  const CZyTraceMessageData::CZyBodyStream& body, unsigned short length)
{
    if (!mTypes.empty() && index < mTypes.size())
    {
        // Never more than the message holds, whatever the tool announced.
        const unsigned avail =
            body.getBodyLength() > body.getReadableBytes() ? body.getReadableBytes() : body.getBodyLength();
        const unsigned n = length < avail ? length : avail;
        const unsigned char i = index;
        mCommand.writeData(i);
        mCommand.writeData(tag);
        if (mTypes[index] == 2 || mTypes[index] == 3)
        {
            const unsigned short len = static_cast<unsigned short>(n);
            mCommand.writeData(len);
        }
        if (n > 0)
        {
            mCommand.writeData(body, n);
        }
    }
    ++mReceived;
}

void CZyTraceServer::deliverMessage(const CZyTraceMessageData& message)
{
    if (message.isEmpty())
    {
        return;
    }
    const CZyTraceMessageData::CZyBodyStream& body = message.body();
    const unsigned kind = message.getKind();
    const unsigned char value = body.getValue();
    const unsigned length = body.getBodyLength();
    auto need = [length](unsigned n) { return length >= n; };
    switch (kind)
    {
    case 0:
    {
        const unsigned char code = length >= 1 ? body.readUInt8() : 0;
        if (code == 0)
        {
            CZyTraceMessageData reply(ZyTraceRecord::HELLO_REPLY, 0, 8);
            reply.writeUInt8(1);
            reply.writeUInt8(0);
            reply.writeUInt8(1);
            reply.writeUInt8(0);
            reply.writeUInt32(0);
            reply.finish();
            mWriter.sendMessage(reply);
        }
        mForwarding = true;
        mWriter.start();
        if (mHelloSeen)
        {
            resetScopeSendFlags(nullptr);
        }
        else
        {
            mHelloSeen = true;
        }
        break;
    }
    case 3:
        if (value == 0 && need(4))
        {
            const tZyUInt32 token = body.readUInt32();
            CZyTraceMessageData reply(ZyTraceRecord::PONG, 1, 4);
            reply.writeUInt32(token);
            reply.finish();
            mWriter.sendMessage(reply);
        }
        break;
    case 19:
        processCommandMsg(value, need(4) ? body.readUInt32() : 0);
        break;
    case 25:
        if (need(7))
        {
            const int pid = static_cast<int>(body.readUInt32());
            const unsigned scope = body.readUInt16();
            const unsigned level = body.readUInt8();
            ts_send_command(pid, 3, scope | level << 16);
        }
        break;
    case 29:
    {
        if (mCallbacksDisabled || !need(15))
        {
            break;
        }
        const tZyUInt32 pid = body.readUInt32();
        const unsigned short index = body.readUInt16();
        const unsigned short token = body.readUInt16();
        const unsigned word = body.readUInt32();
        const unsigned short values = body.readUInt16();
        const unsigned char types = body.readUInt8();
        CZyCallbackRequest request(pid, values, types);
        request.mCommand.writeData(index);
        request.mCommand.writeData(token);
        request.mCommand.writeData(word);
        if (values == 0)
        {
            ts_send_command(static_cast<int>(pid), request.mCommand);
        }
        else
        {
            SGuard guard(mLock);
            const unsigned long long now = monotonicNs();
            mCallbacks.erase(std::remove_if(mCallbacks.begin(), mCallbacks.end(),
                                            [now](const std::pair<tZyUInt16, CZyCallbackRequest>& c)
                                            { return now - c.second.mSince > kCallbackExpiryNs; }),
                             mCallbacks.end());
            if (mCallbacks.size() >= kMaxPendingCallbacks)
            {
                ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "callback call for pid %u dropped: %zu pending",
                                 static_cast<unsigned>(pid), mCallbacks.size());
                break;
            }
            mCallbacks.emplace_back(token, request);
        }
        break;
    }
    case 31:
    {
        if (mCallbacksDisabled || !need(4))
        {
            break;
        }
        const unsigned short tag = body.readUInt16();
        const unsigned short token = body.readUInt16();
        SGuard guard(mLock);
        for (auto it = mCallbacks.begin(); it != mCallbacks.end(); ++it)
        {
            if (it->first != token)
            {
                continue;
            }
            it->second.addValue(value, tag, body, static_cast<unsigned short>(length - 4));
            if (it->second.mCommand.getData().getLength() > kMaxCallbackBytes)
            {
                ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "callback call for pid %u dropped: values too long",
                                 static_cast<unsigned>(it->second.mPid));
                mCallbacks.erase(it);
            }
            else if (it->second.mReceived >= it->second.mExpected)
            {
                ts_send_command(static_cast<int>(it->second.mPid), it->second.mCommand);
                mCallbacks.erase(it);
            }
            break;
        }
        break;
    }
    case 32:
    {
        if (mCallbacksDisabled || !need(2))
        {
            break;
        }
        const unsigned short token = body.readUInt16();
        SGuard guard(mLock);
        for (auto& call : mCallbacks)
        {
            if (call.first == token)
            {
                if (call.second.mTypes.size() < call.second.mTypeCount)
                {
                    call.second.mTypes.push_back(value);
                }
                break;
            }
        }
        break;
    }
    case 35:
    case 44:
        if (need(9))
        {
            const int pid = static_cast<int>(body.readUInt32());
            const tZyInt16 first = static_cast<tZyInt16>(body.readUInt16());
            const tZyInt16 last = static_cast<tZyInt16>(body.readUInt16());
            const unsigned char byte = body.readUInt8();
            sendRange(pid, kind == 35 ? 11 : 15, first, last, byte);
        }
        break;
    case 37:
        if (need(4))
        {
            ts_send_command(static_cast<int>(body.readUInt32()), 13, value);
        }
        break;
    case 43:
        if (need(7))
        {
            const int pid = static_cast<int>(body.readUInt32());
            const unsigned scope = body.readUInt16();
            const unsigned media = body.readUInt8();
            ts_send_command(pid, 14, scope | media << 16);
        }
        break;
    default:
        break;
    }
}
