#ifndef SQLSTORE_VALUES_DMSVARTABLE_HPP
#define SQLSTORE_VALUES_DMSVARTABLE_HPP

// Rows of values, tables of rows and maps of named values, each held through
// a copy-on-write handle.
#include <sqlstore_values/DmsRefCountPtr.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyPair.hpp>
#include <corekit/ZyVector.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

class CDmsVarRowImpl;
class CDmsVarTableImpl;
class CDmsVarMapImpl;
template <class Impl, class Policy> class TDmsRefCountPtrRowProxy;
template <class Impl, class Policy> class TDmsRefCountPtrTableProxy;
template <class Impl, class Policy> class TDmsRefCountPtrMapProxy;

typedef TDmsRefCountPtr<CDmsVarRowImpl, TDmsRefCountPtrRowProxy<CDmsVarRowImpl, TDmsRefCountCOWPolicy<CDmsVarRowImpl>>>
    CDmsVarRow;
typedef TDmsRefCountPtr<CDmsVarTableImpl,
                        TDmsRefCountPtrTableProxy<CDmsVarTableImpl, TDmsRefCountCOWPolicy<CDmsVarTableImpl>>>
    CDmsVarTable;
typedef TDmsRefCountPtr<CDmsVarMapImpl, TDmsRefCountPtrMapProxy<CDmsVarMapImpl, TDmsRefCountCOWPolicy<CDmsVarMapImpl>>>
    CDmsVarMap;

// Names ascend in the byte order of their UTF-8 text.
struct SDmsNameOrder
{
    int operator()(CZyString const& a, CZyString const& b) const { return std::strcmp(b.getBuffer(), a.getBuffer()); }
};

// A row made by create keeps its values in its own block, behind the row,
// and so do the blobs of a row read from a buffer: one allocation for the
// row, its values and their blob objects. Values beyond that room move to
// an array of their own.
class CDmsVarRowImpl : public TDmsSerializableImpl<CDmsVarRowImpl>
{
public:
    explicit CDmsVarRowImpl(int capacity = 0);
    explicit CDmsVarRowImpl(CZyBuffer const& buffer);
    ~CDmsVarRowImpl() override;

    // Rows come from the global heap; deleting one frees its whole block,
    // whatever its size.
    static void* operator new(std::size_t bytes);
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* block);
    static void operator delete(void*, void*) noexcept {}

    static CDmsVarRowImpl* create(int capacity);
    static CDmsVarRowImpl* create(CZyBuffer const& buffer);
    // Deep copy; an empty handle gives an empty row.
    static CDmsVarRowImpl* create(CDmsVarRow const& row);

    int size() const { return mSize; }
    CDmsVarValue const& get(int index) const;
    CDmsVarValue& get(int index);
    CDmsVarValue const& operator[](int index) const { return get(index); }
    CDmsVarValue& operator[](int index) { return get(index); }
    int find(CDmsVarValue const& value) const;
    // Equality only: same size and equal values at every index.
    bool compareTo(CDmsVarRow const& other) const;

    void push_back(CDmsVarValue const& value);
    void push_back(CDmsVarValue&& value);
    void clear();
    CDmsVarRowImpl* clone() const;

    int getDataSize() const override;
    // The whole byte form, as getDataSize counts it.
    template <class W> void writeForm(W& stream) const;

    // Reading into a handle: count 0 leaves it as it was.
    template <class S> static void readInto(S const& stream, CDmsVarRow& row);

private:
    struct SBlock;

    // Hands out the blocks of the rows one read or fill makes from shared
    // slabs: a slab goes back to the heap with the last of its rows.
    class CSlabs
    {
    public:
        CSlabs() : mSlab(nullptr), mNext(nullptr), mEnd(nullptr), mTaken(0u) {}
        ~CSlabs() { drop(); }
        CSlabs(CSlabs const&) = delete;
        CSlabs& operator=(CSlabs const&) = delete;

        // A block of bytes behind its owner word, or null when it does not
        // belong in a slab.
        unsigned char* take(std::size_t bytes);

    private:
        void drop();

        unsigned char* mSlab;
        unsigned char* mNext;
        unsigned char* mEnd;
        // Blocks handed out of the current slab, counted as its holders
        // only when the slab is dropped.
        std::uint32_t mTaken;
    };

    CDmsVarRowImpl(CDmsVarRowImpl const&) = delete;
    explicit CDmsVarRowImpl(SBlock const& block);
    // A new row in a block with room for capacity values and blobs blob
    // objects, from the slabs when given.
    static CDmsVarRowImpl* inBlock(int capacity, int blobs, CSlabs* slabs = nullptr);
    template <class S> static int blobsAhead(S const& stream, int count);
    // As readInto, with room for blobs blob objects (counted on the bytes
    // when negative); blobs then holds the blobs the row read. The rows of
    // a table mostly have the same types, so one row's count fits the next.
    template <class S> static void readInto(S const& stream, CDmsVarRow& row, int& blobs, CSlabs* slabs);
    // Returns the blobs read.
    template <class S> int readValues(S const& stream, int count);
    // The first of count values whose forms lie whole in the unread bytes,
    // read in place with no call per value (none from other streams);
    // returns the values read, the stream behind them.
    template <class S> int readInPlace(S const& stream, int count, int& blobs);
    // Room for at least count values.
    void reserve(int count);
    void freeValues();
    // The byte form at p; its end, or null when it does not fit before end.
    unsigned char* writeFormAt(unsigned char* p, unsigned char* end) const;
    // Appends the value make returns, built in place.
    template <class F> void append(F make)
    {
        if (mSize == mCapacity)
        {
            reserve(mCapacity > 0 ? mCapacity * 2 : 4);
        }
        new (mValues + mSize) CDmsVarValue(make());
        ++mSize;
    }

    friend class CDmsVarTableImpl;
    friend class CDmsRecordsetImpl;

    CDmsVarValue* mValues;
    int mSize;
    int mCapacity;
    bool mValuesOnHeap;
    // Room for the blobs still to be read, in the row's block.
    unsigned char* mBlobRoom;
    int mBlobRoomLeft;
    CDmsVarValue mOutOfRange;
};

class CDmsVarTableImpl : public TDmsSerializableImpl<CDmsVarTableImpl>
{
public:
    explicit CDmsVarTableImpl(int capacity = 0);
    explicit CDmsVarTableImpl(CZyBuffer const& buffer);
    ~CDmsVarTableImpl() override;

    static CDmsVarTableImpl* create(int capacity);
    // Every row is kept, a row without values as an empty handle.
    static CDmsVarTableImpl* create(CZyBuffer const& buffer);
    // Deep copy, every row copied; an empty handle gives an empty table.
    static CDmsVarTableImpl* create(CDmsVarTable const& table);

    int size() const { return static_cast<int>(mRows.size()); }
    CDmsVarRow get(int index) const;
    // The row handle in place, or null outside the table (no copy, no count).
    CDmsVarRow const* at(int index) const;
    int find(CDmsVarRow const& row) const;

    void push_back(CDmsVarRow const& row) { mRows.push_back(row); }
    void push_back(CDmsVarRow&& row) { mRows.push_back(static_cast<CDmsVarRow&&>(row)); }
    void reserve(int capacity);
    void clear();
    // Shares the rows.
    CDmsVarTableImpl* clone() const;

    int getDataSize() const override;
    // The whole byte form, as getDataSize counts it.
    template <class W> void writeForm(W& stream) const;

    // Reading into a handle: always a new table; rows without values dropped.
    template <class S> static void readInto(S const& stream, CDmsVarTable& table);

private:
    unsigned char* writeFormAt(unsigned char* p, unsigned char* end) const;

    TZyVector<CDmsVarRow> mRows;
};

class CDmsVarMapImpl : public TDmsSerializableImpl<CDmsVarMapImpl>
{
public:
    typedef TZyPair<CZyString, CDmsVarValue> Entry;
    typedef TZyMap<CZyString, CDmsVarValue, SDmsNameOrder> Entries;

    CDmsVarMapImpl();
    explicit CDmsVarMapImpl(int capacity);
    explicit CDmsVarMapImpl(CZyBuffer const& buffer);
    ~CDmsVarMapImpl() override;

    static CDmsVarMapImpl* create(int capacity);
    static CDmsVarMapImpl* create(CZyBuffer const& buffer);
    // Deep copy; an empty handle gives an empty map.
    static CDmsVarMapImpl* create(CDmsVarMap const& map);

    int size() const { return static_cast<int>(mEntries.size()); }
    Entry const& get(int index) const;
    int find(CZyString const& name) const;
    bool getValue(CZyString const& name, CDmsVarValue& value) const;

    // False, and nothing changed, when the name exists.
    bool insert(CZyString const& name, CDmsVarValue const& value);
    void setValue(CZyString const& name, CDmsVarValue const& value);
    bool remove(CZyString const& name);
    void erase(int index);
    void clear();
    CDmsVarMapImpl* clone() const;

    int getDataSize() const override;
    // The whole byte form, as getDataSize counts it.
    template <class W> void writeForm(W& stream) const;

private:
    void readEntries(IZyIStream const& stream, int count);

    Entries mEntries;
    Entry mOutOfRange;

    friend IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarMap& map);
};

namespace DmsStatics
{
CDmsVarMap const& emptyVarMap();
CDmsVarRow const& emptyVarRow();
CDmsVarRow const& nullVarRow();
CDmsVarTable const& emptyVarTable();
CDmsVarTable const& nullVarTable();
} // namespace DmsStatics

inline constexpr TDmsStatic<CDmsVarMap, &DmsStatics::emptyVarMap> EMPTY_VAR_MAP{};
inline constexpr TDmsStatic<CDmsVarRow, &DmsStatics::emptyVarRow> EMPTY_VAR_ROW{};
inline constexpr TDmsStatic<CDmsVarRow, &DmsStatics::nullVarRow> NULL_VAR_ROW{};
inline constexpr TDmsStatic<CDmsVarTable, &DmsStatics::emptyVarTable> EMPTY_VAR_TABLE{};
inline constexpr TDmsStatic<CDmsVarTable, &DmsStatics::nullVarTable> NULL_VAR_TABLE{};

template <class Impl, class Policy> class TDmsRefCountPtrRowProxy : public TDmsRefCountPtrProxyBase<Impl, Policy>
{
    typedef TDmsRefCountPtrProxyBase<Impl, Policy> Base;

public:
    explicit TDmsRefCountPtrRowProxy(Impl*& impl) : Base(impl) {}

    int size() const
    {
        return this->read(int(0), [](Impl const& impl) { return impl.size(); });
    }
    CDmsVarValue get(int index) const
    {
        return this->read(CDmsVarValue(), [&](Impl const& impl) { return impl.get(index); });
    }
    int getDataSize() const
    {
        return this->read(int(-1), [](Impl const& impl) { return impl.getDataSize(); });
    }
    CZyBuffer getBuffer() const
    {
        return this->read(CZyBuffer(), [](Impl const& impl) { return impl.getBuffer(); });
    }

    void push_back(CDmsVarValue const& value)
    {
        this->write([&](Impl& impl) { impl.push_back(value); });
    }
    void clear()
    {
        this->write([](Impl& impl) { impl.clear(); });
    }
};

template <class Impl, class Policy> class TDmsRefCountPtrTableProxy : public TDmsRefCountPtrProxyBase<Impl, Policy>
{
    typedef TDmsRefCountPtrProxyBase<Impl, Policy> Base;

public:
    explicit TDmsRefCountPtrTableProxy(Impl*& impl) : Base(impl) {}

    int size() const
    {
        return this->read(int(0), [](Impl const& impl) { return impl.size(); });
    }
    CDmsVarRow get(int index) const
    {
        return this->reading() != nullptr ? this->reading()->get(index) : CDmsVarRow(EMPTY_VAR_ROW);
    }
    int getDataSize() const
    {
        return this->read(int(-1), [](Impl const& impl) { return impl.getDataSize(); });
    }
    CZyBuffer getBuffer() const
    {
        return this->read(CZyBuffer(), [](Impl const& impl) { return impl.getBuffer(); });
    }
    // A new table sharing the rows; null for an empty handle.
    Impl* clone() const
    {
        return this->read(static_cast<Impl*>(nullptr), [](Impl const& impl) { return impl.clone(); });
    }

    void push_back(CDmsVarRow const& row)
    {
        this->write([&](Impl& impl) { impl.push_back(row); });
    }
    void clear()
    {
        this->write([](Impl& impl) { impl.clear(); });
    }
};

template <class Impl, class Policy> class TDmsRefCountPtrMapProxy : public TDmsRefCountPtrProxyBase<Impl, Policy>
{
    typedef TDmsRefCountPtrProxyBase<Impl, Policy> Base;

public:
    explicit TDmsRefCountPtrMapProxy(Impl*& impl) : Base(impl) {}

    int size() const
    {
        return this->read(int(-1), [](Impl const& impl) { return impl.size(); });
    }
    typename Impl::Entry get(int index) const
    {
        return this->read(typename Impl::Entry(), [&](Impl const& impl) { return impl.get(index); });
    }
    int find(CZyString const& name) const
    {
        return this->read(int(-1), [&](Impl const& impl) { return impl.find(name); });
    }
    CZyBuffer getBuffer() const
    {
        return this->read(CZyBuffer(), [](Impl const& impl) { return impl.getBuffer(); });
    }

    bool insert(CZyString const& name, CDmsVarValue const& value)
    {
        Impl* const impl = this->writing();
        return impl != nullptr && impl->insert(name, value);
    }
};

// Equal when both hold rows of equal values; an empty handle equals nothing.
bool operator==(CDmsVarRow const& a, CDmsVarRow const& b);
inline bool operator!=(CDmsVarRow const& a, CDmsVarRow const& b)
{
    return !(a == b);
}

// An empty handle is written as an empty container.
IZyOStream& operator<<(IZyOStream& stream, CDmsVarRow const& row);
// Count 0 leaves the handle as it was.
IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarRow& row);
IZyOStream& operator<<(IZyOStream& stream, CDmsVarTable const& table);
// Always a new table; rows without values are dropped.
IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarTable& table);
IZyOStream& operator<<(IZyOStream& stream, CDmsVarMap const& map);
// Count 0 leaves the handle as it was; of equal names the first stays.
IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarMap& map);

extern template class TDmsSerializableImpl<CDmsVarRowImpl>;
extern template class TDmsSerializableImpl<CDmsVarTableImpl>;
extern template class TDmsSerializableImpl<CDmsVarMapImpl>;

#endif
