/*
 * Holds one value as a type code and a union payload, and copies, converts, compares and
 * serializes it. The code decides which payload member is live: a string object built in place, a
 * pointer to a blob, or a plain number, so code and payload have to change together. Assignment
 * frees the old payload first, then copyPayload or takePayload fills in the new one. The number
 * getters convert between types and give 0 where the value holds no number. Byte forms pass
 * through writeForm and readForm, while countBlobs walks a run of such forms without building
 * values.
 */
#include <sqlstore_values/DmsVarValue.hpp>

#include <sqlstore_values/DmsConverter.hpp>

#include <corekit/ZyAssert.hpp>

#include "DmsValueForm.hpp"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace
{
char const* const sFile = "CDmsVarValue";

// Truncation toward zero, saturated to [lo, hi]; NaN gives 0.
template <class T> T saturate(double d, double lo, double hi, T loValue, T hiValue)
{
    if (std::isnan(d))
    {
        return 0;
    }
    if (d <= lo)
    {
        return loValue;
    }
    if (d >= hi)
    {
        return hiValue;
    }
    return static_cast<T>(d);
}
} // namespace

IDmsSerializable::~IDmsSerializable() {}

// Works for any derived class through its own serializeToByteStream. The stream starts empty, so
// the buffer holds this object's form and nothing else.
CZyBuffer IDmsSerializable::getBuffer() const
{
    CZyByteStream stream;
    serializeToByteStream(stream);
    return CZyBuffer(stream);
}

CBlob::CBlob(void const* data, unsigned int length) : CZyByteStream(data, length) {}

CBlob& CBlob::operator=(CBlob const& other)
{
    CZyByteStream::operator=(other);
    return *this;
}

CBlob::~CBlob() {}

CDmsVarValue::CDmsVarValue(int value) : mType(TYPE_INT32), mBlobInRow(false)
{
    // Clears the whole 64 bits before the smaller member is set, because copyPayload copies
    // numbers as u64 and would otherwise read indeterminate bytes.
    mPayload.u64 = 0u;
    mPayload.i32 = value;
}

CDmsVarValue::CDmsVarValue(unsigned int value) : mType(TYPE_UINT32), mBlobInRow(false)
{
    mPayload.u64 = 0u;
    mPayload.u32 = value;
}

CDmsVarValue::CDmsVarValue(long long const& value) : mType(TYPE_INT64), mBlobInRow(false)
{
    mPayload.i64 = value;
}

CDmsVarValue::CDmsVarValue(unsigned long long const& value) : mType(TYPE_UINT64), mBlobInRow(false)
{
    mPayload.u64 = value;
}

CDmsVarValue::CDmsVarValue(double const& value) : mType(TYPE_DOUBLE), mBlobInRow(false)
{
    mPayload.d = value;
}

CDmsVarValue::CDmsVarValue(bool value) : mType(TYPE_BOOL), mBlobInRow(false)
{
    mPayload.u64 = 0u;
    mPayload.i32 = value ? 1 : 0;
}

// The string object lives inside the payload, so no delete applies to it: freeOwnedPayload has to
// run its destructor by hand.
CDmsVarValue::CDmsVarValue(CZyString const& value) : mType(TYPE_STRING), mBlobInRow(false)
{
    new (mPayload.text) CZyString(value);
}

CDmsVarValue::CDmsVarValue(CZyString&& value) noexcept : mType(TYPE_STRING), mBlobInRow(false)
{
    new (mPayload.text) CZyString(static_cast<CZyString&&>(value));
}

// The value gets a CBlob of its own on the heap. With mBlobInRow false, freeOwnedPayload later
// gives it back with delete.
CDmsVarValue::CDmsVarValue(CBlob const& value) : mType(TYPE_BLOB), mBlobInRow(false)
{
    mPayload.blob = new CBlob(value);
}

CDmsVarValue::CDmsVarValue(CDmsVarValue const& other) : IDmsSerializable(), mType(TYPE_NONE), mBlobInRow(false)
{
    // The value must be a valid empty one before the assignment below, which starts by freeing
    // whatever the current type code says is held.
    mPayload.u64 = 0u;
    *this = other;
}

CDmsVarValue::CDmsVarValue(CDmsVarValue&& other) noexcept : IDmsSerializable(), mType(TYPE_NONE), mBlobInRow(false)
{
    takePayload(other);
}

// Overwrites code and payload without freeing them, so the caller must hold nothing by then: the
// move constructor starts as TYPE_NONE, and move assignment calls freePayload first. Afterwards
// the source is TYPE_NONE.
void CDmsVarValue::takePayload(CDmsVarValue& other)
{
    mType = other.mType;
    if (other.mBlobInRow)
    {
        // The blob's room stays with its row: the new owner gets a blob of
        // its own sharing the bytes.
        mPayload.blob = new CBlob(*other.mPayload.blob);
        // Runs while the source still has its blob code, and only after the new blob has been made
        // from the old one.
        other.freePayload();
    }
    else
    {
        // Every other payload moves as its bits: the string's block pointer
        // and the blob pointer change owner.
        std::memcpy(&mPayload, &other.mPayload, sizeof(mPayload));
        // With the bits cleared and the code reset below, the string or blob has a single owner
        // and is not destroyed twice.
        other.mPayload.u64 = 0u;
    }
    other.mType = TYPE_NONE;
}

// Null differs from the TYPE_NONE of a default value: the number getters read both as 0, but
// compareTo tells them apart by code.
CDmsVarValue CDmsVarValue::makeNull()
{
    CDmsVarValue v;
    v.mType = TYPE_NULL;
    return v;
}

CDmsVarValue CDmsVarValue::makeBlob(void const* data, unsigned int length)
{
    CDmsVarValue v;
    // The blob is allocated before the code changes. If the allocation throws, v is still
    // TYPE_NONE and its destructor does not take it for a blob.
    v.mPayload.blob = new CBlob(data, length);
    v.mType = TYPE_BLOB;
    return v;
}

CDmsVarValue& CDmsVarValue::operator=(CDmsVarValue const& other)
{
    // Without this test, assigning a value to itself would free the payload it is about to copy.
    if (this == &other)
    {
        return *this;
    }
    freePayload();
    // The order matters: freePayload needs the old code to know what to release, and copyPayload
    // chooses its branch by the new one.
    mType = other.mType;
    copyPayload(other);
    return *this;
}

CDmsVarValue& CDmsVarValue::operator=(CDmsVarValue&& other) noexcept
{
    if (this != &other)
    {
        freePayload();
        takePayload(other);
    }
    return *this;
}

// Expects mType to be set already and the old payload to be gone, since the string is constructed
// over raw payload memory. A blob value may have a null pointer, which stays null in the copy.
void CDmsVarValue::copyPayload(CDmsVarValue const& other)
{
    switch (mType)
    {
    case TYPE_STRING:
        new (mPayload.text) CZyString(other.stringRef());
        break;
    case TYPE_BLOB:
        mPayload.blob = other.mPayload.blob != nullptr ? new CBlob(*other.mPayload.blob) : nullptr;
        break;
    default:
        mPayload.u64 = other.mPayload.u64;
        break;
    }
}

// Meant for string and blob codes only: anything that is not a string is treated as a blob
// pointer, so a number here would be taken for an address.
void CDmsVarValue::freeOwnedPayload()
{
    if (mType == TYPE_STRING)
    {
        stringRef().~CZyString();
    }
    else if (mBlobInRow)
    {
        // A blob in a row sits in memory that the row owns, so only its destructor runs; delete
        // would hand the heap a block it did not allocate.
        mPayload.blob->~CBlob();
    }
    else
    {
        delete mPayload.blob;
    }
}

void CDmsVarValue::release()
{
    freePayload();
    // The code stays: a string value keeps a valid, empty string in place.
    if (mType == TYPE_STRING)
    {
        new (mPayload.text) CZyString();
    }
}

// The getters pass their own __LINE__, so the assertion points at the getter that met the code.
// The 0 is what they return if doAssert comes back.
long long CDmsVarValue::assertUnknown(unsigned int line) const
{
    doAssert(line, sFile, "Unknown type of variant");
    return 0;
}

// Does not convert: an int32 value of 1 gives false, because only TYPE_BOOL can give true.
bool CDmsVarValue::getBool() const
{
    return mType == TYPE_BOOL && mPayload.i32 != 0;
}

int CDmsVarValue::getInt32() const
{
    switch (mType)
    {
    case TYPE_NONE:
    case TYPE_BLOB:
    case TYPE_NULL:
        return 0;
    case TYPE_INT32:
    case TYPE_UINT32:
    case TYPE_BOOL:
        return mPayload.i32;
    case TYPE_INT64:
    case TYPE_UINT64:
        // 64-bit values keep their low 32 bits, so 4294967297 gives 1. Doubles below are clamped
        // instead: 3e9 gives 2147483647.
        return static_cast<int>(static_cast<unsigned int>(mPayload.u64));
    case TYPE_DOUBLE:
        return saturate<int>(mPayload.d, -2147483648.0, 2147483647.0, -2147483647 - 1, 2147483647);
    case TYPE_STRING:
    {
        long long v = 0;
        return CDmsConverter::convertStringToInt64(stringRef(), v)
                   ? static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(v)))
                   : 0;
    }
    default:
        return static_cast<int>(assertUnknown(__LINE__));
    }
}

unsigned int CDmsVarValue::getUInt32() const
{
    switch (mType)
    {
    case TYPE_NONE:
    case TYPE_BLOB:
    case TYPE_NULL:
        return 0u;
    case TYPE_INT32:
    case TYPE_UINT32:
    // Integers are reinterpreted, not clamped: an int32 of -1 gives 4294967295, while a double of
    // -1.0 gives 0.
    case TYPE_BOOL:
        return mPayload.u32;
    case TYPE_INT64:
    case TYPE_UINT64:
        return static_cast<unsigned int>(mPayload.u64);
    case TYPE_DOUBLE:
        return saturate<unsigned int>(mPayload.d, 0.0, 4294967295.0, 0u, 4294967295u);
    case TYPE_STRING:
    {
        unsigned long long v = 0u;
        return CDmsConverter::convertStringToUInt64(stringRef(), v) ? static_cast<unsigned int>(v) : 0u;
    }
    default:
        return static_cast<unsigned int>(assertUnknown(__LINE__));
    }
}

long long CDmsVarValue::getInt64() const
{
    switch (mType)
    {
    case TYPE_NONE:
    case TYPE_BLOB:
    case TYPE_NULL:
        return 0;
    case TYPE_INT32:
    case TYPE_BOOL:
        return mPayload.i32;
    // Kept apart from TYPE_INT32 so that the value is widened without a sign: 4294967295 stays
    // positive instead of becoming -1.
    case TYPE_UINT32:
        return mPayload.u32;
    case TYPE_INT64:
    case TYPE_UINT64:
        return mPayload.i64;
    case TYPE_DOUBLE:
        // 2^63 itself is out of range; every double below it converts.
        return saturate<long long>(mPayload.d, -9223372036854775808.0, 9223372036854775808.0,
                                   -9223372036854775807LL - 1, 9223372036854775807LL);
    case TYPE_STRING:
    {
        long long v = 0;
        return CDmsConverter::convertStringToInt64(stringRef(), v) ? v : 0;
    }
    default:
        return assertUnknown(__LINE__);
    }
}

unsigned long long CDmsVarValue::getUInt64() const
{
    switch (mType)
    {
    case TYPE_NONE:
    case TYPE_BLOB:
    case TYPE_NULL:
        return 0u;
    case TYPE_INT32:
    case TYPE_BOOL:
        // Going through long long extends the sign, so -1 becomes 18446744073709551615, the same
        // bits an int64 of -1 gives.
        return static_cast<unsigned long long>(static_cast<long long>(mPayload.i32));
    case TYPE_UINT32:
        return mPayload.u32;
    case TYPE_INT64:
    case TYPE_UINT64:
        return mPayload.u64;
    case TYPE_DOUBLE:
        return saturate<unsigned long long>(mPayload.d, 0.0, 18446744073709551616.0, 0u, 18446744073709551615ULL);
    case TYPE_STRING:
    {
        unsigned long long v = 0u;
        return CDmsConverter::convertStringToUInt64(stringRef(), v) ? v : 0u;
    }
    default:
        return static_cast<unsigned long long>(assertUnknown(__LINE__));
    }
}

double CDmsVarValue::getDouble() const
{
    switch (mType)
    {
    case TYPE_NONE:
    case TYPE_BLOB:
    case TYPE_NULL:
        return 0.0;
    case TYPE_INT32:
    case TYPE_BOOL:
        return static_cast<double>(mPayload.i32);
    case TYPE_UINT32:
        return static_cast<double>(mPayload.u32);
    case TYPE_INT64:
        // A double holds 53 significant bits, so larger integers may be rounded: 9007199254740993
        // comes out as 9007199254740992.
        return static_cast<double>(mPayload.i64);
    case TYPE_UINT64:
        return static_cast<double>(mPayload.u64);
    case TYPE_DOUBLE:
        return mPayload.d;
    case TYPE_STRING:
    {
        double v = 0.0;
        return CDmsConverter::convertStringToDouble(stringRef(), v) ? v : 0.0;
    }
    default:
        return static_cast<double>(assertUnknown(__LINE__));
    }
}

CZyString CDmsVarValue::getString() const
{
    switch (mType)
    {
    case TYPE_INT32:
        return CDmsConverter::convertInt64ToString(mPayload.i32);
    case TYPE_UINT32:
        return CDmsConverter::convertInt64ToString(static_cast<long long>(mPayload.u32));
    case TYPE_INT64:
    case TYPE_UINT64:
        return CDmsConverter::convertInt64ToString(mPayload.i64);
    case TYPE_DOUBLE:
        return CDmsConverter::convertDoubleToString(mPayload.d, CDmsConverter::DELIMITER_POINT, 8);
    case TYPE_STRING:
        return stringRef();
    // None, null, bool, blob and unknown codes all give an empty string, without the assertion
    // that the number getters raise for unknown codes.
    default:
        return CZyString();
    }
}

// Orders by type code first, so values of different types are not equal even when their numbers
// match: int32 1 against double 1.0 gives 1 - 5 = -4. Callers should use only the sign of the
// result.
int CDmsVarValue::compareTo(CDmsVarValue const& other) const
{
    // Codes are compared as 64-bit so that far-apart unknown codes cannot wrap.
    long long const d = static_cast<long long>(mType) - other.mType;
    if (d != 0)
    {
        return d < 0 ? (d < -2147483647LL ? -2147483647 : static_cast<int>(d))
                     : (d > 2147483647LL ? 2147483647 : static_cast<int>(d));
    }
    switch (mType)
    {
    case TYPE_INT32:
    case TYPE_BOOL:
        return mPayload.i32 < other.mPayload.i32 ? -1 : (mPayload.i32 > other.mPayload.i32 ? 1 : 0);
    case TYPE_UINT32:
        return mPayload.u32 < other.mPayload.u32 ? -1 : (mPayload.u32 > other.mPayload.u32 ? 1 : 0);
    case TYPE_INT64:
        return mPayload.i64 < other.mPayload.i64 ? -1 : (mPayload.i64 > other.mPayload.i64 ? 1 : 0);
    case TYPE_UINT64:
        return mPayload.u64 < other.mPayload.u64 ? -1 : (mPayload.u64 > other.mPayload.u64 ? 1 : 0);
    case TYPE_DOUBLE:
        // Zero and negative zero are equal here. A NaN on either side fails both tests and gives
        // 1, so it equals nothing, itself included.
        if (mPayload.d == other.mPayload.d)
        {
            return 0;
        }
        return mPayload.d < other.mPayload.d ? -1 : 1;
    case TYPE_STRING:
        return std::strcmp(stringRef().getBuffer(), other.stringRef().getBuffer());
    case TYPE_BLOB:
    {
        if (this == &other)
        {
            return 0;
        }
        tZyUInt8 const* a = mPayload.blob != nullptr ? mPayload.blob->getData() : nullptr;
        tZyUInt8 const* b = other.mPayload.blob != nullptr ? other.mPayload.blob->getData() : nullptr;
        // Null data is settled before memcmp, which must not be given null pointers. A blob
        // without data sorts before one that has some.
        if (a == nullptr)
        {
            return b == nullptr ? 0 : -1;
        }
        if (b == nullptr)
        {
            return 1;
        }
        unsigned int const la = blobLength();
        unsigned int const lb = other.blobLength();
        // Compares the common length first, then lets the shorter blob sort first: {1, 2} against
        // {1, 2, 3} ties on two bytes and gives -1.
        int const c = std::memcmp(a, b, la < lb ? la : lb);
        if (c != 0)
        {
            return c;
        }
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
    default:
        return 0;
    }
}

bool operator==(CDmsVarValue const& a, CDmsVarValue const& b)
{
    return a.compareTo(b) == 0;
}

bool CDmsVarValue::serializeToByteStream(CZyByteStream& stream) const
{
    int const size = getDataSize();
    // Makes room for the whole form at once, on top of what the stream already holds.
    stream.reserve(stream.getLength() + static_cast<unsigned int>(size));
    writeForm(static_cast<IZyOStream&>(stream));
    return stream.getLength() == static_cast<unsigned int>(size);
}

IZyOStream& operator<<(IZyOStream& stream, CDmsVarValue const& value)
{
    value.writeForm(stream);
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarValue& value)
{
    value.readForm(stream);
    return stream;
}

// Counts the blobs in up to count value forms packed back to back. It stops at the first form that
// does not fit and returns the blobs counted so far. An int32 (8 bytes) and a blob of 5 (13 bytes)
// in 21 bytes leave 13, then 0, and give 1.
int CDmsVarValue::countBlobs(unsigned char const* forms, unsigned int bytes, int count)
{
    int blobs = 0;
    for (int i = 0; i < count && bytes >= 4u; ++i)
    {
        int type = 0;
        std::memcpy(&type, forms, 4u);
        // As unsigned, a negative code becomes a large number, so one comparison keeps the table
        // index in range. An unknown code is taken as four bytes, the code alone.
        unsigned int const t = static_cast<unsigned int>(type);
        unsigned int size = t <= TYPE_NULL ? sFixedFormBytes[t] : 4u;
        if (size == 0u)
        {
            // A string or blob: code, length, bytes.
            if (bytes < 8u)
            {
                break;
            }
            unsigned int n = 0u;
            std::memcpy(&n, forms + 4, 4u);
            // Subtracting from bytes, known to be at least 8 here, avoids overflow: with n =
            // 4294967295, the sum 8 + n would wrap to 7 and seem to fit.
            if (n > bytes - 8u)
            {
                break;
            }
            size = 8u + n;
            blobs += t == TYPE_BLOB ? 1 : 0;
        }
        else if (size > bytes)
        {
            break;
        }
        forms += size;
        bytes -= size;
    }
    return blobs;
}
