#ifndef RUNTIME_ZYIPCOSTREAM_HPP
#define RUNTIME_ZYIPCOSTREAM_HPP

// Writes one event into the sending process's transfer area. A full area is
// handed to the receiver with a chunk message (8, area size) and reused once
// the receiver answers; flush hands over the rest with the last chunk (9,
// bytes used). The receiver's answers tell whether it read exactly what was
// written.
#include <corekit/ZyOStream.hpp>

#include <cstdint>

class CZyIPCOStream : public IZyOStream
{
public:
    enum EState
    {
        DATA_LOST = 1, // written after the reader stopped
        READER_WANTED_MORE = 2,
        TRANSPORT_ERROR = 4,
        EXCHANGE_OPEN = 8,
        ERROR_BITS = DATA_LOST | READER_WANTED_MORE | TRANSPORT_ERROR
    };

    CZyIPCOStream(void* area, unsigned int areaSize, int syncConnection);
    ~CZyIPCOStream() override;

    unsigned int doWrite(void const* source, unsigned int count) override;
    void flush() override;
    bool waitToWrite(int) override { return true; }

    unsigned int getState() const { return mState; }
    bool hasError() const { return (mState & ERROR_BITS) != 0u; }

    CZyIPCOStream(CZyIPCOStream const&) = delete;
    CZyIPCOStream& operator=(CZyIPCOStream const&) = delete;

private:
    // One control message and its reply status; -1 when the send failed.
    int exchange(std::uint32_t command, std::uint32_t count);

    std::uint8_t* mArea;
    std::uint8_t* mWritePos;
    unsigned int mAreaSize;
    unsigned int mFree;
    unsigned int mState;
    int mSyncConnection;
};

#endif
