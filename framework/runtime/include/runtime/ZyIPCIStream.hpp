#ifndef RUNTIME_ZYIPCISTREAM_HPP
#define RUNTIME_ZYIPCISTREAM_HPP

// Reads one event from the sending process's transfer area, chunk by chunk:
// the bytes a chunk message announces are read from the start of the area,
// and the answer (0: more, 1: done) goes back when they are used up or the
// event is read. Chunk messages are taken only from the sending process and
// never announce more than the area holds.
#include <corekit/ZyIStream.hpp>

#include <cstdint>

class CZyIPCIStream : public IZyIStream
{
public:
    enum EState
    {
        DATA_LEFT_UNREAD = 1,
        END_OF_DATA = 2,
        TRANSPORT_ERROR = 4,
        EXCHANGE_OPEN = 8,
        ERROR_BITS = DATA_LEFT_UNREAD | END_OF_DATA | TRANSPORT_ERROR
    };

    CZyIPCIStream(void const* area, unsigned int areaSize, int syncChannel, int senderPid);
    ~CZyIPCIStream() override;

    unsigned int doRead(void* destination, unsigned int count) const override;
    bool waitToRead(int) override { return true; }
    void ready() override {}
    void setReadFailed() const override { mState |= TRANSPORT_ERROR; }
    bool isReadFailed() const override { return (mState & ERROR_BITS) != 0u; }
    // After the event is read: ends the exchange (takes the only chunk when
    // nothing was read); the answer to the pending chunk stays due.
    void finishReading() const;
    // Then: answers the pending chunk with 1 (finishes reading first).
    void sync() const;

    unsigned int getState() const { return mState; }

    CZyIPCIStream(CZyIPCIStream const&) = delete;
    CZyIPCIStream& operator=(CZyIPCIStream const&) = delete;

private:
    // Receives the next chunk message of the sender; false when none can come.
    bool receiveChunk() const;
    void answer(int status) const;

    std::uint8_t const* mArea;
    unsigned int mAreaSize;
    mutable std::uint8_t const* mReadPos;
    mutable unsigned int mAvailable;
    mutable unsigned int mState;
    mutable int mPendingReceiveId;
    int mSyncChannel;
    int mSenderPid;
};

#endif
