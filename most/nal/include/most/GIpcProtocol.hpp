#ifndef MOST_GIPCPROTOCOL_HPP
#define MOST_GIPCPROTOCOL_HPP

// The INIC IPC frame protocol: MOST telegrams packed into frames of at most
// 254 bytes on the IPC message channel, in two versions, with a receive and
// a transmit thread.
#include <most/GIpcProtocolQueue.hpp>

#include <cstdint>
#include <memory>
#include <string>

class CGIpcChannelDevice;
class CGIpcProtocolRxThread;
class CGIpcProtocolTxThread;

// The user of the protocol (the IPC decoder).
class IGIpcProtocolReceiver
{
public:
    enum
    {
        PIECE_LAST = 0, // last piece of a telegram
        PIECE_MORE = 1, // a piece with more to come
        PIECE_DISCARD = 2
    };
    virtual ~IGIpcProtocolReceiver() = default;
    // Non-zero when taken.
    virtual int ipcProtocolDataReceived(int status, uint16_t total, uint16_t length, const uint8_t* bytes) = 0;
    // The telegram's bytes are the receiver's again (allocated with malloc).
    virtual void ipcProtocolTransmitDone(int status, uint8_t* bytes, uint16_t length) = 0;
};

class CGIpcProtocol
{
public:
    // version 1, anything else is version 2.
    explicit CGIpcProtocol(uint8_t version, size_t queueSize = 100);
    ~CGIpcProtocol(); // stops both threads
    CGIpcProtocol(const CGIpcProtocol&) = delete;
    CGIpcProtocol& operator=(const CGIpcProtocol&) = delete;

    // Opens the channel for both threads and starts them: 1.
    int init(const std::string& channel, uint16_t frameSize, IGIpcProtocolReceiver* receiver);
    // Queues a telegram (malloc'ed; handed back through transmit done).
    bool send(uint8_t* bytes, uint16_t length) { return mQueue.push(bytes, length); }
    uint8_t getVersion() const { return mVersion; }

private:
    CGIpcProtocolQueue mQueue;
    uint8_t mVersion;
    std::unique_ptr<CGIpcChannelDevice> mRxDevice;
    std::unique_ptr<CGIpcChannelDevice> mTxDevice;
    std::unique_ptr<CGIpcProtocolRxThread> mRx;
    std::unique_ptr<CGIpcProtocolTxThread> mTx;
};

#endif
