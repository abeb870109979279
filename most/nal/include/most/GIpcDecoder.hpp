#ifndef MOST_GIPCDECODER_HPP
#define MOST_GIPCDECODER_HPP

// The NAL's link to an INIC driven by the other processor: network and
// FBlock events on the control channel (<base>3), MOST messages in frames
// of the IPC frame protocol on the message channel (<base>4).
#include <most/GIpcProtocol.hpp>
#include <most/GMOSTRXMessage.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The NAL event types the decoder raises.
namespace GNalEventType
{
enum eType
{
    EVENT_NetOn = 4,
    EVENT_NetOff = 5,
    EVENT_NetInit = 6,
    EVENT_Unlock = 13,
    EVENT_LockStable = 14,
    EVENT_MprChanged = 16,
    EVENT_NodePosition = 21,
    EVENT_InitResourceComplete = 33,
    EVENT_DeinitResourceComplete = 34,
    EVENT_AllocTableResult = 42,
    EVENT_RegisterFBlock = 43,
    EVENT_ChangeFBlock = 44,
    EVENT_UnregisterFBlock = 45,
    EVENT_DeviceIDChanged = 46
};
}

class IGIpcDecoderCallback
{
public:
    virtual ~IGIpcDecoderCallback() = default;
    virtual void onIpcDecoderSetEvent(int type, const uint8_t* data, size_t length) = 0;
    virtual void onIpcDecoderSetEvent2(int type, const uint8_t* data, size_t length) = 0;
    // Called in the protocol's receive thread.
    virtual void onIpcDecoderMessageReceived(const CGMOSTRXMessage& message) = 0;
};

class CGIpcDecoder : public IGIpcProtocolReceiver
{
public:
    enum
    {
        RESULT_OK = 0,
        RESULT_ERROR = 3
    };
    static constexpr size_t kAssemblySize = 4100;
    static constexpr size_t kMaxPayload = 4096;

    // version1: the frame protocol's version 1 (else 2); longHeader: the
    // 11-byte message header.
    CGIpcDecoder(bool version1, bool longHeader, IGIpcDecoderCallback* callback);
    ~CGIpcDecoder() override;

    int init(const std::string& base);
    int getControlFd() const { return mControlFd; }
    // One read of the control channel (on the NAL's device pulse).
    void processControlChannel();
    // One control request. A full channel is waited for up to the full
    // wait (100 ms unless set) before the request fails.
    int write(const uint8_t* bytes, size_t length);
    void setFullWait(int ms) { mFullWaitMs = ms; }

    int requestAddFBlock(uint8_t fblock, uint8_t instance);
    int requestCommand1(uint8_t a, uint8_t b, uint8_t c);
    int requestRemoveFBlock(uint8_t fblock, uint8_t instance);
    int requestChangeFBlock(uint8_t fblock, uint8_t instance, uint8_t newInstance);
    int requestValue(uint16_t value);
    int requestInitResource(const char* handle, const uint8_t* channelData, uint8_t channelLength,
                            const uint8_t* second, size_t secondLength);
    int requestReleaseResource(const char* handle);
    // A MOST message to target, queued on the message channel: its header
    // carries the target where a received one carries the source.
    bool sendMessage(uint16_t target, uint8_t fblock, uint8_t instance, uint16_t function, uint8_t opType,
                     const uint8_t* payload, uint16_t length);

    uint16_t getOwnAddress() const { return mOwnAddress; }

    int ipcProtocolDataReceived(int status, uint16_t total, uint16_t length, const uint8_t* bytes) override;
    void ipcProtocolTransmitDone(int status, uint8_t* bytes, uint16_t length) override;

private:
    void decodeFBlockEvent(const uint8_t* data, size_t n);
    void decodeMostEvent(const uint8_t* data, size_t n);
    void assembleMostEvent(const uint8_t* data, size_t n);
    void resetMessage();

    IGIpcDecoderCallback* mCallback;
    size_t mHeaderLength;
    uint8_t mHeader[11];
    size_t mHeaderFill = 0;
    std::vector<uint8_t> mPayload;
    bool mPayloadOverrun = false;
    uint8_t mAssembly[kAssemblySize];
    uint16_t mAssemblyFill = 0;
    uint8_t mLastCounter = 0;
    int mControlFd = -1;
    int mFullWaitMs = 100;
    CGIpcProtocol mProtocol;
    std::atomic<uint16_t> mOwnAddress{0xFFFF}; // set by the NAL's thread, read by the receive thread
    uint8_t mLastMpr = 0;
    uint8_t mLastNpr = 0;
    uint8_t mReadBuffer[254];
};

#endif
