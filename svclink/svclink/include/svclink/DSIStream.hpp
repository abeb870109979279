#ifndef SVCLINK_DSISTREAM_HPP
#define SVCLINK_DSISTREAM_HPP

// Writer and reader of one service-interface message: header, event
// information and a payload of naturally aligned values.
#include <svclink/DSIBase.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyString.hpp>

#include <cerrno>
#include <cstring>
#include <type_traits>

class CDSITCPSocket;

class CDSIStreamBase
{
public:
    CDSIStreamBase();
    // A received body (event information, then payload), taken over; it
    // must have been allocated with malloc.
    CDSIStreamBase(DSI::MessageHeader const& header, void* body, unsigned size);
    virtual ~CDSIStreamBase();

    bool setCapacity(unsigned n);
    void reset(unsigned n);
    void load(void const* data, unsigned n);
    void close() { reset(0); }

    void setFill(bool fill) { mFill = fill; }
    int getError() const { return mError; }
    unsigned getLength() const { return mLength; }
    unsigned getCapacity() const { return mCapacity; }
    unsigned getReadPosition() const { return mReadPos; }
    tZyUInt8 const* getPayload() const { return mBuffer; }

    DSI::MessageHeader& getHeader() { return mHeader; }
    DSI::MessageHeader const& getHeader() const { return mHeader; }
    DSI::EventInfo& getEventInfo() { return mEventInfo; }
    DSI::EventInfo const& getEventInfo() const { return mEventInfo; }
    DSI::Command getCommand() const { return static_cast<DSI::Command>(mHeader.cmd); }
    std::uint32_t getUpdateId() const { return mEventInfo.updateId; }
    std::uint32_t getRequestId() const { return mEventInfo.requestId; }
    std::uint32_t getType() const { return mEventInfo.requestType; }

    CDSIStreamBase(CDSIStreamBase const&) = delete;
    CDSIStreamBase& operator=(CDSIStreamBase const&) = delete;

protected:
    // setCapacity for a buffer that a receive fills at once: the new bytes
    // are not cleared, nothing past the length is ever read.
    bool reserveForReceive(unsigned n);
    bool grow(unsigned n, bool clear);

    unsigned mCapacity;
    unsigned mLength;
    unsigned mReadPos;
    tZyUInt8* mBuffer;
    DSI::MessageHeader mHeader;
    DSI::EventInfo mEventInfo;
    int mError;
    bool mFill;
};

class CDSIOStream : public CDSIStreamBase
{
public:
    // For typed trace dumps.
    CDSIOStream();
    // A request; request id 0 draws a new one.
    CDSIOStream(CDSIChannel const& channel, CDSITCPSocket* socket, int ipcFd, DSI::RequestType type, DSI::Command cmd,
                std::uint32_t updateId, SPartyID const& client, SPartyID const& server, std::uint32_t requestId);
    // A response or notification.
    CDSIOStream(CDSIChannel const& channel, CDSITCPSocket* socket, int ipcFd, DSI::ResultType type, DSI::Command cmd,
                std::uint32_t updateId, std::uint32_t requestId, SPartyID const& client, SPartyID const& server);
    ~CDSIOStream();

    template <class T> void write(T value)
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "integers and enumerations");
        if (mError != 0 || !setCapacity(mLength + 2u * sizeof(T)))
            return;
        mLength = (mLength + (sizeof(T) - 1u)) & ~static_cast<unsigned>(sizeof(T) - 1u);
        std::memcpy(mBuffer + mLength, &value, sizeof(T));
        mLength += sizeof(T);
    }
    void write(bool value) { write(static_cast<std::uint32_t>(value ? 1u : 0u)); }
    void write(void const* data, unsigned n);
    void write(CZyString const& text);
    void write(CZyBuffer const& buffer);
    void write(char const* text) { write(CZyString(text)); }

    // 0 on success. A stream in error is not sent.
    int send(int timeoutMs);
    // The same message to another peer: its links and parties; what was
    // written stays (a notification is written once for all listeners).
    void retarget(CDSIChannel const& channel, CDSITCPSocket* socket, int ipcFd, SPartyID const& client,
                  SPartyID const& server);

    // A typed trace dump of what was written so far.
    void sendType(char const* typeName, int major, int minor, char const* variable, unsigned short traceId);
    void sendType(char const* interfaceName, char const* typeName, int major, int minor, char const* variable,
                  unsigned short level, std::uint32_t traceId);
    void sendType(char const* interfaceName, unsigned typeNumber, char const* typeName, int major, int minor,
                  char const* variable, unsigned short level, std::uint32_t traceId);

private:
    // Header and event information shared by both constructors.
    void begin(DSI::Command cmd, std::uint32_t type, std::uint32_t updateId, std::uint32_t requestId,
               SPartyID const& client, SPartyID const& server);
    void openConsole();
    int sendChannel(int timeoutMs);
    // The parts of the segment that starts done bytes into the body; sets
    // the header's length and flags. The number of parts.
    int segmentParts(unsigned done, unsigned body, unsigned& seg, iovec* iov);

    CDSIChannel mChannel;
    CDSITCPSocket* mSocket;
    int mIpcFd;
    void* mConsole;
    unsigned mConsoleFlags;
};

class CDSIIStream : public CDSIStreamBase
{
public:
    CDSIIStream();
    explicit CDSIIStream(CDSIChannel const& channel);
    CDSIIStream(DSI::MessageHeader const& header, void* body, unsigned size);
    // Closes the console record of the last message received.
    ~CDSIIStream() override;

    // The receive id of the last segment (to be replied), 0 for a pulse
    // (then at the start of the header member), -1 on error.
    int receive(int timeoutMs);

    template <class T> void read(T& value)
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "integers and enumerations");
        if (mError != 0)
            return;
        mReadPos = (mReadPos + (sizeof(T) - 1u)) & ~static_cast<unsigned>(sizeof(T) - 1u);
        if (mReadPos > mLength || mLength - mReadPos < sizeof(T))
        {
            mError = ERANGE;
            return;
        }
        std::memcpy(&value, mBuffer + mReadPos, sizeof(T));
        mReadPos += sizeof(T);
    }
    void read(bool& value);
    void read(void* data, unsigned n);
    void read(CZyString& text);
    void read(CZyBuffer& buffer);

    _msg_info const& getMessageInfo() const { return mInfo; }
    // The sender's address for a message that came over TCP, else 0.
    std::uint32_t getTcpPeer() const { return mTcpPeer; }
    void setTcpPeer(std::uint32_t address) { mTcpPeer = address; }
    // The pulse of a receive that returned 0.
    struct plat_pulse const& getPulse() const;
    // Whether this stream receives on that channel.
    bool receivesOn(CDSIChannel const& channel) const
    {
        return channel.mMaster >= 0 && mChannel.mMaster == channel.mMaster && mChannel.mSub == channel.mSub;
    }
    // Ends the last message received (its console record), as the
    // destructor would, so that the stream can receive the next one.
    void finish();

private:
    // 1: message complete, 0: dropped (go on receiving), -1: fatal.
    int receiveFurtherSegments(int& rcvid);
    void console(iovec const* parts, int count, bool complete);

    CDSIChannel mChannel;
    _msg_info mInfo;
    void* mConsole;
    unsigned mConsoleFlags;
    std::uint32_t mTcpPeer;
};

#endif
