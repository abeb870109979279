#ifndef SQLSTORE_VALUES_DMSVARVALUE_HPP
#define SQLSTORE_VALUES_DMSVARVALUE_HPP

// The typed value of the data-management containers and the interface every
// container uses for its byte form.
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyString.hpp>

#include <cstring>

namespace DmsStreamRead
{
// Short texts and blobs are copied inline, in two overlapping moves of a
// fixed size; the library call costs more than the copy there.
inline void copyBytes(unsigned char* to, void const* from, unsigned int n)
{
    unsigned char const* const f = static_cast<unsigned char const*>(from);
    if (n >= 16u && n <= 32u)
    {
        std::memcpy(to, f, 16u);
        std::memcpy(to + n - 16u, f + n - 16u, 16u);
    }
    else if (n >= 8u && n < 16u)
    {
        std::memcpy(to, f, 8u);
        std::memcpy(to + n - 8u, f + n - 8u, 8u);
    }
    else if (n > 0u)
    {
        std::memcpy(to, f, n);
    }
}
} // namespace DmsStreamRead

class IDmsSerializable
{
public:
    virtual ~IDmsSerializable();

    // Exact size of the byte form.
    virtual int getDataSize() const = 0;
    // Appends the byte form; true when the stream then holds getDataSize() bytes.
    virtual bool serializeToByteStream(CZyByteStream& stream) const = 0;
    // The byte form in a buffer of its own.
    virtual CZyBuffer getBuffer() const;
};

// Binary payload of a blob value: the bytes of a byte stream.
class CBlob : public CZyByteStream
{
public:
    CBlob() {}
    CBlob(void const* data, unsigned int length);
    CBlob(CBlob const& other) : CZyByteStream(other) {}
    CBlob& operator=(CBlob const& other);
    ~CBlob() override;
};

class CDmsVarValue : public IDmsSerializable
{
public:
    enum TypeInfo : int
    {
        TYPE_NONE = 0,
        TYPE_INT32 = 1,
        TYPE_UINT32 = 2,
        TYPE_INT64 = 3,
        TYPE_UINT64 = 4,
        TYPE_DOUBLE = 5,
        TYPE_BOOL = 6,
        TYPE_STRING = 7,
        TYPE_BLOB = 8,
        TYPE_NULL = 9
    };

    CDmsVarValue() : mType(TYPE_NONE), mBlobInRow(false) { mPayload.u64 = 0u; }
    CDmsVarValue(int value);
    CDmsVarValue(unsigned int value);
    CDmsVarValue(long long const& value);
    CDmsVarValue(unsigned long long const& value);
    CDmsVarValue(double const& value);
    CDmsVarValue(bool value);
    CDmsVarValue(CZyString const& value);
    // Takes the text block over: no count traffic for a string made for the value.
    CDmsVarValue(CZyString&& value) noexcept;
    CDmsVarValue(CBlob const& value);
    CDmsVarValue(CDmsVarValue const& other);
    CDmsVarValue(CDmsVarValue&& other) noexcept;
    ~CDmsVarValue() override { freePayload(); }

    CDmsVarValue& operator=(CDmsVarValue const& other);
    CDmsVarValue& operator=(CDmsVarValue&& other) noexcept;

    // A value of code 9, as the service makes for a NULL column.
    static CDmsVarValue makeNull();
    // A blob value of the bytes given, copied once into the value's own blob.
    static CDmsVarValue makeBlob(void const* data, unsigned int length);

    // Frees the payload; the type code stays.
    void release();

    // The stored code; it may lie outside TypeInfo after reading a stream.
    int getType() const { return mType; }

    bool getBool() const;
    int getInt32() const;
    unsigned int getUInt32() const;
    long long getInt64() const;
    unsigned long long getUInt64() const;
    double getDouble() const;
    CZyString getString() const;
    // The blob of a value of code 8, else null.
    CBlob const* getBlob() const { return mType == TYPE_BLOB ? mPayload.blob : nullptr; }

    // Sign gives the order; values of different codes order by code.
    int compareTo(CDmsVarValue const& other) const;

    int getDataSize() const override
    {
        // A table, not a switch: the size is summed for every value of a form.
        unsigned int const t = static_cast<unsigned int>(mType);
        if (t == TYPE_STRING)
        {
            return 8 + static_cast<int>(stringRef().getByteLength());
        }
        if (t == TYPE_BLOB)
        {
            return 8 + static_cast<int>(blobLength());
        }
        return t <= TYPE_NULL ? sFixedFormBytes[t] : 4;
    }
    bool serializeToByteStream(CZyByteStream& stream) const override;

    // The byte form on an output stream, and read from an input stream.
    template <class W> void writeForm(W& stream) const;
    template <class S> void readForm(S const& stream);

private:
    friend class CDmsVarRowImpl;
    friend class CDmsRecordsetForm;

    // As readForm; a blob is built in blobRoom when that is not null, room
    // that the row holding this value keeps for it.
    template <class S> void readForm(S const& stream, void* blobRoom);
    // As readForm from the bytes at p, into a value of code 0 that holds
    // nothing, when the whole form lies before end: its end, else null
    // with the value untouched.
    unsigned char const* readFormAt(unsigned char const* p, unsigned char const* end, void* blobRoom);
    // Blobs among the next count value forms in the bytes given, read
    // without building the values; a form that runs short ends the count.
    static int countBlobs(unsigned char const* forms, unsigned int bytes, int count);
    // Writes the byte form at p and returns its end, or null when it does
    // not fit before end.
    unsigned char* writeFormAt(unsigned char* p, unsigned char* end) const;

    // Form size by code for the codes without a length (an unknown code is its code alone).
    static constexpr unsigned char sFixedFormBytes[TYPE_NULL + 1] = {4, 8, 8, 12, 12, 12, 8, 0, 0, 4};

    void copyPayload(CDmsVarValue const& other);
    // Takes other's type and payload (this holds none); other is left of code 0.
    void takePayload(CDmsVarValue& other);
    // Frees the payload without leaving a valid one behind.
    void freePayload()
    {
        if (mType == TYPE_STRING || mType == TYPE_BLOB)
        {
            freeOwnedPayload();
        }
        mPayload.u64 = 0u;
        mBlobInRow = false;
    }
    void freeOwnedPayload();
    unsigned int blobLength() const { return mPayload.blob != nullptr ? mPayload.blob->getLength() : 0u; }
    CZyString& stringRef() { return *reinterpret_cast<CZyString*>(mPayload.text); }
    CZyString const& stringRef() const { return *reinterpret_cast<CZyString const*>(mPayload.text); }
    bool hasString() const { return mType == TYPE_STRING; }
    long long assertUnknown(unsigned int line) const;

    // Pointer-wide payload: numbers inline, a string in place, a blob owned.
    union UPayload
    {
        int i32;
        unsigned int u32;
        long long i64;
        unsigned long long u64;
        double d;
        CBlob* blob;
        alignas(CZyString) unsigned char text[sizeof(CZyString)];
    } mPayload;
    int mType;
    // The blob lives in the block of the row holding this value: it is
    // destroyed in place, and a move out of the row copies it.
    bool mBlobInRow;
};

static_assert(sizeof(CZyString) <= sizeof(unsigned long long), "a string must fit the payload word");

bool operator==(CDmsVarValue const& a, CDmsVarValue const& b);
inline bool operator!=(CDmsVarValue const& a, CDmsVarValue const& b)
{
    return !(a == b);
}

IZyOStream& operator<<(IZyOStream& stream, CDmsVarValue const& value);
IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarValue& value);

#endif
