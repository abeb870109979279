#ifndef TAPSERVER_ZYTRACESERVER_HPP
#define TAPSERVER_ZYTRACESERVER_HPP

// The trace server core: registered processes, the PC tool's messages turned
// into trace commands, records through the volume limiter to the writer, and
// the connection thread that carries the frames to and from the PC tool.
#include <tapserver/ZyConfigurableLoadLimiterStrategy.hpp>
#include <tapserver/ZyTracePackager.hpp>
#include <tapserver/ZyTraceWriter.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <tapclient/ZyTraceCommand.hpp>

#include <set>
#include <string>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

class IZyTraceConfig;

class IZyTraceConnection
{
public:
    virtual ~IZyTraceConnection() {}
    virtual bool initialize() = 0;
    virtual bool establish(int timeout) = 0;
    virtual bool isInitialized() const = 0;
    virtual bool isEstablished() const = 0;
    virtual IZyIOStream& getStream() = 0;
};

// Bytes to the PC tool through the host's send function, bytes from it out of
// the library's input stream.
class CZyInternalMulticoreStream : public IZyIOStream
{
public:
    bool waitToRead(int timeout) override;
    void ready() override {}
    unsigned int doRead(void* destination, unsigned int count) const override;
    void flush() override {}
    bool waitToWrite(int) override { return true; }
    unsigned int doWrite(const void* source, unsigned int count) override;
};

class CZyInternalMultiCoredTraceConnection : public IZyTraceConnection
{
public:
    bool initialize() override { return true; }
    bool establish(int) override
    {
        mEstablished = true;
        return true;
    }
    bool isInitialized() const override { return true; }
    bool isEstablished() const override { return mEstablished; }
    IZyIOStream& getStream() override { return mStream; }

private:
    CZyInternalMulticoreStream mStream;
    bool mEstablished = false;
};

class CZySocketServer;
class CZySocket;
class CZySocketStream;

// The PC tool on a TCP port (loopback), for a server that is not a plug-in.
class CZySocketTraceConnection : public IZyTraceConnection
{
public:
    explicit CZySocketTraceConnection(int port);
    ~CZySocketTraceConnection() override;
    CZySocketTraceConnection(const CZySocketTraceConnection&) = delete;
    CZySocketTraceConnection& operator=(const CZySocketTraceConnection&) = delete;

    bool initialize() override;
    // timeout 0 waits without end, -1 takes only a client already waiting.
    bool establish(int timeout) override;
    bool isInitialized() const override;
    bool isEstablished() const override;
    IZyIOStream& getStream() override;
    int getBoundPort() const;

private:
    CZySocketServer* mServer;
    CZySocket* mSocket;
    CZySocketStream* mStream;
};

class CZyTraceConnectionServer
{
public:
    class CZySendMsgToTraceServer : public CZyTracePackager::IZyCallback
    {
    public:
        void operator()(const CZyTraceMessageData& message) override;
    };

    explicit CZyTraceConnectionServer(const IZyTraceConfig& config);
    virtual ~CZyTraceConnectionServer();

    void run();
    void stop();
    bool openInputStream(int type);

    CZyTracePackager& getPackager() { return mPackager; }
    CZyTraceWriter& getWriter() { return mWriter; }

protected:
    const IZyTraceConfig& mConfig;
    CZySendMsgToTraceServer mCallback;
    CZyTracePackager mPackager;
    CZyTraceWriter mWriter;
    std::atomic<bool> mRunning;
    IZyTraceConnection* mConnection;
};

class CZyTraceServer : public CZyTraceConnectionServer
{
public:
    static const tZyUInt32 SERVER_VERSION = 784;

    class CZyCallbackRequest
    {
    public:
        CZyCallbackRequest() : mPid(0), mExpected(0), mReceived(0), mCommand(CZyTraceCommand::CALL_CALLBACK) {}
        CZyCallbackRequest(tZyUInt32 pid, tZyUInt16 expected, tZyUInt8 types);
        void addValue(unsigned char index, unsigned short tag, const CZyTraceMessageData::CZyBodyStream& body,
                      unsigned short length);

        tZyUInt32 mPid;
        unsigned long long mSince = 0; // monotonic ns
        tZyUInt8 mTypeCount = 0;
        tZyUInt16 mExpected;
        tZyUInt16 mReceived;
        CZyTraceCommand mCommand;
        std::vector<tZyUInt8> mTypes;
    };

    static CZyTraceServer* getInstance();
    static void destroy(bool deleteInstance);
    static CZyTraceServer* spInstance;

    // Starts the connection thread unless startThread is false (tests drive
    // the core directly).
    CZyTraceServer(const IZyTraceConfig& config, bool startThread = true);
    ~CZyTraceServer() override;

    void registerProcess(int pid);
    void unregisterProcess(int pid);
    void processTraceMessage(int pid, const CZyTraceMessageData& record);
    void processTraceMessage(const CZyTraceMessageData& record) { processTraceMessage(0, record); }
    void deliverMessage(const CZyTraceMessageData& message);
    void processCommandMsg(unsigned char command, unsigned int argument);
    void resetScopeSendFlags(unsigned long long* time);
    void checkSendTimeSyncMessage(unsigned long long now);

    // A new PC tool replaced the last one: its half frame and the callback
    // calls it left pending are dropped.
    template <class F> void toolConnected(F dropInput)
    {
        mPackager.restart(dropInput);
        dropPendingCallbacks();
    }

    // Callback calls waiting for their values: at most this many, each for
    // at most this long, and never more command bytes than this.
    static constexpr size_t kMaxPendingCallbacks = 64;
    static constexpr unsigned long long kCallbackExpiryNs = 30ull * 1000000000ull;
    static constexpr unsigned kMaxCallbackBytes = 16384;

    bool isForwarding() const { return mForwarding; }
    std::vector<int> processes();
    size_t pendingCallbacks();
    // "pid P received R forwarded F lost L" for each registered process,
    // under a heading line.
    std::string recordCounts();

    static unsigned long long monotonicNs();

private:
    void sendToAll(unsigned char code, unsigned value);
    void sendRange(int pid, unsigned char code, tZyInt16 first, tZyInt16 last, unsigned char byte);
    void joinThread();
    void dropPendingCallbacks();

    std::thread mThread;
    std::set<int> mProcesses;
    std::atomic<bool> mForwarding;
    std::vector<std::pair<tZyUInt16, CZyCallbackRequest>> mCallbacks;
    unsigned long long mProcessListInterval;
    std::atomic<unsigned long long> mLastProcessList;
    unsigned long long mTimeSyncInterval;
    std::atomic<unsigned long long> mLastTimeSync;
    CZyCriticalSection mLock;
    std::atomic<bool> mHelloSeen;
    bool mCallbacksDisabled;
    unsigned long long mScopeResetInterval;
    std::atomic<unsigned long long> mLastScopeReset;
    IZyLoadLimiterStrategy* mLimiter;
    bool mLimits;     // a limiter that may refuse (not accept-always)
    bool mNeedsClock; // a record's handling reads the time
};

#endif
