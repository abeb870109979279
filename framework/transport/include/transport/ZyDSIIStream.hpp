#ifndef TRANSPORT_ZYDSIISTREAM_HPP
#define TRANSPORT_ZYDSIISTREAM_HPP

// Reads one service-interface message from a receive buffer that holds its
// first segment. Over channels it receives the further segments itself, all
// of them as soon as the first byte beyond the first segment is needed, and
// answers each at once: the sender's train of replied sends never waits for
// the reading, and lengths are checked against bytes that arrived. Over TCP
// and the IPC device the buffer holds the whole message.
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

// Bytes that a resize leaves as they are: segments are received into them
// at once, so zeroing them first is wasted work.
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

    // Consumes the rest of the message, also after a reading error, so that
    // its sender is answered and no segment of it is left on the channel.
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
    // Receives every further segment of the message into the slots; the
    // ones before a failure stay readable.
    void gather(bool checkParties) const;
    // Receives one further segment into `into` and answers it; false on a
    // failure (refused, channel error, the peer gone).
    bool receiveSegment(std::uint8_t* into, bool checkParties, std::uint32_t received, _SZyDSIMessage& next) const;
    // The next gathered segment becomes the current one; false sets the
    // error flag.
    bool fetch(bool checkParties) const;
    // True when the pulse tells that this message's peer is gone.
    bool handlePulse(int code, std::uint32_t value) const;
    void dumpSegment(std::uint8_t const* segment, std::uint32_t length, bool first, bool last) const;
    // A length from the wire that the message still holds.
    bool lengthFits(std::uint32_t n) const;
    char const* getInterfaceName() const;

    mutable _SZyDSIMessage mHeader;
    // The first segment's buffer, and the current segment's.
    std::uint8_t* mFirst;
    mutable std::uint8_t* mBuffer;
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
    // Slot k of the further segments (mCapacity bytes each).
    std::uint8_t* slot(std::uint32_t k) const;

    // The further segments, in blocks of slots that never move once filled
    // (a growing message copies none); the first blocks are the thread's,
    // kept from one message to the next.
    mutable std::vector<tZyDSISpanBytes> mSlots;
    mutable std::uint32_t mSlotCount;
    mutable std::uint32_t mSlotNext;
    // Payload bytes of the gathered segments after the current one.
    mutable std::uint32_t mLater;
    mutable bool mGathered;
};

#endif
