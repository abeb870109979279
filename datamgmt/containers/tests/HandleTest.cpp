// Copy-on-write handles, the readers' differences and filling a result set
// from a database result.
#include "DmsTestSupport.hpp"

#include <sqlstore_values/DmsQuery.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace
{
CDmsVarRow rowOf(std::initializer_list<int> values)
{
    CDmsVarRow row(CDmsVarRowImpl::create(static_cast<int>(values.size())));
    for (int v : values)
    {
        row->push_back(CDmsVarValue(v));
    }
    return row;
}

// Counts the deletions of its instances.
std::atomic<int> sDeleted{0};
class CCountedRow : public CDmsVarRowImpl
{
public:
    ~CCountedRow() override { ++sDeleted; }
};
typedef TDmsRefCountPtr<CCountedRow, TDmsRefCountPtrRowProxy<CCountedRow, TDmsRefCountCOWPolicy<CCountedRow>>>
    tCountedRow;
} // namespace

TEST(DmsHandles, CopyOnWrite)
{
    CDmsVarRow a = rowOf({1, 2});
    CDmsVarRowImpl const* const original = a.get();
    CDmsVarRow b = a;
    EXPECT_EQ(original->getReferenceCount(), 2u);
    b->push_back(CDmsVarValue(3));
    EXPECT_EQ(a->size(), 2);
    EXPECT_EQ(b->size(), 3);
    EXPECT_NE(b.get(), original);
    EXPECT_EQ(original->getReferenceCount(), 1u);

    // The sole holder writes in place.
    a->push_back(CDmsVarValue(4));
    EXPECT_EQ(a.get(), original);

    // Assigning the held pointer changes nothing.
    a = const_cast<CDmsVarRowImpl*>(original);
    EXPECT_EQ(original->getReferenceCount(), 1u);

    // The shared empty row is never changed through a copy.
    CDmsVarRow e = EMPTY_VAR_ROW;
    e->push_back(CDmsVarValue(1));
    EXPECT_EQ(e->size(), 1);
    EXPECT_EQ(EMPTY_VAR_ROW->size(), 0);

    // Writes through an empty handle change nothing; reads give defaults.
    CDmsVarRow none;
    none->push_back(CDmsVarValue(1));
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(none->size(), 0);
    EXPECT_EQ(none->getDataSize(), -1);
    EXPECT_EQ(none->get(0).getType(), CDmsVarValue::TYPE_NONE);
    CDmsVarMap noMap;
    EXPECT_FALSE(noMap->insert(CZyString("a"), CDmsVarValue(1)));
    EXPECT_EQ(noMap->size(), -1);
    EXPECT_EQ(noMap->find(CZyString("a")), -1);
    CDmsVarTable noTable;
    EXPECT_EQ(noTable->get(0)->size(), 0);
    EXPECT_EQ(noTable->clone(), nullptr);
    CDmsQuery noQuery;
    noQuery->setCommand(CZyString("x"));
    EXPECT_TRUE(noQuery->getCommand() == CZyString());
    EXPECT_EQ(noQuery->getParameters()->size(), 0);
    CDmsRecordset noSet;
    EXPECT_EQ(noSet->size(), -1);
    EXPECT_EQ(noSet->getTable()->size(), 0);
    CDmsQueryVector noVector;
    EXPECT_TRUE(noVector->get(0).isNull());
    EXPECT_EQ(noVector->getBuffer().getSize(), 0u);
}

TEST(DmsHandles, TableAndQueryClonesShareRowsUntilWritten)
{
    CDmsVarTable t(CDmsVarTableImpl::create(2));
    t->push_back(rowOf({1}));
    CDmsVarTable c(t->clone());
    EXPECT_EQ(c->get(0).get(), t->get(0).get());
    CDmsVarRow inClone = c->get(0);
    inClone->push_back(CDmsVarValue(2));
    EXPECT_EQ(t->get(0)->size(), 1);
    EXPECT_EQ(t.get()->find(rowOf({1})), 0);
    EXPECT_EQ(t.get()->find(rowOf({2})), -1);

    CDmsQuery q(CDmsQueryImpl::create(CZyString("select"), rowOf({5}), 16));
    q->setExecutionFlag(8);
    EXPECT_EQ(q->getExecutionFlag(), 8);
    EXPECT_EQ(q->getParameters()->size(), 1);
    CDmsQuery copy(q.get()->clone());
    copy->addRowParameters(rowOf({6}));
    EXPECT_EQ(q->getParameters()->size(), 1);
    EXPECT_EQ(copy->getParameters()->size(), 2);
    copy->addRowParameters(rowOf({7}));
    copy->setParameters(rowOf({8}));
    EXPECT_EQ(copy->getParameters()->size(), 1);
    EXPECT_EQ(copy->getParameters()->get(0)->get(0).getInt32(), 8);

    // A deep copy shares nothing.
    CDmsQuery deep(CDmsQueryImpl::create(q));
    EXPECT_NE(deep->getParameters()->get(0).get(), q->getParameters()->get(0).get());
}

TEST(DmsHandles, ConcurrentCopiesCountRightAndDeleteOnce)
{
    sDeleted = 0;
    {
        tCountedRow shared(new CCountedRow());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
        {
            threads.emplace_back(
                [&shared]()
                {
                    for (int i = 0; i < 20000; ++i)
                    {
                        tCountedRow copy(shared);
                        tCountedRow second;
                        second = copy;
                    }
                });
        }
        for (std::thread& t : threads)
        {
            t.join();
        }
        EXPECT_EQ(shared.get()->getReferenceCount(), 1u);
        EXPECT_EQ(sDeleted.load(), 0);
    }
    EXPECT_EQ(sDeleted.load(), 1);
}

TEST(DmsHandles, ReadersTreatEmptyRowsAndZeroCountsApart)
{
    // A table of three rows whose middle one has no values.
    tBytes const table = {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                          0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
    {
        CZyByteStream in(bufferOf(table));
        CDmsVarTable read;
        in >> read;
        ASSERT_EQ(read->size(), 2);
        EXPECT_EQ(read->get(1)->get(0).getInt32(), 3);
    }
    {
        CDmsVarTable read(CDmsVarTableImpl::create(bufferOf(table)));
        ASSERT_EQ(read->size(), 3);
        EXPECT_TRUE(read->get(1).isNull());
        EXPECT_TRUE(read.get()->isValid());
    }

    tBytes const zero = {0, 0, 0, 0};
    CDmsVarRow row = rowOf({1});
    CZyByteStream rowIn(bufferOf(zero));
    rowIn >> row;
    EXPECT_EQ(row->size(), 1);
    CDmsVarMap map(CDmsVarMapImpl::create(1));
    map->insert(CZyString("k"), CDmsVarValue(1));
    CZyByteStream mapIn(bufferOf(zero));
    mapIn >> map;
    EXPECT_EQ(map->size(), 1);
    CDmsVarTable filled(CDmsVarTableImpl::create(1));
    filled->push_back(rowOf({1}));
    CZyByteStream tableIn(bufferOf(zero));
    tableIn >> filled;
    EXPECT_EQ(filled->size(), 0);

    // A query's parameter row without values is lost on reading.
    CDmsQuery q(new CDmsQueryImpl(CZyString("s")));
    q->addRowParameters(CDmsVarRow(CDmsVarRowImpl::create(0)));
    q->addRowParameters(rowOf({4}));
    CDmsQuery back(CDmsQueryImpl::create(q->getBuffer()));
    ASSERT_EQ(back->getParameters()->size(), 1);
    EXPECT_EQ(back->getParameters()->get(0)->get(0).getInt32(), 4);

    // A repeated name keeps the first value.
    tBytes const twice = {2, 0, 0, 0, 1, 0, 0, 0, 'n', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'n', 1, 0, 0, 0, 2, 0, 0, 0};
    CDmsVarMap m(CDmsVarMapImpl::create(bufferOf(twice)));
    CDmsVarValue v;
    ASSERT_TRUE(m.get()->getValue(CZyString("n"), v));
    EXPECT_EQ(v.getInt32(), 1);
    EXPECT_EQ(m->size(), 1);
}

// A row read from a buffer keeps its blobs in its own block: values taken
// out of it, copied from it or moved when it grows keep their bytes after
// the row is gone (the sanitizer build sees any access to freed room).
TEST(DmsHandles, BlobsOfRowsReadFromBuffersOutliveTheRows)
{
    tBytes const rowForm = {0x03, 0, 0, 0,                            // three values
                            0x08, 0, 0, 0, 0x02, 0, 0, 0, 0xAA, 0xBB, // blob AA BB
                            0x01, 0, 0, 0, 0x07, 0, 0, 0,             // int32 7
                            0x08, 0, 0, 0, 0x01, 0, 0, 0, 0xCC};      // blob CC
    auto bytesOfBlob = [](CDmsVarValue const& v)
    {
        CBlob const* const b = v.getBlob();
        return b == nullptr ? tBytes() : tBytes(b->getData(), b->getData() + b->getLength());
    };
    CDmsVarValue moved;
    CDmsVarValue copied;
    CDmsVarValue grown;
    CDmsVarRow cloned;
    {
        CDmsVarRow row(CDmsVarRowImpl::create(bufferOf(rowForm)));
        ASSERT_TRUE(row.get()->isValid());
        EXPECT_EQ(bytesOf(row->getBuffer()), rowForm);
        CDmsVarRowImpl* const impl = const_cast<CDmsVarRowImpl*>(row.get());
        cloned = impl->clone();
        copied = impl->get(0);
        moved = static_cast<CDmsVarValue&&>(impl->get(2));
        EXPECT_EQ(impl->get(2).getType(), CDmsVarValue::TYPE_NONE);
        impl->get(2) = impl->get(0);
        // Growing past the room read moves every value to an array of its own.
        for (int i = 0; i < 6; ++i)
        {
            impl->push_back(impl->get(0));
        }
        grown = impl->get(0);
        impl->get(0) = CDmsVarValue(1);
        EXPECT_EQ(bytesOfBlob(impl->get(8)), (tBytes{0xAA, 0xBB}));
    }
    EXPECT_EQ(bytesOfBlob(moved), tBytes{0xCC});
    EXPECT_EQ(bytesOfBlob(copied), (tBytes{0xAA, 0xBB}));
    EXPECT_EQ(bytesOfBlob(grown), (tBytes{0xAA, 0xBB}));
    EXPECT_EQ(bytesOf(cloned->getBuffer()), rowForm);

    // The same through a table read from a buffer.
    tBytes tableForm = {0x02, 0, 0, 0};
    tableForm.insert(tableForm.end(), rowForm.begin(), rowForm.end());
    tableForm.insert(tableForm.end(), rowForm.begin(), rowForm.end());
    CDmsVarTable table(CDmsVarTableImpl::create(bufferOf(tableForm)));
    ASSERT_TRUE(table.get()->isValid());
    EXPECT_EQ(bytesOf(table->getBuffer()), tableForm);
    CDmsVarRow second = table->get(1);
    CDmsVarValue last = second->get(2);
    table.reset();
    std::swap(const_cast<CDmsVarRowImpl*>(second.get())->get(0), last);
    second.reset();
    EXPECT_EQ(bytesOfBlob(last), (tBytes{0xAA, 0xBB}));
}

// The rows of one read or fill share their blocks: any row kept alone
// keeps its values after its table and the other rows are gone, also when
// the rows go away on other threads (the sanitizer build sees any access
// to freed room or a block freed twice).
TEST(DmsHandles, RowsOfOneReadOrFillLiveOnAlone)
{
    int const rows = 600;
    tBytes form = {0, 0, 0, 0};
    CTestSqlRecordset* const source = new CTestSqlRecordset();
    TZyRefCountPointer<IDmsSqlRecordsetImpl> holder(source);
    source->addColumn(1, "n");
    source->addColumn(3, "t");
    for (int i = 0; i < rows; ++i)
    {
        // Every hundredth row is too wide to share a block with others.
        int const width = i % 100 == 7 ? 80 : 2;
        CDmsVarRow row(CDmsVarRowImpl::create(width));
        for (int c = 0; c < width; ++c)
        {
            row->push_back(c % 2 == 0 ? CDmsVarValue(i) : CDmsVarValue(CZyString(std::to_string(i).c_str())));
        }
        tBytes const r = bytesOf(row->getBuffer());
        form.insert(form.end(), r.begin(), r.end());
        source->rows.push_back({CDmsVarValue(i), CDmsVarValue(CZyString(std::to_string(i).c_str()))});
    }
    std::memcpy(form.data(), &rows, 4u);

    CDmsRecordset filled(new CDmsRecordsetImpl());
    ASSERT_TRUE(const_cast<CDmsRecordsetImpl*>(filled.get())->set(holder, true, EMPTY_TYPES, -1, -1));
    std::vector<CDmsVarTable> tables = {CDmsVarTable(CDmsVarTableImpl::create(bufferOf(form))), filled->getTable()};
    CDmsVarTable streamed;
    CZyByteStream stream(bufferOf(form));
    stream >> streamed;
    tables.push_back(streamed);
    filled.reset();
    streamed.reset();

    std::vector<CDmsVarRow> kept;
    for (CDmsVarTable const& t : tables)
    {
        ASSERT_EQ(t->size(), rows);
        for (int i = 0; i < rows; i += 37)
        {
            kept.push_back(t->get(i));
        }
    }
    tables.clear();
    std::size_t const perTable = kept.size() / 3u;
    for (std::size_t k = 0; k < kept.size(); ++k)
    {
        int const i = static_cast<int>(k % perTable) * 37;
        EXPECT_EQ(kept[k]->get(0).getInt32(), i);
        EXPECT_STREQ(kept[k]->get(1).getString().getBuffer(), std::to_string(i).c_str());
    }
    // Half of the rows go on their own threads, the rest here.
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < kept.size(); k += 2)
    {
        threads.emplace_back([row = std::move(kept[k])]() mutable { row.reset(); });
    }
    kept.clear();
    for (std::thread& t : threads)
    {
        t.join();
    }
}

// The blocks of rows that are all gone serve later reads, on any thread;
// a block that still holds a row is never handed out again.
TEST(DmsHandles, FreedRowBlocksServeLaterReadsOnly)
{
    CDmsVarTable source(CDmsVarTableImpl::create(0));
    for (int i = 0; i < 500; ++i)
    {
        CDmsVarRow row(CDmsVarRowImpl::create(2));
        row->push_back(CDmsVarValue(i));
        row->push_back(CDmsVarValue(CZyString(("text " + std::to_string(i)).c_str())));
        source->push_back(row);
    }
    CZyBuffer const form = source->getBuffer();
    auto readAndCheck = [&form](int round)
    {
        CDmsVarTable t(CDmsVarTableImpl::create(form));
        EXPECT_EQ(t->size(), 500) << round;
        for (int i = 0; i < t->size(); i += 7)
        {
            EXPECT_EQ(t->get(i)->get(0).getInt32(), i) << round;
            EXPECT_STREQ(t->get(i)->get(1).getString().getBuffer(), ("text " + std::to_string(i)).c_str()) << round;
        }
        return t;
    };
    std::vector<CDmsVarRow> kept;
    {
        CDmsVarTable first = readAndCheck(0);
        for (int i = 0; i < 500; i += 97)
        {
            kept.push_back(first->get(i));
        }
    }
    for (int round = 1; round <= 20; ++round)
    {
        CDmsVarTable t = readAndCheck(round);
        if (round % 2 == 0)
        {
            std::thread([table = std::move(t)]() mutable { table.reset(); }).join();
        }
    }
    for (std::size_t k = 0; k < kept.size(); ++k)
    {
        int const i = static_cast<int>(k) * 97;
        EXPECT_EQ(kept[k]->get(0).getInt32(), i);
        EXPECT_STREQ(kept[k]->get(1).getString().getBuffer(), ("text " + std::to_string(i)).c_str());
    }
}

// A result of more slabs than are kept: the rest go back to the heap, and
// reads after it (from kept and from new slabs) are whole.
TEST(DmsHandles, ResultsBeyondTheKeptSlabsReadWhole)
{
    int const rows = 60000;
    CDmsVarTable source(CDmsVarTableImpl::create(0));
    for (int i = 0; i < rows; ++i)
    {
        CDmsVarRow row(CDmsVarRowImpl::create(1));
        row->push_back(CDmsVarValue(i * 3));
        source->push_back(row);
    }
    CZyBuffer const form = source->getBuffer();
    CDmsVarTable held(CDmsVarTableImpl::create(form));
    for (int round = 0; round < 3; ++round)
    {
        CDmsVarTable const next(CDmsVarTableImpl::create(form));
        ASSERT_EQ(next->size(), rows);
        for (int i = 0; i < rows; i += 611)
        {
            EXPECT_EQ(next->get(i)->get(0).getInt32(), i * 3) << round;
            EXPECT_EQ(held->get(i)->get(0).getInt32(), i * 3) << round;
        }
        if (round == 0)
        {
            std::thread([table = std::move(held)]() mutable { table.reset(); }).join();
            held = CDmsVarTable(CDmsVarTableImpl::create(form));
        }
    }
}

TEST(DmsHandles, MapOperations)
{
    CDmsVarMap m(CDmsVarMapImpl::create(2));
    EXPECT_TRUE(m->insert(CZyString("x"), CDmsVarValue(1)));
    EXPECT_FALSE(m->insert(CZyString("x"), CDmsVarValue(2)));
    CDmsVarMapImpl* const impl = const_cast<CDmsVarMapImpl*>(m.get());
    CDmsVarValue v;
    impl->getValue(CZyString("x"), v);
    EXPECT_EQ(v.getInt32(), 1);
    impl->setValue(CZyString("x"), CDmsVarValue(3));
    impl->getValue(CZyString("x"), v);
    EXPECT_EQ(v.getInt32(), 3);
    EXPECT_TRUE(m->get(5).first == CZyString());
    EXPECT_FALSE(impl->remove(CZyString("y")));
    EXPECT_TRUE(impl->remove(CZyString("x")));
    EXPECT_EQ(m->size(), 0);
}

TEST(DmsRecordsetFill, ConvertsByTheColumnTypeMap)
{
    CTestSqlRecordset* const source = new CTestSqlRecordset();
    TZyRefCountPointer<IDmsSqlRecordsetImpl> holder(source);
    source->addColumn(1, "n");
    source->addColumn(3, "t");
    source->addColumn(1, "maybe");
    source->rows.push_back({CDmsVarValue(42), CDmsVarValue(CZyString("9")), CDmsVarValue::makeNull()});
    source->rows.push_back({CDmsVarValue(-1), CDmsVarValue(CZyString("x")), CDmsVarValue(7)});

    tDmsTypeMap types;
    types.insert(0, CDmsVarValue::TYPE_STRING);
    types.insert(1, CDmsVarValue::TYPE_BLOB);
    types.insert(2, CDmsVarValue::TYPE_BOOL);
    CDmsRecordset r(new CDmsRecordsetImpl());
    CDmsRecordsetImpl* const impl = const_cast<CDmsRecordsetImpl*>(r.get());
    ASSERT_TRUE(impl->set(holder, true, types, -1, -1));
    ASSERT_EQ(r->size(), 2);
    EXPECT_EQ(impl->getValue(0, 0).getType(), CDmsVarValue::TYPE_STRING);
    EXPECT_STREQ(impl->getValue(0, 0).getString().getBuffer(), "42");
    EXPECT_STREQ(impl->getValue(1, 0).getString().getBuffer(), "-1");
    EXPECT_EQ(impl->getValue(0, 1).getType(), CDmsVarValue::TYPE_NULL);
    // NULL stays NULL whatever was asked.
    EXPECT_EQ(impl->getValue(0, 2).getType(), CDmsVarValue::TYPE_NULL);
    EXPECT_EQ(impl->getValue(1, 2).getType(), CDmsVarValue::TYPE_BOOL);
    EXPECT_TRUE(impl->getValue(1, 2).getBool());
    EXPECT_EQ(impl->getValue(5, 0).getType(), CDmsVarValue::TYPE_NONE);
    EXPECT_EQ(impl->getSchema()->getColumnCount(), 3);
    EXPECT_EQ(impl->getSchema()->getColumnType(3), 5);
    EXPECT_TRUE(impl->isNull(3));
    EXPECT_EQ(impl->getSchema()->getColumnIndex(CZyString("n")), -1);

    // Every requested type, one after the other.
    struct SConv
    {
        CDmsVarValue::TypeInfo wanted;
        int type;
        char const* text;
    };
    SConv const conversions[] = {
        {CDmsVarValue::TYPE_INT32, 1, "-1"},
        {CDmsVarValue::TYPE_UINT32, 2, "4294967295"},
        {CDmsVarValue::TYPE_INT64, 3, "-1"},
        {CDmsVarValue::TYPE_UINT64, 4, "-1"},
        {CDmsVarValue::TYPE_DOUBLE, 5, "-1"},
        {CDmsVarValue::TYPE_NULL, 9, ""},
        {static_cast<CDmsVarValue::TypeInfo>(77), 9, ""},
    };
    for (SConv const& c : conversions)
    {
        tDmsTypeMap one;
        one.insert(0, c.wanted);
        ASSERT_TRUE(impl->set(holder, false, one, -1, -1));
        CDmsVarValue const cell = impl->getValue(1, 0);
        EXPECT_EQ(cell.getType(), c.type) << c.wanted;
        EXPECT_STREQ(cell.getString().getBuffer(), c.text) << c.wanted;
    }
}

TEST(DmsRecordsetFill, SchemaFlagAndRanges)
{
    CTestSqlRecordset* const source = new CTestSqlRecordset();
    TZyRefCountPointer<IDmsSqlRecordsetImpl> holder(source);
    source->addColumn(1, "a");
    source->addColumn(2, "b");
    source->addColumn(3, "c");
    source->rows.push_back({CDmsVarValue(1), CDmsVarValue(2.0), CDmsVarValue(CZyString("c"))});
    source->rows.push_back({CDmsVarValue(2), CDmsVarValue(3.0), CDmsVarValue(CZyString("d"))});

    // Without the schema a new result set has no columns: empty rows.
    CDmsRecordset bare(new CDmsRecordsetImpl());
    CDmsRecordsetImpl* const impl = const_cast<CDmsRecordsetImpl*>(bare.get());
    ASSERT_TRUE(impl->set(holder, false, EMPTY_TYPES, -1, -1));
    ASSERT_EQ(bare->size(), 2);
    EXPECT_EQ(bare->getRow(0)->size(), 0);

    EXPECT_FALSE(impl->set(holder, true, EMPTY_TYPES, 2, 1));
    EXPECT_EQ(bare->size(), 0);

    CDmsRecordset all(CDmsRecordsetImpl::create(holder, -1, -1));
    EXPECT_EQ(all.get()->getSchema()->getColumnCount(), 3);
    EXPECT_EQ(all->getRow(1)->size(), 3);
    EXPECT_EQ(all->getRow(1)->get(1).getType(), CDmsVarValue::TYPE_DOUBLE);

    // A reset that fails gives no rows but success.
    source->resetWorks = false;
    EXPECT_TRUE(const_cast<CDmsRecordsetImpl*>(all.get())->set(holder, false, EMPTY_TYPES, -1, -1));
    EXPECT_EQ(all->size(), 0);

    // Clearing through a copy leaves the original.
    CDmsRecordset filled(CDmsRecordsetImpl::create(holder, -1, -1));
    source->resetWorks = true;
    CDmsRecordset again(CDmsRecordsetImpl::create(holder, -1, -1));
    CDmsRecordset copy = again;
    copy->clear();
    EXPECT_EQ(again->size(), 2);
    EXPECT_EQ(copy->size(), 0);
}
