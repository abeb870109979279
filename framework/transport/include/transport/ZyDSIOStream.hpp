#ifndef TRANSPORT_ZYDSIOSTREAM_HPP
#define TRANSPORT_ZYDSIOSTREAM_HPP

// Writes one service-interface message into the caller's fixed buffer and
// sends each segment as soon as the buffer is full and more data follows;
// the last segment goes out with flush. Segments are byte for byte what
// svclink's writer sends for the same content.
#include <transport/ZyDSIMessage.hpp>

#include <svclink_tap/MulticoreConsole.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyOStream.hpp>
#include <corekit/ZyString.hpp>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ZyPrivate
{
class CZyOrvexTCPSocket;
}
struct SZyDSIExportEntry;
struct SZyDSIImportEntry;

class CZyDSIOStream : public IZyOStream
{
public:
    // The header carries server at bytes 8-15 and client at 16-23. The two
    // plain words are not used.
    CZyDSIOStream(int masterChannel, int subChannel, void* buffer, unsigned bufferSize, SPartyID const& client,
                  SPartyID const& server, std::uint32_t unused1, std::uint32_t cmd, std::uint32_t unused2);
    ~CZyDSIOStream() override;

    void flush() override;
    bool waitToWrite(int timeout) override;
    // Pads with 0x99 to a multiple of n.
    void align(unsigned int n) override;
    void writeSkip(unsigned int count) override;
    unsigned int doWrite(void const* source, unsigned int count) override;
    // Flushes, then starts a new message.
    virtual void reset();
    virtual bool errorOccured() const { return mError; }

    // Integers and enumerations in native byte order, aligned to their size.
    template <class T> void write(T value)
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "integers and enumerations");
        resume();
        alignTo(sizeof(T));
        if (mRoom >= sizeof(T) && !mError)
        {
            std::memcpy(mWritePtr, &value, sizeof(T));
            mWritePtr += sizeof(T);
            mFill += sizeof(T);
            mRoom -= static_cast<std::uint32_t>(sizeof(T));
        }
        else
        {
            doWrite(&value, sizeof(T));
        }
    }
    void write(bool value) { write(static_cast<std::uint32_t>(value ? 1u : 0u)); }
    void write(CZyString const& text);
    void write(CZyBuffer const& buffer);
    void write(char const* text) { write(CZyString(text)); }

    // Set by the sender before the first write.
    void setExportEntry(SZyDSIExportEntry const* entry) { mExportEntry = entry; }
    void setImportEntry(SZyDSIImportEntry const* entry) { mImportEntry = entry; }
    void setTraceUpdateId(std::uint32_t updateId) { mTraceUpdateId = updateId; }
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

    _SZyDSIMessage const& getHeader() const { return mHeader; }
    // The interface's name for traces.
    char const* getInterfaceName() const;

    CZyDSIOStream(CZyDSIOStream const&) = delete;
    CZyDSIOStream& operator=(CZyDSIOStream const&) = delete;

protected:
    // Hands the fill bytes at the buffer's start on; false on failure.
    virtual bool sendSegment(bool last);
    // Dumps a sent segment to the trace console.
    void dumpSegment(bool last);
    // The padding before a value of that size, as zeros (a reused buffer
    // must not show an earlier message's bytes).
    void alignTo(std::size_t size)
    {
        resume();
        unsigned const pad = static_cast<unsigned>(-static_cast<std::size_t>(mWritePtr - mBuffer) & (size - 1u));
        if (pad == 0u)
            return;
        if (pad <= mRoom && !mError)
        {
            std::memset(mWritePtr, 0, pad);
            mWritePtr += pad;
            mFill += pad;
            mRoom -= pad;
        }
        else
        {
            writeSkip(pad);
        }
    }
    void startSegment();
    // A write after the final flush starts the next message.
    void resume()
    {
        if (mFill == 0u && !mError)
            mFill = DSI::HEADER_SIZE;
    }

    int mMasterChannel;
    int mSubChannel;
    int mCurrentChannel;
    std::uint8_t* mBuffer;
    std::uint32_t mBufferSize;
    std::uint32_t mRoom;
    _SZyDSIMessage mHeader;
    std::uint8_t* mWritePtr;
    bool mError;
    std::uint32_t mFill;
    CMulticoreConsole mConsole;
    SZyDSIExportEntry const* mExportEntry;
    SZyDSIImportEntry const* mImportEntry;
    std::uint32_t mTraceUpdateId;
    bool mConsoleOpened;
    bool mTcp;
    ZyPrivate::CZyOrvexTCPSocket* mSocket;
    int mIpcDescriptor;
    bool mIpc;
    bool mFirstSegment;
};

#endif
