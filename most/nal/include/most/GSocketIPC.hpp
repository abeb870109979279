#ifndef MOST_GSOCKETIPC_HPP
#define MOST_GSOCKETIPC_HPP

// MOST messages to and from the MOST service of the other processor, as
// telegrams on a TCP connection or on the raw-network device. A message
// sink: delivering queues for transmission. SocketIPCWorkerRX connects (or
// listens) and parses; SocketIPCWorkerTX, started at the first connection,
// writes the queue in batches. Both stop and are joined on destruction.
#include <most/GQNXChannel.hpp>
#include <most/GQNXPulse.hpp>
#include <most/GSipcTelegram.hpp>
#include <most/IGNalMsgSink.hpp>

#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The NAL's socket-IPC timer: a lone message waits for company.
class IGSocketIPCTimer
{
public:
    virtual ~IGSocketIPCTimer() = default;
    virtual void startSocketIpcTimer(unsigned firstMs, unsigned intervalMs) = 0;
    virtual void stopSocketIpcTimer() = 0;
};

class SocketIPCWorkerRX;
class SocketIPCWorkerTX;

class CGSocketIPC : public IGNalMsgSink, private IGSipcTelegramSink
{
public:
    typedef DSYSMOSTTypes::MessageType Message;

    enum eMode
    {
        MODE_CLIENT = 1,
        MODE_SERVER = 2
    };
    enum eProtocol
    {
        PROTOCOL_TCP = 1,
        PROTOCOL_RAW = 2
    };
    static constexpr unsigned DEFAULT_PORT = 5555;
    static constexpr char const* RAW_DEVICE = "/dev/socket/nraw/mmipc0";
    // Messages waiting for transmission at most; more are dropped.
    static constexpr std::size_t MAX_QUEUED = 1000;
    // One writev carries at most this many messages.
    static constexpr std::size_t BATCH = 50;

    // The pulses and the timer are the NAL's; any may be null.
    CGSocketIPC(int mode, int protocol, CGQNXPulse* receivePulse, CGQNXPulse* connectionPulse, IGSocketIPCTimer* timer);
    ~CGSocketIPC() override;
    CGSocketIPC(CGSocketIPC const&) = delete;
    CGSocketIPC& operator=(CGSocketIPC const&) = delete;

    // Starts the receiver once.
    void start();
    // Queues for transmission; always 1 (a message beyond MAX_QUEUED is
    // dropped and counted).
    tZyUInt32 processMessage(Message* message) override;
    // Moves the received messages, in order, into the list.
    void takeReceivedMessages(TZyVector<Message*>& messages);
    // The NAL's socket-IPC timer expired.
    void onTimerTick();

    bool isRaw() const { return mRaw.load(); }
    tZyUInt32 getDroppedCount() const { return mDropped.load(); }

private:
    friend class SocketIPCWorkerRX;
    friend class SocketIPCWorkerTX;

    void onTelegram(tZyUInt8 const* bytes, tZyUInt32 length) override;
    // Waits up to ms unless stopping; false when stopping.
    bool pause(unsigned ms);
    bool stopping() const { return mStop.load(); }
    // The transmitter writes on fd from now (-1: no connection).
    void startTransmitter(int fd, bool tcp);
    void endConnection(int fd);
    void raiseTransmitPulse();

    std::atomic<bool> mRaw;
    int mMode;
    CGQNXPulse* mpReceivePulse;
    CGQNXPulse* mpConnectionPulse;
    IGSocketIPCTimer* mpTimer;
    int mPriority;

    std::mutex mTxLock;
    TZyVector<Message*> mTxQueue;
    std::mutex mRxLock;
    TZyVector<Message*> mRxQueue;

    std::unique_ptr<SocketIPCWorkerRX> mpReceiver;
    std::unique_ptr<SocketIPCWorkerTX> mpTransmitter;
    std::mutex mStartLock;
    std::thread mRxThread;
    std::thread mTxThread;

    std::atomic<bool> mStop{false};
    std::mutex mPauseLock;
    std::condition_variable mPauseWake;

    std::atomic<tZyUInt32> mDropped{0};
    tZyUInt32 mRxMessages = 0;
    tZyUInt64 mRxBytes = 0;
    tZyUInt32 mRxStatLine = 0;
};

#endif
