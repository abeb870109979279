/*
 * Keeps the data of SQL requests in implementation classes and gives access to them through
 * reference-counted handles. A call on a handle goes through its proxy to the implementation:
 * getters use read with a fallback for an empty handle, setters use write under the copy-on-write
 * policy. A query list stores query handles, not the query data itself. Both implementations share
 * the serialising base, for which they supply the size and the byte form.
 */
#ifndef SQLSTORE_VALUES_DMSQUERY_HPP
#define SQLSTORE_VALUES_DMSQUERY_HPP

// One SQL request (text, parameter sets, flags, result window, tables to
// announce) and the ordered list of them that one request carries.
#include <sqlstore_values/DmsVarTable.hpp>

namespace Dms
{
// Carried unchanged by the containers; the SQL service reads them.
enum ExecutionFlags : int
{
    // Each value is a single bit, so flags can be or-ed: 0x2 | 0x8 gives 0xA. Such a sum is no
    // enumerator of its own, and the queries store it as a plain int.
    EXEC_COLLECT_OBJECT_IDS = 0x1,
    EXEC_WITH_ROW_COUNT = 0x2,
    EXEC_IGNORE_ERRORS = 0x8,
    EXEC_WITHOUT_SCHEMA = 0x10,
    EXEC_ATTACH_EXISTING = 0x80
};
} // namespace Dms

// The handle typedefs name these classes before they are defined, and the classes in turn use the
// handles in their own signatures.
class CDmsQueryImpl;
class CDmsQueryVectorImpl;
template <class Impl, class Policy> class TDmsRefCountPtrQueryProxy;
template <class Impl, class Policy> class TDmsRefCountPtrQueryVectorProxy;

typedef TDmsRefCountPtr<CDmsQueryImpl, TDmsRefCountPtrQueryProxy<CDmsQueryImpl, TDmsRefCountCOWPolicy<CDmsQueryImpl>>>
    CDmsQuery;
typedef TDmsRefCountPtr<CDmsQueryVectorImpl, TDmsRefCountPtrQueryVectorProxy<
                                                 CDmsQueryVectorImpl, TDmsRefCountCOWPolicy<CDmsQueryVectorImpl>>>
    CDmsQueryVector;

class CDmsQueryImpl : public TDmsSerializableImpl<CDmsQueryImpl>
{
public:
    explicit CDmsQueryImpl(CZyString const& command);
    explicit CDmsQueryImpl(CZyBuffer const& buffer);
    ~CDmsQueryImpl() override;

    // The create functions return a plain pointer that the caller owns: put it into a handle or
    // delete it.
    static CDmsQueryImpl* create(CZyBuffer const& buffer);
    // The table is shared.
    static CDmsQueryImpl* create(CZyString const& command, CDmsVarTable const& parameters, int flags);
    // A parameter table of exactly that row (shared).
    static CDmsQueryImpl* create(CZyString const& command, CDmsVarRow const& parameters, int flags);
    // Deep copy, parameter rows included; an empty handle gives a query
    // without command.
    static CDmsQueryImpl* create(CDmsQuery const& query);

    // The getters returning references refer to the members themselves, valid only while this
    // object lives. The proxy's getters of the same names return copies instead.
    CZyString const& getCommand() const { return mCommand; }
    CZyString const& getAlternativeCommand() const { return mAlternativeCommand; }
    CDmsVarTable const& getParameters() const { return mParameters; }
    TZyVector<CZyString> const& getNotifyTables() const { return mNotifyTables; }
    int getExecutionFlag() const { return mFlags; }
    int getViewStartPosition() const { return mViewStartPosition; }
    int getViewSize() const { return mViewSize; }
    int getViewSelectId() const { return mViewSelectId; }

    void setCommand(CZyString const& command) { mCommand = command; }
    void setAlternativeCommand(CZyString const& command) { mAlternativeCommand = command; }
    // Replaces all flags; to add one, or it with getExecutionFlag first.
    void setExecutionFlag(int flags) { mFlags = flags; }
    // Drops the parameters held so far. Called after addRowParameters it discards the added row,
    // which commandQuery relies on to let a table win.
    void setParameters(CDmsVarTable const& parameters) { mParameters = parameters; }
    void setParameters(CDmsVarRow const& parameters);
    void addRowParameters(CDmsVarRow const& parameters);
    void clearParameters();
    void setViewStartPosition(int position) { mViewStartPosition = position; }
    void setViewSize(int size) { mViewSize = size; }
    void setViewSelectId(int id) { mViewSelectId = id; }
    void setNotifyTables(TZyVector<CZyString> const& tables) { mNotifyTables = tables; }

    // Shares the parameter rows.
    CDmsQueryImpl* clone() const;

    // Must equal the number of bytes writeForm produces. A new field therefore has to be added to
    // the count, the writer and the reader together; the fuzz target aborts when count and output
    // differ.
    int getDataSize() const override;
    // The whole byte form, as getDataSize counts it.
    template <class W> void writeForm(W& stream) const;

private:
    // Private, so code outside copies through clone, which shares the parameter rows, or through
    // create with a query, which copies them too.
    CDmsQueryImpl(CDmsQueryImpl const& other);
    void readFields(IZyIStream const& stream);

    int mFlags;
    CZyString mCommand;
    CZyString mAlternativeCommand;
    CDmsVarTable mParameters;
    TZyVector<CZyString> mNotifyTables;
    int mViewStartPosition;
    int mViewSize;
    int mViewSelectId;

    // Lets the stream reader reach the private members, readFields among them.
    friend IZyIStream const& operator>>(IZyIStream const& stream, CDmsQuery& query);
};

class CDmsQueryVectorImpl : public TDmsSerializableImpl<CDmsQueryVectorImpl>
{
public:
    // With its default argument this is also the default constructor; explicit keeps an int from
    // turning into a query list unnoticed.
    explicit CDmsQueryVectorImpl(int capacity = 0);
    explicit CDmsQueryVectorImpl(CZyBuffer const& buffer);
    ~CDmsQueryVectorImpl() override;

    static CDmsQueryVectorImpl* create(int capacity);
    static CDmsQueryVectorImpl* create(CZyBuffer const& buffer);

    int size() const { return static_cast<int>(mQueries.size()); }
    bool empty() const { return mQueries.empty(); }
    // Outside the vector: a query without command.
    CDmsQuery get(int index) const;
    // Returns a handle by value, so assigning to the result does not replace the query stored in
    // the vector.
    CDmsQuery operator[](int index) const { return get(index); }

    void push_back(CDmsQuery const& query) { mQueries.push_back(query); }
    void erase(int index) { mQueries.erase(index); }
    void clear();
    void ensureCapacity(int capacity);
    // Shares the queries.
    CDmsQueryVectorImpl* clone() const;

    // Bound to writeForm in the same way as in CDmsQueryImpl: both must change together.
    int getDataSize() const override;
    // The whole byte form, as getDataSize counts it.
    template <class W> void writeForm(W& stream) const;

private:
    void readQueries(IZyIStream const& stream, int count);

    // Holds handles, so copying the vector shares the queries, and an element may be an empty
    // handle.
    TZyVector<CDmsQuery> mQueries;

    friend IZyIStream const& operator>>(IZyIStream const& stream, CDmsQueryVector& queries);
};

// The query interface seen through a handle. Its getters also work on an empty handle, each
// returning the fallback written at its call to read.
template <class Impl, class Policy> class TDmsRefCountPtrQueryProxy : public TDmsRefCountPtrProxyBase<Impl, Policy>
{
    typedef TDmsRefCountPtrProxyBase<Impl, Policy> Base;

public:
    // Takes the handle's pointer by reference, so a write can give the handle a different
    // implementation object.
    explicit TDmsRefCountPtrQueryProxy(Impl*& impl) : Base(impl) {}

    CZyString getCommand() const
    {
        return this->read(CZyString(), [](Impl const& impl) { return impl.getCommand(); });
    }
    CZyString getAlternativeCommand() const
    {
        return this->read(CZyString(), [](Impl const& impl) { return impl.getAlternativeCommand(); });
    }
    CDmsVarTable getParameters() const
    {
        // Tests the pointer itself instead of using read. An empty handle gives the shared empty
        // table, not a null table handle.
        return this->reading() != nullptr ? this->reading()->getParameters() : CDmsVarTable(EMPTY_VAR_TABLE);
    }
    TZyVector<CZyString> getNotifyTables() const
    {
        return this->read(TZyVector<CZyString>(), [](Impl const& impl) { return impl.getNotifyTables(); });
    }
    int getExecutionFlag() const
    {
        return this->read(int(0), [](Impl const& impl) { return impl.getExecutionFlag(); });
    }
    int getViewStartPosition() const
    {
        return this->read(int(0), [](Impl const& impl) { return impl.getViewStartPosition(); });
    }
    int getViewSize() const
    {
        // Fallbacks differ by getter: an empty handle gives -1 for view size, select id and data
        // size, but 0 for flags and start position.
        return this->read(int(-1), [](Impl const& impl) { return impl.getViewSize(); });
    }
    int getViewSelectId() const
    {
        return this->read(int(-1), [](Impl const& impl) { return impl.getViewSelectId(); });
    }
    int getDataSize() const
    {
        // The -1 marks an empty handle and is no byte count. The stream operator still writes one
        // byte for such a handle, so do not add this value to a buffer size unchecked.
        return this->read(int(-1), [](Impl const& impl) { return impl.getDataSize(); });
    }
    CZyBuffer getBuffer() const
    {
        return this->read(CZyBuffer(), [](Impl const& impl) { return impl.getBuffer(); });
    }

    // Changes have to go through write, where the policy can separate a shared implementation
    // first. Changing the object obtained for reading would alter the query for every handle
    // sharing it.
    void setCommand(CZyString const& command)
    {
        this->write([&](Impl& impl) { impl.setCommand(command); });
    }
    void setAlternativeCommand(CZyString const& command)
    {
        this->write([&](Impl& impl) { impl.setAlternativeCommand(command); });
    }
    void setExecutionFlag(int flags)
    {
        this->write([&](Impl& impl) { impl.setExecutionFlag(flags); });
    }
    void setParameters(CDmsVarTable const& parameters)
    {
        this->write([&](Impl& impl) { impl.setParameters(parameters); });
    }
    void setParameters(CDmsVarRow const& parameters)
    {
        this->write([&](Impl& impl) { impl.setParameters(parameters); });
    }
    void addRowParameters(CDmsVarRow const& parameters)
    {
        this->write([&](Impl& impl) { impl.addRowParameters(parameters); });
    }
    void setViewStartPosition(int position)
    {
        this->write([&](Impl& impl) { impl.setViewStartPosition(position); });
    }
    void setViewSize(int size)
    {
        this->write([&](Impl& impl) { impl.setViewSize(size); });
    }
    void setViewSelectId(int id)
    {
        this->write([&](Impl& impl) { impl.setViewSelectId(id); });
    }
    void setNotifyTables(TZyVector<CZyString> const& tables)
    {
        this->write([&](Impl& impl) { impl.setNotifyTables(tables); });
    }
};

// Forwards less than the implementation offers: erase, clear and ensureCapacity have no
// counterpart here.
template <class Impl, class Policy>
class TDmsRefCountPtrQueryVectorProxy : public TDmsRefCountPtrProxyBase<Impl, Policy>
{
    typedef TDmsRefCountPtrProxyBase<Impl, Policy> Base;

public:
    explicit TDmsRefCountPtrQueryVectorProxy(Impl*& impl) : Base(impl) {}

    int size() const
    {
        return this->read(int(0), [](Impl const& impl) { return impl.size(); });
    }
    CDmsQuery get(int index) const
    {
        // An empty list handle gives an empty query handle, whereas an index outside an existing
        // list gives a query without command. Callers testing isNull see a difference between the
        // two.
        return this->read(CDmsQuery(), [&](Impl const& impl) { return impl.get(index); });
    }
    CZyBuffer getBuffer() const
    {
        return this->read(CZyBuffer(), [](Impl const& impl) { return impl.getBuffer(); });
    }

    void push_back(CDmsQuery const& query)
    {
        this->write([&](Impl& impl) { impl.push_back(query); });
    }
};

// An empty handle is the single byte 01.
IZyOStream& operator<<(IZyOStream& stream, CDmsQuery const& query);
// The absent flag leaves the handle as it was; parameter rows without values
// are dropped.
IZyIStream const& operator>>(IZyIStream const& stream, CDmsQuery& query);
// The matching reader does not touch its target on count 0, so read into a fresh handle; otherwise
// queries already held there would look like the ones received.
IZyOStream& operator<<(IZyOStream& stream, CDmsQueryVector const& queries);
// Count 0 leaves the handle as it was; empty queries stay as empty handles.
IZyIStream const& operator>>(IZyIStream const& stream, CDmsQueryVector& queries);

// Stops each including source from instantiating the base for itself. One source file has to hold
// the matching explicit instantiation, or linking fails.
extern template class TDmsSerializableImpl<CDmsQueryImpl>;
extern template class TDmsSerializableImpl<CDmsQueryVectorImpl>;

#endif
