#ifndef TAPCLIENT_ZYTRACEMESSAGEDATA_HPP
#define TAPCLIENT_ZYTRACEMESSAGEDATA_HPP

// One trace record: 8-byte header {kind, value, u16 short length, u32 body
// length} and its body, in one heap block that copies move instead of
// duplicating. Integers are little-endian.
#include <corekit/ZyStream.hpp>

#include <cstdarg>
#include <cstddef>

class CZyString;

namespace ZyTraceRecord
{
enum Kind
{
    TEXT = 17,
    PROGRESS = 18,
    COUNT = 20,
    PROCESS_INFO = 23,
    SCOPE_INFO = 24,
    CALLBACK_DECL = 26,
    PARAM_DECL = 27,
    RETVAL_DECL = 28,
    CALLBACK_RESULT = 30,
    CALLBACK_RETVAL = 31,
    LOG = 38,
    IDENTIFIED_TEXT = 40,
    SCOPE_INFO_ADDR = 41,
    CALLBACK_DECL_ADDR = 42,
    OUTPUT_LIST = 45,
    SID_IDENT = 46
};
// Records the trace server itself sends to the tool.
enum ServerKind
{
    HELLO_REPLY = 0,
    PONG = 3,
    REGISTRATION = 22
};
constexpr unsigned sHeaderSize = 8;
// Largest body the record reader accepts.
constexpr unsigned sMaxBodyLength = 8191;
} // namespace ZyTraceRecord

class CZyTraceMessageData
{
public:
    class CZyBodyStream : public IZyIOStream
    {
    public:
        struct SZyData
        {
            // Queue link (pointer-wide in memory; never leaves the process).
            SZyData* link;
            // The process a server queued it for (0: its own); in memory only.
            tZyInt32 origin;
            // Nonzero for a block of the pool of small blocks; in memory only.
            tZyUInt32 pooled;
            tZyUInt8 kind;
            tZyUInt8 value;
            tZyUInt16 shortLength;
            tZyUInt32 bodyLength;
            tZyUInt8 body[1];

            const tZyUInt8* record() const { return &kind; }
            tZyUInt32 recordLength() const { return bodyLength + ZyTraceRecord::sHeaderSize; }
        };

        CZyBodyStream();
        ~CZyBodyStream() override;

        void writeUInt8(tZyUInt8 v) { doWrite(&v, 1); }
        void writeUInt16(tZyUInt16 v) { doWrite(&v, 2); }
        void writeUInt32(tZyUInt32 v) { doWrite(&v, 4); }
        // text(max, pad): at most max-1 characters (no limit for 0), then NULs
        // up to pad bytes, at least one. A null text writes nothing.
        void writeString(const char* text, unsigned max, unsigned pad);
        // As writeString(text, max, 0) of the text vsnprintf makes (an
        // error makes ""), formatted straight into the body.
        void writeFormatted(unsigned max, const char* format, va_list args);
        unsigned readFromIStream(const IZyIStream& stream, unsigned n);

        tZyUInt8 readUInt8() const;
        tZyUInt16 readUInt16() const;
        tZyUInt32 readUInt32() const;
        tZyUInt8 readUInt8(unsigned position) const;
        tZyUInt16 readUInt16(unsigned position) const;
        tZyUInt32 readUInt32(unsigned position) const;

        void reset(unsigned char kind, unsigned char value, unsigned short capacity);
        void reserve(unsigned capacity);
        const tZyUInt8* getStreamPtr() const;
        unsigned getStreamLength() const;
        void dump(CZyString& out) const;
        bool operator==(const CZyBodyStream& other) const;

        // IZyIStream / IZyOStream
        bool waitToRead(int timeout) override;
        void ready() override;
        unsigned int doRead(void* destination, unsigned int count) const override;
        unsigned int getReadableBytes() const override;
        void flush() override;
        bool waitToWrite(int timeout) override;
        unsigned int doWrite(const void* source, unsigned int count) override;

        bool isEmpty() const { return mData == nullptr; }
        unsigned char getKind() const { return mData != nullptr ? mData->kind : 0; }
        unsigned char getValue() const { return mData != nullptr ? mData->value : 0; }
        unsigned getBodyLength() const { return mData != nullptr ? mData->bodyLength : 0; }
        const tZyUInt8* getBody() const { return mData != nullptr ? mData->body : nullptr; }
        unsigned getCapacity() const { return mCapacity; }
        void setShortLength(tZyUInt16 length);
        // The short length every producer sets before sending.
        void finish();

        // Hands the block over (the message is left empty); frees one (a
        // small block goes back to the pool, from whichever thread).
        SZyData* detach() const;
        static void release(SZyData* data);
        // Blocks the pool of small blocks holds now (shared and this
        // thread's), and most it keeps shared.
        static unsigned pooledBlocks();
        static constexpr unsigned sPoolShared = 1024;
        static constexpr unsigned sPoolPerThread = 32;
        // Bytes of a pooled block, and the largest body capacity it has
        // (the header before the body, 3 spare bytes after it).
        static constexpr unsigned sPooledBlock = 256;
        static constexpr unsigned sSpare = 3;
        static constexpr unsigned sPooledCapacity =
            static_cast<unsigned>(sPooledBlock - offsetof(SZyData, body) - sSpare);

        // Moves the other's block here (copies of a record move its block).
        void take(const CZyBodyStream& other) const;
        // Starts a record in storage of sPooledBlock bytes that the caller
        // owns: never freed here, and copied into a block of its own when
        // the record is handed over or moved.
        void borrow(void* storage, unsigned char kind, unsigned char value, unsigned short shortLength);

    protected:
        static SZyData* allocate(unsigned capacity);

        mutable SZyData* mData;
        mutable unsigned mCapacity;
        mutable unsigned mReadPosition;
    };

    CZyTraceMessageData(unsigned char kind, unsigned char value, unsigned short capacity);
    // Storage for a record that one call makes, writes and drops: it takes
    // no block of the pool or the heap unless it is kept or outgrows it.
    struct SZyLocalBlock
    {
        alignas(CZyBodyStream::SZyData) unsigned char bytes[CZyBodyStream::sPooledBlock];
    };
    // A record of at most CZyBodyStream::sPooledCapacity body bytes in
    // block, which must outlive the message.
    CZyTraceMessageData(SZyLocalBlock& block, unsigned char kind, unsigned char value);
    CZyTraceMessageData(const void* raw, unsigned length);
    CZyTraceMessageData();
    CZyTraceMessageData(const CZyTraceMessageData& other);
    CZyTraceMessageData& operator=(const CZyTraceMessageData& other);
    ~CZyTraceMessageData() {}

    CZyTraceMessageData dup() const;
    // One record from n bytes in memory, read as from a stream (operator>>):
    // the header, then as much of the body as the bytes hold. Returns the
    // bytes it used; the message stays empty when they hold no record.
    unsigned readFrom(const void* bytes, unsigned n);
    // The in-band record that reports lost records: a warning text of
    // process pid with neither thread nor scope, "<lost> trace messages
    // lost!".
    static CZyTraceMessageData lossRecord(unsigned lost, tZyUInt32 timeMs, tZyUInt32 pid);
    CZyBodyStream& body() { return mBody; }
    const CZyBodyStream& body() const { return mBody; }

    // Forwarders so that records are written as msg.writeUInt32(...).
    void writeUInt8(tZyUInt8 v) { mBody.writeUInt8(v); }
    void writeUInt16(tZyUInt16 v) { mBody.writeUInt16(v); }
    void writeUInt32(tZyUInt32 v) { mBody.writeUInt32(v); }
    void writeString(const char* text, unsigned max, unsigned pad) { mBody.writeString(text, max, pad); }
    void doWrite(const void* data, unsigned n) { mBody.doWrite(data, n); }
    const tZyUInt8* getStreamPtr() const { return mBody.getStreamPtr(); }
    unsigned getStreamLength() const { return mBody.getStreamLength(); }
    bool isEmpty() const { return mBody.isEmpty(); }
    unsigned char getKind() const { return mBody.getKind(); }
    unsigned getBodyLength() const { return mBody.getBodyLength(); }
    void finish() { mBody.finish(); }
    bool operator==(const CZyTraceMessageData& other) const { return mBody == other.mBody; }

private:
    CZyBodyStream mBody;
};

IZyIStream const& operator>>(IZyIStream const& stream, CZyTraceMessageData& msg);
IZyOStream& operator<<(IZyOStream& stream, const CZyTraceMessageData::CZyBodyStream::SZyData& data);

// Set once the SID identification went out (or was found missing); cleared
// by command 18. Threads race for it: access it only through these.
extern "C" unsigned char gblTraceSIDInfoSentFlag;
namespace ZyTraceSID
{
// Sets the flag; true for the one caller that found it clear.
inline bool claim()
{
    // Looked at first: once set, a record's write takes no locked exchange.
    return __atomic_load_n(&gblTraceSIDInfoSentFlag, __ATOMIC_RELAXED) == 0 &&
           __atomic_exchange_n(&gblTraceSIDInfoSentFlag, 1, __ATOMIC_RELAXED) == 0;
}
inline void reset()
{
    __atomic_store_n(&gblTraceSIDInfoSentFlag, 0, __ATOMIC_RELAXED);
}
} // namespace ZyTraceSID

#endif
