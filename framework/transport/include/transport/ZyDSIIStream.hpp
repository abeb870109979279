#ifndef TRANSPORT_ZYDSIISTREAM_HPP
#define TRANSPORT_ZYDSIISTREAM_HPP

// Reads one service-interface message from a receive buffer that holds its
// first segment. Over channels it fetches the further segments itself; over
// TCP and the IPC device the buffer holds the whole message.
#include <transport/ZyDSIMessage.hpp>

#include <svclink_tap/MulticoreConsole.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyString.hpp>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

class CZyDSICommunicationData;
namespace ZyPrivate
{
class CZyOrvexTCPSocket;
}
struct SZyDSIExportEntry;
struct SZyDSIImportEntry;

// Bytes that a resize leaves as they are: a text spanning segments is
// copied into them at once, so zeroing them first is wasted work.
template <class T> struct TZyDSIUninitialised : std::allocator<T>
{
    template <class U> struct rebind
    {
        typedef TZyDSIUninitialised<U> other;
    };
    TZyDSIUninitialised() = default;
    template <class U> TZyDSIUninitialised(TZyDSIUninitialised<U> const&) noexcept {}
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A> void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
typedef std::vector<std::uint8_t, TZyDSIUninitialised<std::uint8_t>> tZyDSISpanBytes;

class CZyDSIIStream : public IZyIStream
{
public:
    // buffer holds the first segment: header, then its payload.
    CZyDSIIStream(int channel, void* buffer, unsigned capacity, SZyDSIImportEntry const* importEntry,
                  SZyDSIExportEntry const* exportEntry);
    ~CZyDSIIStream() override;

    bool waitToRead(int timeout) override;
    void ready() override;
    void align(unsigned int n) const override;
    void readSkip(unsigned int count) const override;
    // On an error the first min(count, 128) bytes of destination are zero.
    unsigned int doRead(void* destination, unsigned int count) const override;
    unsigned int getReadableBytes() const override;
    void setReadFailed() const override { mError = true; }
    bool isReadFailed() const override { return mError; }

    // Consumes the rest of the message, also after a reading error.
    void sync() const;
    // Synchronises, then reads the buffer's segment again as a new message.
    void reset();
    bool errorOccured() const { return mError; }

    template <class T> void read(T& value) const
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "integers and enumerations");
        skipTo(sizeof(T));
        if (mRemaining >= sizeof(T) && !mError)
        {
            std::memcpy(&value, mReadPtr, sizeof(T));
            mReadPtr += sizeof(T);
            mRemaining -= static_cast<std::uint32_t>(sizeof(T));
        }
        else
        {
            doRead(&value, sizeof(T));
        }
    }
    void read(bool& value) const;
    void read(CZyString& text) const;
    void read(CZyBuffer& buffer) const;

    // Set by the receiver before the event reads.
    void setTCPSocket(ZyPrivate::CZyOrvexTCPSocket* socket)
    {
        mTcp = true;
        mSocket = socket;
    }
    void setIPCDescriptor(int descriptor)
    {
        mIpc = true;
        mIpcDescriptor = descriptor;
    }
    void setCommunicationData(CZyDSICommunicationData* data) { mCommunicationData = data; }
    // The process and thread that sent the first segment; further segments
    // must come from them.
    void setSender(int pid, int tid)
    {
        mSenderPid = pid;
        mSenderTid = tid;
    }
    // The last of the further segments is answered only at the stream's end
    // (or reset), once its message is handed on: waking a sender that
    // sleeps then no longer holds the hand-off up.
    void answerLastAtEnd() { mAnswerLastAtEnd = true; }

    _SZyDSIMessage const& getHeader() const { return mHeader; }
    std::uint32_t getUpdateId() const { return mUpdateId; }
    std::uint32_t getTotal() const { return mTotal; }
    SPartyID const& getExpectedServer() const { return mExpectedServer; }
    SPartyID const& getExpectedClient() const { return mExpectedClient; }

    CZyDSIIStream(CZyDSIIStream const&) = delete;
    CZyDSIIStream& operator=(CZyDSIIStream const&) = delete;

private:
    void load();
    void skipTo(std::size_t size) const
    {
        unsigned const pad = static_cast<unsigned>(-static_cast<std::size_t>(mReadPtr - mBuffer) & (size - 1u));
        if (pad == 0u)
            return;
        if (pad <= mRemaining && !mError)
        {
            mReadPtr += pad;
            mRemaining -= pad;
        }
        else
        {
            readSkip(pad);
        }
    }
    // The next segment into the buffer; false sets the error flag and
    // clears the more-segments flag (nothing more is received).
    bool fetch(bool checkParties) const;
    // True when the pulse tells that this message's peer is gone.
    bool handlePulse(int code, std::uint32_t value) const;
    void dumpSegment() const;
    void answerHeld() const;
    // A length from the wire that the message can still deliver.
    bool lengthFits(std::uint32_t n) const;
    // n bytes of a string or buffer; false sets the error flag.
    bool readBytes(std::uint32_t n, tZyDSISpanBytes& bytes) const;
    char const* getInterfaceName() const;

    mutable _SZyDSIMessage mHeader;
    std::uint8_t* mBuffer;
    std::uint32_t mCapacity;
    mutable std::uint32_t mRemaining;
    mutable std::uint8_t const* mReadPtr;
    int mChannel;
    mutable bool mError;
    mutable bool mMore;
    mutable std::uint32_t mTotal;
    mutable CMulticoreConsole mConsole;
    SZyDSIImportEntry const* mImportEntry;
    SZyDSIExportEntry const* mExportEntry;
    std::uint32_t mUpdateId;
    mutable std::uint32_t mRequestBytes;
    mutable bool mConsoleOpened;
    mutable bool mFirstSegment;
    bool mTcp;
    ZyPrivate::CZyOrvexTCPSocket* mSocket;
    CZyDSICommunicationData* mCommunicationData;
    SPartyID mExpectedServer;
    SPartyID mExpectedClient;
    int mIpcDescriptor;
    bool mIpc;
    mutable int mSenderPid;
    mutable int mSenderTid;
    bool mAnswerLastAtEnd;
    mutable int mHeldReceiveId; // the last segment's, not answered yet
};

#endif
