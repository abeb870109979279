/*
 * Implements the reference-counted rows, tables and maps of values, with their copies, searches
 * and byte forms. A read takes a count that is checked against the unread bytes, then the
 * elements, and stops at the first failure; whole elements are kept and mValid records whether the
 * read succeeded. A row normally lies in one block with its values and blob objects behind it, and
 * a table read carves such blocks out of shared slabs. A write into a buffer needs getDataSize
 * first, and the form written must fill exactly that size, so the size and write methods of a type
 * have to change together.
 */
#include <sqlstore_values/DmsVarTable.hpp>

#include "DmsValueForm.hpp"

#include <corekit/ZySpareBlocks.hpp>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace
{
// Smallest byte forms: a value is its code, a row or table its count, a
// map entry an empty name and a value code.
unsigned int const sMinValueBytes = 4u;
unsigned int const sMinRowBytes = 4u;
unsigned int const sMinEntryBytes = 8u;
} // namespace

CDmsRefCountImplBase::~CDmsRefCountImplBase() {}

void CDmsRefCountImplBase::lastReferenceRemoved()
{
    delete this;
}

// ---- rows

// Where a row made by create keeps its values and blob objects.
struct CDmsVarRowImpl::SBlock
{
    // Raw room behind the row: a value exists only in the first mSize places.
    CDmsVarValue* values;
    int capacity;
    // Raw room for blobCount blob objects, used up from the front as blob values are read.
    unsigned char* blobs;
    int blobCount;
};

CDmsVarRowImpl::CDmsVarRowImpl(int capacity)
    : mValues(nullptr), mSize(0), mCapacity(0), mValuesOnHeap(false), mBlobRoom(nullptr), mBlobRoomLeft(0)
{
    reserve(capacity);
}

// Uses the room that inBlock laid out behind the row. mValuesOnHeap stays false, so this array is
// not freed by itself but goes with the row's block.
CDmsVarRowImpl::CDmsVarRowImpl(SBlock const& block)
    : mValues(block.values), mSize(0), mCapacity(block.capacity), mValuesOnHeap(false), mBlobRoom(block.blobs),
      mBlobRoomLeft(block.blobCount)
{
}

// A refused count comes back as 0, which leaves an empty row with mValid false. No blob room is
// set aside on this path.
CDmsVarRowImpl::CDmsVarRowImpl(CZyBuffer const& buffer) : CDmsVarRowImpl(0)
{
    CDmsFormReader stream(buffer);
    readValues(stream, DmsStreamRead::readCount(stream, sMinValueBytes));
    mValid = !stream.isReadFailed();
}

namespace
{
// Every row block starts with the word of its owner: the slab it lies in,
// or null for a block of its own. The row follows at this offset, which
// keeps the heap's alignment.
std::size_t const sOwnerBytes = 16u;
// Room of a slab, and the largest block taken from one: bigger rows get a
// block of their own, so that a slab holds enough rows to pay off.
std::size_t const sSlabBytes = 8192u;
// Compared with the size including the owner word. A slab is replaced only when fewer than 1024
// bytes are left, so by then more than 7168 bytes, or at least 8 blocks, have been handed out.
std::size_t const sMaxSlabBlock = 1024u;

// A slab is its count of holders (its rows and the reader carving it), then
// the blocks.
std::uint32_t* holdersOf(unsigned char* slab)
{
    return reinterpret_cast<std::uint32_t*>(slab);
}

// The reader's hold on the slab it carves: more than the blocks a slab can
// give, so that the rows let go meanwhile never bring the count to 0. On
// dropping the slab the reader gives back its hold less the blocks it took,
// one count change for the slab instead of one for each row.
std::uint32_t const sReaderHold = 1u << 30;

// Slabs whose rows are all gone, kept for the next reads. A slab is a large
// block: taking one from the heap makes it merge all the small blocks freed
// since (the texts and blobs of the last result), and the next result then
// allocates those from the merged space, more slowly.
TZySpareBlocks<8u> sSpareSlabs;

unsigned char* takeSpareSlab()
{
    return static_cast<unsigned char*>(sSpareSlabs.take());
}

// Gives back several holds in one atomic step; whoever brings the count to 0 is the last user and
// parks or frees the slab. The acquire-release order makes the other threads' last writes to their
// rows happen before the slab is used again.
void releaseSlab(unsigned char* slab, std::uint32_t holds)
{
    if (__atomic_sub_fetch(holdersOf(slab), holds, __ATOMIC_ACQ_REL) != 0u)
    {
        return;
    }
    if (!sSpareSlabs.give(slab))
    {
        ::operator delete(slab);
    }
}

// The address returned lies 16 bytes into the heap block, so it must be freed through the row's
// operator delete, which steps back to the true start.
unsigned char* ownBlock(std::size_t bytes)
{
    unsigned char* const block = static_cast<unsigned char*>(::operator new(sOwnerBytes + bytes));
    unsigned char* const none = nullptr;
    std::memcpy(block, &none, sizeof none);
    return block + sOwnerBytes;
}
} // namespace

// Cuts the next block off the current slab and returns the place for the row behind its owner
// word. Null means that the row is too large for a slab and the caller must find room elsewhere.
unsigned char* CDmsVarRowImpl::CSlabs::take(std::size_t bytes)
{
    // Whole owner words apart, so that every row stays aligned.
    std::size_t const size = sOwnerBytes + (bytes + sOwnerBytes - 1u) / sOwnerBytes * sOwnerBytes;
    // 100 bytes become 16 + 7 * 16 = 128. The largest row that still fits is 1008 bytes, which
    // makes 1024 with its owner word.
    if (size > sMaxSlabBlock)
    {
        return nullptr;
    }
    if (mSlab == nullptr || static_cast<std::size_t>(mEnd - mNext) < size)
    {
        // The tail of the old slab stays unused. The reader's hold on it has to be settled now,
        // while mTaken still counts that slab's blocks.
        drop();
        mSlab = takeSpareSlab();
        if (mSlab == nullptr)
        {
            mSlab = static_cast<unsigned char*>(::operator new(sOwnerBytes + sSlabBytes));
        }
        *holdersOf(mSlab) = sReaderHold;
        // The first 16 bytes of the slab are kept for the holder count, which also keeps the
        // blocks aligned.
        mNext = mSlab + sOwnerBytes;
        mEnd = mNext + sSlabBytes;
        mTaken = 0u;
    }
    unsigned char* const block = mNext;
    mNext += size;
    ++mTaken;
    // Each block names its slab, so a row can be freed long after the reader has moved on.
    std::memcpy(block, &mSlab, sizeof mSlab);
    return block + sOwnerBytes;
}

// Turns the reader's large hold into one hold for each block taken. With 40 blocks taken and 10 of
// those rows already freed, the count stands at sReaderHold - 10; subtracting sReaderHold - 40
// leaves 30, the rows still alive. If all 40 are gone it leaves 0 and the slab is released here.
void CDmsVarRowImpl::CSlabs::drop()
{
    if (mSlab != nullptr)
    {
        releaseSlab(mSlab, sReaderHold - mTaken);
        mSlab = nullptr;
    }
}

// A row made by plain new gets a null owner word too, so that operator delete can treat all rows
// alike.
void* CDmsVarRowImpl::operator new(std::size_t bytes)
{
    return ownBlock(bytes);
}

void CDmsVarRowImpl::operator delete(void* block)
{
    if (block == nullptr)
    {
        return;
    }
    // The owner word lies just before the row, written by ownBlock or by CSlabs::take.
    unsigned char* const start = static_cast<unsigned char*>(block) - sOwnerBytes;
    unsigned char* slab = nullptr;
    std::memcpy(&slab, start, sizeof slab);
    if (slab == nullptr)
    {
        ::operator delete(start);
    }
    else
    {
        // The row gives back the one hold that its slab keeps for it; the memory itself is reused
        // only once the whole slab is free.
        releaseSlab(slab, 1u);
    }
}

// Lays out one block as the row, then room for capacity values, then room for blobs blob objects,
// and builds only the row. It saves separate allocations for the value array and the blob objects.
// Without slabs, or when the row is too large for one, the block comes from the heap.
CDmsVarRowImpl* CDmsVarRowImpl::inBlock(int capacity, int blobs, CSlabs* slabs)
{
    std::size_t const valuesAt = sizeof(CDmsVarRowImpl);
    std::size_t const blobsAt = valuesAt + static_cast<std::size_t>(capacity) * sizeof(CDmsVarValue);
    static_assert(sizeof(CDmsVarRowImpl) % alignof(CDmsVarValue) == 0 && sizeof(CDmsVarValue) % alignof(CBlob) == 0,
                  "values and blobs behind the row stay aligned");
    static_assert(alignof(CDmsVarRowImpl) <= sOwnerBytes, "the owner word keeps the row aligned");
    std::size_t const bytes = blobsAt + static_cast<std::size_t>(blobs) * sizeof(CBlob);
    unsigned char* block = slabs != nullptr ? slabs->take(bytes) : nullptr;
    if (block == nullptr)
    {
        block = ownBlock(bytes);
    }
    SBlock const room = {reinterpret_cast<CDmsVarValue*>(block + valuesAt), capacity, block + blobsAt, blobs};
    return new (block) CDmsVarRowImpl(room);
}

template <class S> int CDmsVarRowImpl::blobsAhead(S const&, int)
{
    // Blobs read from other streams get blob objects of their own.
    return 0;
}

// The buffer reader can look ahead without moving its position, so the blobs are counted before
// the row's block is sized.
template <> int CDmsVarRowImpl::blobsAhead(CDmsFormReader const& stream, int count)
{
    return CDmsVarValue::countBlobs(stream.unread(), stream.getReadableBytes(), count);
}

// Only ever grows. The values move to an array of their own on the heap, so references to them
// taken earlier no longer hold afterwards.
void CDmsVarRowImpl::reserve(int count)
{
    if (count <= mCapacity)
    {
        return;
    }
    CDmsVarValue* const values =
        static_cast<CDmsVarValue*>(::operator new(static_cast<std::size_t>(count) * sizeof(CDmsVarValue)));
    for (int i = 0; i < mSize; ++i)
    {
        new (values + i) CDmsVarValue(static_cast<CDmsVarValue&&>(mValues[i]));
        mValues[i].CDmsVarValue::~CDmsVarValue();
    }
    // Only an array from an earlier reserve is freed here; the first one may be part of the row's
    // own block and goes with it.
    if (mValuesOnHeap)
    {
        ::operator delete(mValues);
    }
    mValues = values;
    mCapacity = count;
    mValuesOnHeap = true;
}

// Other streams have no bytes to read in place, so readValues starts its loop at the first value.
template <class S> int CDmsVarRowImpl::readInPlace(S const&, int, int&)
{
    return 0;
}

// Reads values straight from the buffer's bytes and returns how many were whole. It stops early
// when the row is full or when readFormAt refuses a value, and leaves the rest to the loop in
// readValues.
template <> int CDmsVarRowImpl::readInPlace(CDmsFormReader const& stream, int count, int& blobs)
{
    unsigned char const* const start = stream.unread();
    unsigned char const* const end = start + stream.getReadableBytes();
    unsigned char const* p = start;
    int i = 0;
    for (; i < count && mSize < mCapacity; ++i)
    {
        CDmsVarValue* const value = new (mValues + mSize) CDmsVarValue();
        unsigned char const* const next = value->readFormAt(p, end, mBlobRoomLeft > 0 ? mBlobRoom : nullptr);
        if (next == nullptr)
        {
            // The refused value was never counted in mSize, so it has to be destroyed here.
            value->CDmsVarValue::~CDmsVarValue();
            break;
        }
        p = next;
        ++mSize;
        if (value->mType == CDmsVarValue::TYPE_BLOB)
        {
            ++blobs;
            // The room moves on only when the blob was really built in it; a blob without room
            // left went to the heap.
            if (value->mBlobInRow)
            {
                mBlobRoom += sizeof(CBlob);
                --mBlobRoomLeft;
            }
        }
    }
    // The position moves once, past the whole values only. A refused value is thus read again from
    // its type code by the stream's own reads, which either manage it or mark the stream failed.
    stream.readSkip(static_cast<unsigned int>(p - start));
    return i;
}

// Appends up to count values and returns how many of those kept are blobs, which readInto hands on
// as the guess for the next row.
template <class S> int CDmsVarRowImpl::readValues(S const& stream, int count)
{
    int blobs = 0;
    reserve(mSize + DmsStreamRead::reserveFor(stream, count));
    // What is left, a form that runs short among it, takes the stream's reads.
    for (int i = readInPlace(stream, count, blobs); i < count; ++i)
    {
        if (mSize == mCapacity)
        {
            // The capacity is at least 1 here, so doubling does grow it. On a stream of unknown
            // size, an empty row told to expect 3000 values starts with room for 1024 and goes on
            // to 2048 and 4096.
            reserve(mCapacity * 2);
        }
        CDmsVarValue* const value = new (mValues + mSize) CDmsVarValue();
        value->readForm(stream, mBlobRoomLeft > 0 ? mBlobRoom : nullptr);
        if (stream.isReadFailed())
        {
            // Only whole values are kept.
            value->CDmsVarValue::~CDmsVarValue();
            break;
        }
        ++mSize;
        if (value->mBlobInRow)
        {
            mBlobRoom += sizeof(CBlob);
            --mBlobRoomLeft;
        }
        blobs += value->getType() == CDmsVarValue::TYPE_BLOB ? 1 : 0;
    }
    return blobs;
}

template <class S> void CDmsVarRowImpl::readInto(S const& stream, CDmsVarRow& row)
{
    int blobs = -1;
    readInto(stream, row, blobs, nullptr);
}

// Reads a row into a new block and puts it in the handle. With blobs below 0 the blobs are counted
// ahead; otherwise the number passed in, that of the row before, is the guess. A guess too low
// only sends the extra blobs to the heap, and one too high only wastes room.
template <class S> void CDmsVarRowImpl::readInto(S const& stream, CDmsVarRow& row, int& blobs, CSlabs* slabs)
{
    int const n = DmsStreamRead::readCount(stream, sMinValueBytes);
    if (n == 0)
    {
        // The handle and the guess stay as they were: a row of no values, or one whose count was
        // refused, makes no row object.
        return;
    }
    if (blobs < 0)
    {
        blobs = blobsAhead(stream, n);
    }
    // A row of n values holds at most n blobs, so a larger guess is cut: after a row with 5 blobs,
    // a row of 2 values gets room for 2.
    CDmsVarRowImpl* const impl = inBlock(DmsStreamRead::reserveFor(stream, n), blobs < n ? blobs : n, slabs);
    row = impl;
    blobs = impl->readValues(stream, n);
    impl->mValid = !stream.isReadFailed();
}

// The template bodies are in this file, so the stream types used elsewhere have to be instantiated
// here.
template void CDmsVarRowImpl::readInto(IZyIStream const&, CDmsVarRow&);
template void CDmsVarRowImpl::readInto(CDmsFormReader const&, CDmsVarRow&);

void CDmsVarRowImpl::freeValues()
{
    // The row built every value as a CDmsVarValue itself: no virtual call.
    for (int i = 0; i < mSize; ++i)
    {
        mValues[i].CDmsVarValue::~CDmsVarValue();
    }
    // With the size at 0 a second call, such as the destructor's after clear, destroys nothing
    // twice.
    mSize = 0;
    // Room inside the row's block keeps its capacity and can be filled again. After a heap array
    // is gone the capacity is 0 and the next push_back starts afresh.
    if (mValuesOnHeap)
    {
        ::operator delete(mValues);
        mValues = nullptr;
        mCapacity = 0;
        mValuesOnHeap = false;
    }
}

CDmsVarRowImpl::~CDmsVarRowImpl()
{
    freeValues();
}

CDmsVarRowImpl* CDmsVarRowImpl::create(int capacity)
{
    return inBlock(capacity > 0 ? capacity : 0, 0);
}

// Unlike readInto, this gives a row object even for a count of 0 or a refused one. The blobs must
// be counted while the values are still unread.
CDmsVarRowImpl* CDmsVarRowImpl::create(CZyBuffer const& buffer)
{
    CDmsFormReader stream(buffer);
    int const n = DmsStreamRead::readCount(stream, sMinValueBytes);
    CDmsVarRowImpl* const impl = inBlock(n, blobsAhead(stream, n));
    impl->readValues(stream, n);
    impl->mValid = !stream.isReadFailed();
    return impl;
}

// A null handle gives an empty row, so the result is never null.
CDmsVarRowImpl* CDmsVarRowImpl::create(CDmsVarRow const& row)
{
    CDmsVarRowImpl const* const source = row.get();
    return source != nullptr ? source->clone() : create(0);
}

void CDmsVarRowImpl::push_back(CDmsVarValue const& value)
{
    if (mSize == mCapacity)
    {
        // The value may live in this row: copy it before the values move.
        CDmsVarValue copy(value);
        // Room grows from 0 to 4, then 8, 16 and so on, which keeps the moves per added value few.
        reserve(mCapacity > 0 ? mCapacity * 2 : 4);
        new (mValues + mSize) CDmsVarValue(static_cast<CDmsVarValue&&>(copy));
    }
    else
    {
        new (mValues + mSize) CDmsVarValue(value);
    }
    ++mSize;
}

void CDmsVarRowImpl::push_back(CDmsVarValue&& value)
{
    if (mSize == mCapacity)
    {
        // The value may be an element of this row, so it is taken out before reserve destroys the
        // old array.
        CDmsVarValue moved(static_cast<CDmsVarValue&&>(value));
        reserve(mCapacity > 0 ? mCapacity * 2 : 4);
        new (mValues + mSize) CDmsVarValue(static_cast<CDmsVarValue&&>(moved));
    }
    else
    {
        new (mValues + mSize) CDmsVarValue(static_cast<CDmsVarValue&&>(value));
    }
    ++mSize;
}

// An index outside 0 to mSize - 1 gives mOutOfRange instead of an element.
CDmsVarValue const& CDmsVarRowImpl::get(int index) const
{
    if (index < 0 || index >= mSize)
    {
        return mOutOfRange;
    }
    return mValues[index];
}

CDmsVarValue& CDmsVarRowImpl::get(int index)
{
    if (index < 0 || index >= mSize)
    {
        return mOutOfRange;
    }
    return mValues[index];
}

// Returns the first match when equal values occur more than once, and -1 when there is none.
int CDmsVarRowImpl::find(CDmsVarValue const& value) const
{
    for (int i = 0; i < mSize; ++i)
    {
        if (mValues[i] == value)
        {
            return i;
        }
    }
    return -1;
}

bool CDmsVarRowImpl::compareTo(CDmsVarRow const& other) const
{
    CDmsVarRowImpl const* const o = other.get();
    if (o == nullptr || o->mSize != mSize)
    {
        return false;
    }
    for (int i = 0; i < mSize; ++i)
    {
        if (!(mValues[i] == o->mValues[i]))
        {
            return false;
        }
    }
    return true;
}

void CDmsVarRowImpl::clear()
{
    freeValues();
}

// The new block holds exactly mSize values, so the next push_back on the copy has to grow it. Blob
// room is left out because only reads make use of it.
CDmsVarRowImpl* CDmsVarRowImpl::clone() const
{
    CDmsVarRowImpl* const copy = inBlock(mSize, 0);
    for (int i = 0; i < mSize; ++i)
    {
        new (copy->mValues + i) CDmsVarValue(mValues[i]);
    }
    copy->mSize = mSize;
    copy->mValid = mValid;
    return copy;
}

// Must match the bytes that writeForm puts out. A row with an int32 and the text abc takes 4 for
// the count, 4 + 4 for the number and 4 + 4 + 3 for the text, 23 in all.
int CDmsVarRowImpl::getDataSize() const
{
    int size = 4;
    for (int i = 0; i < mSize; ++i)
    {
        // Qualified: the values are never a derived type, so no virtual call.
        size += mValues[i].CDmsVarValue::getDataSize();
    }
    return size;
}

template <class W> void CDmsVarRowImpl::writeForm(W& stream) const
{
    if constexpr (std::is_same<W, CDmsFormWriter>::value)
    {
        // The whole row is written through a plain pointer and the writer learns the end
        // afterwards; a null end marks the form as overflowed.
        stream.advanceTo(writeFormAt(stream.cursor(), stream.end()));
    }
    else
    {
        stream.doWrite(&mSize, 4u);
        for (int i = 0; i < mSize; ++i)
        {
            mValues[i].writeForm(stream);
        }
    }
}

// Returns the end of what was written, or null as soon as something does not fit; the loop stops
// at that null and passes it on.
unsigned char* CDmsVarRowImpl::writeFormAt(unsigned char* p, unsigned char* end) const
{
    if (end - p < 4)
    {
        return nullptr;
    }
    // Held in locals: the bytes written could alias the members, which the
    // compiler would then load again for every value.
    CDmsVarValue const* const values = mValues;
    int const n = mSize;
    std::memcpy(p, &n, 4u);
    p += 4;
    for (int i = 0; i < n && p != nullptr; ++i)
    {
        p = values[i].writeFormAt(p, end);
    }
    return p;
}

template void CDmsVarRowImpl::writeForm(IZyOStream&) const;
template void CDmsVarRowImpl::writeForm(CDmsFormWriter&) const;

// A null row equals nothing, not even another null row, so a search in a table cannot find one.
bool operator==(CDmsVarRow const& a, CDmsVarRow const& b)
{
    CDmsVarRowImpl const* const x = a.get();
    CDmsVarRowImpl const* const y = b.get();
    if (x == nullptr || y == nullptr || x->size() != y->size())
    {
        return false;
    }
    for (int i = 0; i < x->size(); ++i)
    {
        if (x->get(i).compareTo(y->get(i)) != 0)
        {
            return false;
        }
    }
    return true;
}

// A null row and an empty row have the same form, a count of 0, so a reader cannot tell them
// apart.
IZyOStream& operator<<(IZyOStream& stream, CDmsVarRow const& row)
{
    if (row.isNull())
    {
        stream << 0;
    }
    else
    {
        row.get()->writeForm(stream);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarRow& row)
{
    CDmsVarRowImpl::readInto(stream, row);
    return stream;
}

// ---- tables

namespace
{
std::size_t const sPrefetchAhead = 4u;

// Asks for the first 256 bytes in steps of 64, which covers the row object and the values that
// follow it in its block.
void prefetchRow(CDmsVarRowImpl const* row)
{
    if (row != nullptr)
    {
        __builtin_prefetch(row);
        __builtin_prefetch(reinterpret_cast<char const*>(row) + 64);
        __builtin_prefetch(reinterpret_cast<char const*>(row) + 128);
        __builtin_prefetch(reinterpret_cast<char const*>(row) + 192);
    }
}
} // namespace

CDmsVarTableImpl::CDmsVarTableImpl(int capacity) : mRows(capacity) {}

// The blob guess and the slabs are shared by all rows of the read: the first row with values
// counts its blobs ahead, and later ones go by the row before.
CDmsVarTableImpl::CDmsVarTableImpl(CZyBuffer const& buffer)
{
    CDmsFormReader stream(buffer);
    int const n = DmsStreamRead::readCount(stream, sMinRowBytes);
    mRows.reserve(static_cast<std::size_t>(n));
    int blobs = -1;
    CDmsVarRowImpl::CSlabs slabs;
    for (int i = 0; i < n && !stream.isReadFailed(); ++i)
    {
        // The handle is added first and filled in place. A row of count 0 stays as a null handle,
        // so later rows keep their index, while a row cut short is removed again.
        mRows.emplace_back();
        CDmsVarRowImpl::readInto(stream, mRows.back(), blobs, &slabs);
        if (stream.isReadFailed())
        {
            mRows.pop_back();
        }
    }
    mValid = !stream.isReadFailed();
}

CDmsVarTableImpl::~CDmsVarTableImpl() {}

CDmsVarTableImpl* CDmsVarTableImpl::create(int capacity)
{
    return new CDmsVarTableImpl(capacity);
}

CDmsVarTableImpl* CDmsVarTableImpl::create(CZyBuffer const& buffer)
{
    return new CDmsVarTableImpl(buffer);
}

// Copies every row, so a change to a row of one table does not show in the other; clone, in
// contrast, shares the rows. Null rows stay null.
CDmsVarTableImpl* CDmsVarTableImpl::create(CDmsVarTable const& table)
{
    CDmsVarTableImpl const* const source = table.get();
    if (source == nullptr)
    {
        return new CDmsVarTableImpl(0);
    }
    CDmsVarTableImpl* const copy = new CDmsVarTableImpl(source->size());
    for (int i = 0; i < source->size(); ++i)
    {
        CDmsVarRow const& row = source->mRows[static_cast<std::size_t>(i)];
        copy->mRows.push_back(row.isNull() ? CDmsVarRow() : CDmsVarRow(CDmsVarRowImpl::create(row)));
    }
    return copy;
}

CDmsVarRow CDmsVarTableImpl::get(int index) const
{
    if (index < 0 || index >= size())
    {
        return EMPTY_VAR_ROW;
    }
    return mRows[static_cast<std::size_t>(index)];
}

// Gives the handle in place without a new reference. The pointer holds only until the table's rows
// are next changed.
CDmsVarRow const* CDmsVarTableImpl::at(int index) const
{
    if (index < 0 || index >= size())
    {
        return nullptr;
    }
    return &mRows[static_cast<std::size_t>(index)];
}

int CDmsVarTableImpl::find(CDmsVarRow const& row) const
{
    for (int i = 0; i < size(); ++i)
    {
        if (mRows[static_cast<std::size_t>(i)] == row)
        {
            return i;
        }
    }
    return -1;
}

void CDmsVarTableImpl::reserve(int capacity)
{
    // A negative number would turn into a huge size when cast, so it is ignored.
    if (capacity > 0)
    {
        mRows.reserve(static_cast<std::size_t>(capacity));
    }
}

void CDmsVarTableImpl::clear()
{
    // Dropping the handles leaves rows shared with other holders unchanged
    // there, as clearing each through its own handle would.
    TZyVector<CDmsVarRow>().swap(mRows);
}

CDmsVarTableImpl* CDmsVarTableImpl::clone() const
{
    CDmsVarTableImpl* const copy = new CDmsVarTableImpl(0);
    // Copies the handles only: both tables then refer to the same row objects.
    copy->mRows = mRows;
    copy->mValid = mValid;
    return copy;
}

int CDmsVarTableImpl::getDataSize() const
{
    int size = 4;
    std::size_t const n = mRows.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        // Rows lie apart on the heap: the walk asks for a later row's
        // values ahead of reaching them.
        if (i + sPrefetchAhead < n)
        {
            prefetchRow(mRows[i + sPrefetchAhead].get());
        }
        CDmsVarRowImpl const* const row = mRows[i].get();
        // A null row counts 4 bytes, the zero count that is written for it.
        size += row != nullptr ? row->CDmsVarRowImpl::getDataSize() : 4;
    }
    return size;
}

// The table's count, then each row's form in turn. The bytes must stay the same as those of the
// stream path in writeForm.
unsigned char* CDmsVarTableImpl::writeFormAt(unsigned char* p, unsigned char* end) const
{
    if (end - p < 4)
    {
        return nullptr;
    }
    int const n = static_cast<int>(mRows.size());
    CDmsVarRow const* const rows = mRows.data();
    std::memcpy(p, &n, 4u);
    p += 4;
    for (int i = 0; i < n && p != nullptr; ++i)
    {
        CDmsVarRowImpl const* const row = rows[i].get();
        if (row != nullptr)
        {
            p = row->writeFormAt(p, end);
        }
        else if (end - p >= 4)
        {
            std::memset(p, 0, 4u);
            p += 4;
        }
        else
        {
            // Ends the loop and tells the caller that the form did not fit.
            p = nullptr;
        }
    }
    return p;
}

template <class W> void CDmsVarTableImpl::writeForm(W& stream) const
{
    if constexpr (std::is_same<W, CDmsFormWriter>::value)
    {
        stream.advanceTo(writeFormAt(stream.cursor(), stream.end()));
        return;
    }
    int const n = static_cast<int>(mRows.size());
    stream.doWrite(&n, 4u);
    for (std::size_t i = 0; i < mRows.size(); ++i)
    {
        CDmsVarRowImpl const* const row = mRows[i].get();
        if (row == nullptr)
        {
            int const none = 0;
            stream.doWrite(&none, 4u);
        }
        else
        {
            row->writeForm(stream);
        }
    }
}

template void CDmsVarTableImpl::writeForm(IZyOStream&) const;
template void CDmsVarTableImpl::writeForm(CDmsFormWriter&) const;

IZyOStream& operator<<(IZyOStream& stream, CDmsVarTable const& table)
{
    if (table.isNull())
    {
        stream << 0;
    }
    else
    {
        table.get()->writeForm(stream);
    }
    return stream;
}

// The handle gets a new table in every case: a refused count gives an empty one with mValid false.
template <class S> void CDmsVarTableImpl::readInto(S const& stream, CDmsVarTable& table)
{
    int const n = DmsStreamRead::readCount(stream, sMinRowBytes);
    CDmsVarTableImpl* const impl = new CDmsVarTableImpl(DmsStreamRead::reserveFor(stream, n));
    table = impl;
    int blobs = -1;
    CDmsVarRowImpl::CSlabs slabs;
    for (int i = 0; i < n && !stream.isReadFailed(); ++i)
    {
        CDmsVarRow row;
        CDmsVarRowImpl::readInto(stream, row, blobs, &slabs);
        // A row of count 0 is still null here and is not added.
        if (!row.isNull() && !stream.isReadFailed())
        {
            impl->mRows.push_back(static_cast<CDmsVarRow&&>(row));
        }
    }
    impl->mValid = !stream.isReadFailed();
}

template void CDmsVarTableImpl::readInto(IZyIStream const&, CDmsVarTable&);
template void CDmsVarTableImpl::readInto(CDmsFormReader const&, CDmsVarTable&);

IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarTable& table)
{
    CDmsVarTableImpl::readInto(stream, table);
    return stream;
}

// ---- maps

CDmsVarMapImpl::CDmsVarMapImpl() {}

CDmsVarMapImpl::CDmsVarMapImpl(int capacity) : mEntries(capacity) {}

CDmsVarMapImpl::CDmsVarMapImpl(CZyBuffer const& buffer)
{
    CDmsFormReader stream(buffer);
    readEntries(stream, DmsStreamRead::readCount(stream, sMinEntryBytes));
    mValid = !stream.isReadFailed();
}

CDmsVarMapImpl::~CDmsVarMapImpl() {}

CDmsVarMapImpl* CDmsVarMapImpl::create(int capacity)
{
    return new CDmsVarMapImpl(capacity);
}

CDmsVarMapImpl* CDmsVarMapImpl::create(CZyBuffer const& buffer)
{
    return new CDmsVarMapImpl(buffer);
}

CDmsVarMapImpl* CDmsVarMapImpl::create(CDmsVarMap const& map)
{
    CDmsVarMapImpl const* const source = map.get();
    return source != nullptr ? source->clone() : new CDmsVarMapImpl();
}

// Each entry is a name and then its value. The stream is tested after both, so an entry cut short
// in either part is not inserted.
void CDmsVarMapImpl::readEntries(IZyIStream const& stream, int count)
{
    mEntries.reserve(static_cast<std::size_t>(DmsStreamRead::reserveFor(stream, count)));
    for (int i = 0; i < count && !stream.isReadFailed(); ++i)
    {
        CZyString name;
        CDmsVarValue value;
        stream >> name >> value;
        if (stream.isReadFailed())
        {
            break;
        }
        mEntries.insert(name, value);
    }
}

CDmsVarMapImpl::Entry const& CDmsVarMapImpl::get(int index) const
{
    if (index < 0 || index >= size())
    {
        return mOutOfRange;
    }
    return mEntries[static_cast<std::size_t>(index)];
}

int CDmsVarMapImpl::find(CZyString const& name) const
{
    return mEntries.find(name);
}

// When the name is missing, value is left as the caller set it.
bool CDmsVarMapImpl::getValue(CZyString const& name, CDmsVarValue& value) const
{
    int const index = mEntries.find(name);
    if (index < 0)
    {
        return false;
    }
    value = mEntries[static_cast<std::size_t>(index)].second;
    return true;
}

bool CDmsVarMapImpl::insert(CZyString const& name, CDmsVarValue const& value)
{
    return mEntries.insert(name, value);
}

void CDmsVarMapImpl::setValue(CZyString const& name, CDmsVarValue const& value)
{
    mEntries.set(name, value);
}

bool CDmsVarMapImpl::remove(CZyString const& name)
{
    int const index = mEntries.find(name);
    if (index < 0)
    {
        return false;
    }
    mEntries.erase(index);
    return true;
}

void CDmsVarMapImpl::erase(int index)
{
    mEntries.erase(index);
}

void CDmsVarMapImpl::clear()
{
    // The old entries go with the temporary at the end of the statement.
    Entries().swap(mEntries);
}

CDmsVarMapImpl* CDmsVarMapImpl::clone() const
{
    CDmsVarMapImpl* const copy = new CDmsVarMapImpl(size());
    // The entries are already in order: appending keeps it.
    copy->mEntries = mEntries;
    return copy;
}

// Each entry is a length word, the name's bytes and the value's form. A map with only the name id
// and an int32 takes 4 + (4 + 2 + 8) = 18 bytes.
int CDmsVarMapImpl::getDataSize() const
{
    int size = 4;
    for (std::size_t i = 0; i < mEntries.size(); ++i)
    {
        size += 4 + static_cast<int>(mEntries[i].first.getByteLength()) + mEntries[i].second.getDataSize();
    }
    return size;
}

template <class W> void CDmsVarMapImpl::writeForm(W& stream) const
{
    int const n = static_cast<int>(mEntries.size());
    stream.doWrite(&n, 4u);
    for (std::size_t i = 0; i < mEntries.size(); ++i)
    {
        stream << mEntries[i].first;
        mEntries[i].second.writeForm(stream);
    }
}

template void CDmsVarMapImpl::writeForm(IZyOStream&) const;
template void CDmsVarMapImpl::writeForm(CDmsFormWriter&) const;

IZyOStream& operator<<(IZyOStream& stream, CDmsVarMap const& map)
{
    if (map.isNull())
    {
        stream << 0;
    }
    else
    {
        map.get()->writeForm(stream);
    }
    return stream;
}

// A count of 0, or a refused one, leaves the handle as it was. Otherwise a new map replaces what
// it held, even if the read then fails part way.
IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarMap& map)
{
    int const n = DmsStreamRead::readCount(stream, sMinEntryBytes);
    if (n == 0)
    {
        return stream;
    }
    CDmsVarMapImpl* const impl = CDmsVarMapImpl::create(0);
    map = impl;
    impl->readEntries(stream, n);
    impl->mValid = !stream.isReadFailed();
    return stream;
}
// Builds the shared getBuffer and serializeToByteStream for the three types here, where their
// writeForm bodies are known.
template class TDmsSerializableImpl<CDmsVarRowImpl>;
template class TDmsSerializableImpl<CDmsVarTableImpl>;
template class TDmsSerializableImpl<CDmsVarMapImpl>;
