#ifndef COREKIT_NET_ZYSOCKETSTREAM_HPP
#define COREKIT_NET_ZYSOCKETSTREAM_HPP

// The binary stream interfaces over a connected socket, so that the stream
// operators work over TCP. A failure sets a bit; a set bit stops its
// direction (reads or writes return 0) until resetFailure clears it.
#include <corekit/ZyStream.hpp>
#include <corekit_net/ZySocket.hpp>

class CZySocketStream : public IZyIOStream
{
public:
    enum
    {
        FAILURE_ERROR = 0x01,            // a read or write failed otherwise
        FAILURE_READ_INCOMPLETE = 0x02,  // nothing read, or (formatted) less than asked
        FAILURE_WRITE_INCOMPLETE = 0x04, // fewer bytes written than asked
        FAILURE_CONNECTION_LOST = 0x08,  // peer closed, EPIPE, ECONNRESET, ENOTCONN
        FLAG_UNFORMATTED_IO = 0x10000
    };

    explicit CZySocketStream(CZySocket& socket);
    ~CZySocketStream() override;

    bool waitToRead(int timeoutMs) override;
    void ready() override;
    unsigned int doRead(void* buffer, unsigned int size) const override;
    void flush() override;
    bool waitToWrite(int timeoutMs) override;
    virtual bool isConnected() const;
    unsigned int doWrite(void const* data, unsigned int size) override;

    bool isSocketValid() const;
    unsigned int getFailure() const { return mState & 0xFFFFu; }
    void resetFailure(unsigned int bits) { mState = (mState & ~0xFFFFu) | (bits & 0xFFFFu); }
    // Unformatted: a read returns what one recv delivered.
    void setUnformattedIO(bool on)
    {
        mState = on ? (mState | FLAG_UNFORMATTED_IO) : (mState & ~unsigned(FLAG_UNFORMATTED_IO));
    }
    bool isUnformattedIO() const { return (mState & FLAG_UNFORMATTED_IO) != 0; }

private:
    void classify(int result) const;

    CZySocket& mSocket;
    mutable unsigned int mState;
};

// Makes a socket non-blocking for the length of a scope.
struct SZySocketUnblocker
{
    explicit SZySocketUnblocker(CZySocket& socket);
    ~SZySocketUnblocker();
    SZySocketUnblocker(SZySocketUnblocker const&) = delete;
    SZySocketUnblocker& operator=(SZySocketUnblocker const&) = delete;

    CZySocket& mSocket;
    bool mWasBlocking;
};

#endif
