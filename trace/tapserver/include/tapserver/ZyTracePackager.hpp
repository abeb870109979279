#ifndef TAPSERVER_ZYTRACEPACKAGER_HPP
#define TAPSERVER_ZYTRACEPACKAGER_HPP

// Frames records for the PC-tool link (0x80, u16 L big-endian, kind, value,
// u16 short length, body, CRC-16 big-endian over the L payload bytes) and
// reassembles the tool's frames from the byte stream.
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyCRC.hpp>
#include <corekit/ZyStream.hpp>
#include <tapclient/ZyTraceMessageData.hpp>

#include <atomic>
#include <mutex>

class CZyTraceWriter;

class CZyTracePackager
{
public:
    class IZyCallback
    {
    public:
        virtual ~IZyCallback() {}
        virtual void operator()(const CZyTraceMessageData& message) = 0;
    };

    static constexpr unsigned sMinPayload = 4;
    static constexpr unsigned sMaxPayload = 8192;
    static constexpr unsigned char sStartByte = 0x80;
    // Frame bytes around a record: start byte, length, CRC.
    static constexpr unsigned sFrameOverhead = 5;

    explicit CZyTracePackager(IZyCallback& callback, int dataTimeoutMs = 500);
    CZyTracePackager(const CZyTracePackager&) = delete;
    CZyTracePackager& operator=(const CZyTracePackager&) = delete;

    void writePacket(const CZyTraceMessageData& record);
    void writePacket(const CZyTraceMessageData::CZyBodyStream::SZyData& record);
    // The frames of n records, in order, in one write to the stream; the
    // bytes the stream took.
    size_t writePackets(const CZyTraceMessageData::CZyBodyStream::SZyData* const* records, size_t n);
    static size_t frameLength(const CZyTraceMessageData::CZyBodyStream::SZyData& record)
    {
        return sFrameOverhead + 4 + record.bodyLength;
    }
    // One step of the receive state machine.
    void readPacket();
    // A new peer on the input: the frame begun by the last one is dropped,
    // with what dropInput takes away from the input, so none of its bytes
    // is read into the next peer's frames.
    template <class F> void restart(F dropInput)
    {
        std::lock_guard<std::mutex> guard(mReadMutex);
        dropInput();
        mState = &CZyTracePackager::waitHeader;
        mExpected = 0;
        mPosition = 0;
    }
    void setInputStream(IZyIOStream& stream);
    bool hasRealStream();
    bool lastReadSucceeded() const { return mLastRead; }

    // Builds the frame of one record (header bytes + body) into out.
    static void frame(const tZyUInt8* header4, const tZyUInt8* body, unsigned bodyLength, CZyByteStream& out);

private:
    friend class CZyTraceWriter;
    typedef void (CZyTracePackager::*tState)();

    void waitHeader();
    void receiveLenHi();
    void receiveLenLo();
    void receiveData();
    void receiveCRCHi();
    void receiveCRCLo();
    void finish();
    bool readNext();

    tState mState;
    tZyUInt32 mExpected;
    tZyUInt32 mReceived;
    tZyUInt32 mPosition;
    tZyUInt32 mPayloadStart;
    std::recursive_mutex mMutex;
    std::mutex mReadMutex; // one receive step, or a restart
    tZyUInt8 mBuffer[3 + sMaxPayload + 2 + 3];
    std::atomic<IZyIOStream*> mStream; // read per byte without the mutex
    CZyCRC mCRC;
    bool mLastRead;
    IZyCallback& mCallback;
    CZyByteStream mStaging;
    CZyTraceWriter* mWriter;
    int mDataTimeout;
};

#endif
