// Every byte form against fixed vectors: written, read back, and the size
// each object names equal to the bytes it writes.
#include "DmsTestSupport.hpp"

#include <sqlstore_values/DmsQuery.hpp>
#include <sqlstore_values/DmsResult.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
// One object and its exact byte form. The two functions are independent: write builds the object
// from scratch, and readBack starts from the expected bytes, so a fault in one direction does not
// hide the other.
struct SFormCase
{
    std::string name;
    tBytes expected;
    // Writes the object; returns its getDataSize, or -1 where it has none.
    std::function<int(CZyByteStream&)> write;
    // Reads the expected bytes and writes what was read.
    std::function<tBytes(CZyBuffer const&)> readBack;
};

CDmsVarRow rowOf(CDmsVarValue const& v)
{
    // The argument of create only makes room and adds no values: after one push_back the row's
    // form counts one value, as the "row int32 7" case shows.
    CDmsVarRow row(CDmsVarRowImpl::create(1));
    row->push_back(v);
    return row;
}

CDmsQuery queryX()
{
    return CDmsQuery(new CDmsQueryImpl(CZyString("X")));
}

CDmsRecordset oneRowRecordset()
{
    // The raw pointer is kept because the columns and rows are filled in through the test class,
    // while holder owns the object through its reference count. The source is complete before the
    // record set is created from it.
    CTestSqlRecordset* const source = new CTestSqlRecordset();
    TZyRefCountPointer<IDmsSqlRecordsetImpl> holder(source);
    source->addColumn(1, "id");
    source->rows.push_back({CDmsVarValue(3)});
    return CDmsRecordset(CDmsRecordsetImpl::create(holder, -1, -1));
}

// Takes the implementation object rather than its handle, so the bytes come from
// serializeToByteStream and not from the handle's stream operator.
template <class Impl> tBytes serialized(Impl const* impl)
{
    CZyByteStream s;
    EXPECT_TRUE(impl->serializeToByteStream(s));
    return bytesOf(s);
}

// Value read from a buffer through its stream reader.
tBytes valueBack(CZyBuffer const& b)
{
    CZyByteStream in(b);
    // Starts as int32 7, a value that none of the value cases expects. A read that left the target
    // unchanged would therefore write the wrong bytes and be noticed.
    CDmsVarValue v(7);
    in >> v;
    EXPECT_FALSE(in.isReadFailed());
    return streamed(v);
}

// Form of the query made by queryX, shared by the single query case and the query vector case. Its
// command text appears as the length 1 followed by 0x58, the letter X.
tBytes const sQueryX = {0x00, 0, 0, 0, 0, 1,    0,    0,    0,    0x58, 0,    0,    0,    0, 0, 0, 0,
                        0,    0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};

// The first argument is taken by value, so it serves as the result being built and the caller's
// vector stays as it was.
tBytes concat(tBytes a, tBytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Numbers in the expected bytes have their lowest byte first, and texts and blobs carry a
// four-byte length with no terminator. When an object's form is to change, the vector here has to
// change with it.
std::vector<SFormCase> formCases()
{
    std::vector<SFormCase> cases;
    // Builds a case for a single value. The write function captures v by copy because it runs
    // after valueCase has returned, when the parameter is gone.
    auto valueCase = [&cases](std::string name, CDmsVarValue v, tBytes bytes)
    {
        cases.push_back({name, bytes,
                         [v](CZyByteStream& s)
                         {
                             EXPECT_TRUE(v.serializeToByteStream(s));
                             return v.getDataSize();
                         },
                         valueBack});
    };
    // None and null carry no payload, so their form is the four-byte code alone.
    valueCase("value none", CDmsVarValue(), {0, 0, 0, 0});
    valueCase("value null", CDmsVarValue::makeNull(), {9, 0, 0, 0});
    valueCase("int32 -1", CDmsVarValue(-1), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    // Code 7, length 3, then the three letters: 11 bytes in all.
    valueCase("string abc", CDmsVarValue(CZyString("abc")), {7, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0x63});
    std::uint8_t const five[] = {1, 2, 3, 4, 5};
    valueCase("blob of 5", CDmsVarValue(CBlob(five, 5u)), {8, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5});
    // 2.5 is 0x4004000000000000 as an IEEE double, so with the low byte first 0x04 and 0x40 come
    // last.
    valueCase("double 2.5", CDmsVarValue(2.5), {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x40});
    // An int64 of -1 has the same eight payload bytes, so only the code 4 in front marks this one
    // as unsigned.
    valueCase("uint64 max", CDmsVarValue(18446744073709551615ULL),
              {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

    // One value, then its form: code 1 for int32 and the number 7. The table case reuses these 12
    // bytes as its first row.
    tBytes const row7 = {1, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0};
    cases.push_back({"row int32 7", row7,
                     [](CZyByteStream& s)
                     {
                         CDmsVarRow r = rowOf(CDmsVarValue(7));
                         EXPECT_TRUE(r.get()->serializeToByteStream(s));
                         return r->getDataSize();
                     },
                     [](CZyBuffer const& b)
                     {
                         CDmsVarRow r(CDmsVarRowImpl::create(b));
                         EXPECT_TRUE(r.get()->isValid());
                         return serialized(r.get());
                     }});
    // A table is its row count followed by the complete row forms, each with its own value count:
    // 4 + 12 + 12 = 28 bytes.
    tBytes const twoRows = concat(concat({2, 0, 0, 0}, row7), {1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0});
    cases.push_back({"table of two rows", twoRows,
                     [](CZyByteStream& s)
                     {
                         CDmsVarTable t(CDmsVarTableImpl::create(2));
                         t->push_back(rowOf(CDmsVarValue(7)));
                         t->push_back(rowOf(CDmsVarValue(8)));
                         EXPECT_TRUE(t.get()->serializeToByteStream(s));
                         return t->getDataSize();
                     },
                     [](CZyBuffer const& b)
                     {
                         CDmsVarTable t(CDmsVarTableImpl::create(b));
                         EXPECT_EQ(t->size(), 2);
                         return serialized(t.get());
                     }});
    cases.push_back({"map a=1",
                     {1, 0, 0, 0, 1, 0, 0, 0, 0x61, 1, 0, 0, 0, 1, 0, 0, 0},
                     [](CZyByteStream& s)
                     {
                         CDmsVarMap m(CDmsVarMapImpl::create(1));
                         m->insert(CZyString("a"), CDmsVarValue(1));
                         EXPECT_TRUE(m.get()->serializeToByteStream(s));
                         return m.get()->getDataSize();
                     },
                     [](CZyBuffer const& b)
                     {
                         CDmsVarMap m(CDmsVarMapImpl::create(b));
                         EXPECT_EQ(m->find(CZyString("a")), 0);
                         return serialized(m.get());
                     }});
    cases.push_back({"query X", sQueryX,
                     [](CZyByteStream& s)
                     {
                         CDmsQuery q = queryX();
                         EXPECT_TRUE(q.get()->serializeToByteStream(s));
                         return q->getDataSize();
                     },
                     [](CZyBuffer const& b)
                     {
                         CDmsQuery q(CDmsQueryImpl::create(b));
                         EXPECT_TRUE(q->getCommand() == CZyString("X"));
                         // queryX sets no view size, so this checks that the unset value -1
                         // survives the trip.
                         EXPECT_EQ(q->getViewSize(), -1);
                         return serialized(q.get());
                     }});
    cases.push_back({"empty query handle",
                     {1},
                     [](CZyByteStream& s)
                     {
                         s << CDmsQuery();
                         return -1;
                     },
                     [](CZyBuffer const& b)
                     {
                         CZyByteStream in(b);
                         // Holds a query before the read, to show that reading an empty handle
                         // leaves the target's query in place.
                         CDmsQuery q = queryX();
                         in >> q;
                         EXPECT_TRUE(q->getCommand() == CZyString("X"));
                         // The handle is not empty after the read, so writing it again would give
                         // the full query form; the expected byte is returned directly instead.
                         return tBytes{1};
                     }});
    // The empty handle takes one byte but still counts as an element, so the count is 2 and the
    // real query stays at index 1.
    cases.push_back({"query vector with an empty handle", concat({2, 0, 0, 0, 1}, sQueryX),
                     [](CZyByteStream& s)
                     {
                         CDmsQueryVector v(CDmsQueryVectorImpl::create(2));
                         v->push_back(CDmsQuery());
                         v->push_back(queryX());
                         EXPECT_TRUE(v.get()->serializeToByteStream(s));
                         return v.get()->getDataSize();
                     },
                     [](CZyBuffer const& b)
                     {
                         CDmsQueryVector v(CDmsQueryVectorImpl::create(b));
                         EXPECT_EQ(v->size(), 2);
                         EXPECT_TRUE(v->get(0).isNull());
                         return serialized(v.get());
                     }});
    cases.push_back({"empty result set",
                     {0, 0, 0, 0, 0, 0, 0, 0, 0},
                     [](CZyByteStream& s)
                     {
                         CDmsRecordset r(new CDmsRecordsetImpl());
                         EXPECT_TRUE(r.get()->serializeToByteStream(s));
                         return r.get()->getDataSize();
                     },
                     [](CZyBuffer const& b)
                     {
                         CDmsRecordset r(CDmsRecordsetImpl::create(b));
                         EXPECT_EQ(r->size(), 0);
                         return serialized(r.get());
                     }});
    cases.push_back(
        {"one-row result set",
         {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x69, 0x64},
         [](CZyByteStream& s)
         {
             CDmsRecordset r = oneRowRecordset();
             EXPECT_TRUE(r.get()->serializeToByteStream(s));
             return r.get()->getDataSize();
         },
         [](CZyBuffer const& b)
         {
             CDmsRecordset r(CDmsRecordsetImpl::create(b));
             EXPECT_EQ(r.get()->getValue(0, 0).getInt32(), 3);
             EXPECT_TRUE(r.get()->getSchema()->getColumnName(0) == CZyString("id"));
             return serialized(r.get());
         }});
    cases.push_back({"empty result set handle",
                     {1},
                     [](CZyByteStream& s)
                     {
                         s << CDmsRecordset();
                         return -1;
                     },
                     [](CZyBuffer const& b)
                     {
                         CZyByteStream in(b);
                         // This handle starts empty, unlike the query handle case, so it can be
                         // streamed again and must give the byte 1.
                         CDmsRecordset r;
                         in >> r;
                         EXPECT_TRUE(r.isNull());
                         return streamed(r);
                     }});
    cases.push_back({"result 72 abc",
                     {0x48, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0x63},
                     [](CZyByteStream& s)
                     {
                         s << CDmsResult(Dms::OTHER_TRANSACTION_RUNNING, CZyString("abc"));
                         return -1;
                     },
                     [](CZyBuffer const& b)
                     {
                         CZyByteStream in(b);
                         CDmsResult r;
                         in >> r;
                         EXPECT_EQ(r.getCode(), 72);
                         return streamed(r);
                     }});
    cases.push_back({"type map (0,7),(2,1)",
                     {0, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0},
                     [](CZyByteStream& s)
                     {
                         tDmsTypeMap types;
                         // Inserted with the higher column first, while the expected bytes have
                         // column 0 first: the written order is by column and not by insertion.
                         types.insert(2, CDmsVarValue::TYPE_INT32);
                         types.insert(0, CDmsVarValue::TYPE_STRING);
                         tBytes const b = bytesOf(CDmsConverter::convertTypeMapToBuffer(types));
                         // The converter returns a finished buffer, so its bytes are copied into
                         // the stream to fit the common write signature.
                         s.write(b.data(), static_cast<unsigned int>(b.size()));
                         return -1;
                     },
                     [](CZyBuffer const& b)
                     {
                         tDmsTypeMap types;
                         EXPECT_TRUE(CDmsConverter::convertBufferToTypeMap(b, types));
                         EXPECT_EQ(types.size(), 2u);
                         return bytesOf(CDmsConverter::convertTypeMapToBuffer(types));
                     }});
    cases.push_back({"empty name list",
                     {0, 0, 0, 0},
                     [](CZyByteStream& s)
                     {
                         tBytes const b = bytesOf(CDmsConverter::convertStringVectorToBuffer(TZyVector<CZyString>()));
                         s.write(b.data(), static_cast<unsigned int>(b.size()));
                         return -1;
                     },
                     [](CZyBuffer const& b)
                     {
                         TZyVector<CZyString> names;
                         EXPECT_TRUE(CDmsConverter::convertBufferToStringVector(b, names));
                         EXPECT_TRUE(names.empty());
                         return bytesOf(CDmsConverter::convertStringVectorToBuffer(names));
                     }});
    cases.push_back({"name list a, bc",
                     {2, 0, 0, 0, 1, 0, 0, 0, 0x61, 2, 0, 0, 0, 0x62, 0x63},
                     [](CZyByteStream& s)
                     {
                         TZyVector<CZyString> names;
                         names.push_back(CZyString("a"));
                         names.push_back(CZyString("bc"));
                         tBytes const b = bytesOf(CDmsConverter::convertStringVectorToBuffer(names));
                         s.write(b.data(), static_cast<unsigned int>(b.size()));
                         return -1;
                     },
                     [](CZyBuffer const& b)
                     {
                         // Uses the overload that returns the vector; the empty list case above
                         // goes through the one that reports success as a bool.
                         TZyVector<CZyString> names = CDmsConverter::convertBufferToStringVector(b);
                         EXPECT_EQ(names.size(), 2u);
                         return bytesOf(CDmsConverter::convertStringVectorToBuffer(names));
                     }});
    return cases;
}
} // namespace

// Each case gets a fresh stream, so the stream's length is the length of that one form and can be
// compared with getDataSize.
TEST(DmsByteForms, WrittenAndReadAsTheFixedVectors)
{
    for (SFormCase const& c : formCases())
    {
        // Adds the case name to failure messages, which would otherwise all point at the same few
        // lines of this loop.
        SCOPED_TRACE(c.name);
        CZyByteStream out;
        int const size = c.write(out);
        EXPECT_EQ(bytesOf(out), c.expected);
        // Cases that return -1 have no size of their own to compare; their bytes are still checked
        // above.
        if (size >= 0)
        {
            EXPECT_EQ(static_cast<unsigned int>(size), out.getLength());
        }
        EXPECT_EQ(c.readBack(bufferOf(c.expected)), c.expected);
    }
}

TEST(DmsByteForms, StreamOperatorsAndBuffersAgree)
{
    CDmsQueryVector v(CDmsQueryVectorImpl::create(1));
    CDmsQuery q = queryX();
    // A parameter row and a table name are added so that the optional parts of the query have
    // content too, unlike in the fixed vector for X.
    q->addRowParameters(rowOf(CDmsVarValue(CZyString("p"))));
    TZyVector<CZyString> tables;
    tables.push_back(CZyString("t1"));
    q->setNotifyTables(tables);
    v->push_back(q);
    EXPECT_EQ(streamed(v), bytesOf(v->getBuffer()));
    EXPECT_EQ(static_cast<int>(streamed(v).size()), v.get()->getDataSize());
    CDmsRecordset r = oneRowRecordset();
    tBytes withFlag = streamed(r);
    // For a record set the leading flag byte belongs to the object's own form, so streaming a
    // filled handle adds nothing to what getBuffer gives.
    EXPECT_EQ(withFlag, bytesOf(r.get()->getBuffer()));
    // Empty handles of rows, tables and maps write an empty container.
    EXPECT_EQ(streamed(CDmsVarRow()), (tBytes{0, 0, 0, 0}));
    EXPECT_EQ(streamed(CDmsVarTable()), (tBytes{0, 0, 0, 0}));
    EXPECT_EQ(streamed(CDmsVarMap()), (tBytes{0, 0, 0, 0}));
    EXPECT_EQ(streamed(CDmsQueryVector()), (tBytes{0, 0, 0, 0}));
}

// Texts and blobs of every length class the buffer writer copies apart
// (short, 8 to 15, 16 to 32, longer), beside every fixed-size code, in
// rows and a table written to buffers and read back from them.
TEST(DmsByteForms, BuffersHoldTextsAndBlobsOfEveryLength)
{
    // Appends v with its lowest byte first: 0xFFFFFFFE gives FE FF FF FF. The expected forms are
    // built by hand this way, without the code under test.
    auto le32 = [](tBytes& b, unsigned int v)
    {
        for (int i = 0; i < 4; ++i)
        {
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    // Covers both sides of each limit, such as 7 and 8, 15 and 16, or 32 and 33, as well as empty
    // content and one length well past the last limit.
    unsigned int const lengths[] = {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 70u};
    CDmsVarTable table(CDmsVarTableImpl::create(0));
    tBytes tableForm;
    le32(tableForm, sizeof lengths / sizeof lengths[0]);
    for (unsigned int n : lengths)
    {
        SCOPED_TRACE(n);
        std::string text;
        tBytes bytes;
        for (unsigned int i = 0; i < n; ++i)
        {
            // Letters repeat after z, so the text has no zero byte and passes whole through c_str.
            // The blob bytes step by 7, and no value repeats within 70 bytes, so a piece copied to
            // the wrong place shows up.
            text.push_back(static_cast<char>('a' + i % 26u));
            bytes.push_back(static_cast<std::uint8_t>(i * 7u + 1u));
        }
        // Created without room, so the row has to grow as the five values are pushed.
        CDmsVarRow row(CDmsVarRowImpl::create(0));
        row->push_back(CDmsVarValue(CZyString(text.c_str())));
        row->push_back(CDmsVarValue(-2));
        // For n = 0 the vector is empty and data() may be null, so this also covers a blob made
        // from no data.
        row->push_back(CDmsVarValue(CBlob(bytes.data(), n)));
        row->push_back(CDmsVarValue(0.5));
        row->push_back(CDmsVarValue::makeNull());
        tBytes form;
        le32(form, 5u);
        le32(form, 7u);
        le32(form, n);
        form.insert(form.end(), text.begin(), text.end());
        le32(form, 1u);
        // The int32 -2 in two's complement.
        le32(form, 0xFFFFFFFEu);
        le32(form, 8u);
        le32(form, n);
        form.insert(form.end(), bytes.begin(), bytes.end());
        le32(form, 5u);
        // 0.5 is 0x3FE0000000000000 as an IEEE double, written low byte first.
        form.insert(form.end(), {0, 0, 0, 0, 0, 0, 0xE0, 0x3F});
        le32(form, 9u);
        EXPECT_EQ(bytesOf(row->getBuffer()), form);
        // The fixed parts add up to 44 bytes and n counts twice, once for the text and once for
        // the blob: n = 70 gives 184.
        EXPECT_EQ(row->getDataSize(), static_cast<int>(form.size()));
        EXPECT_EQ(bytesOf(CDmsVarRow(CDmsVarRowImpl::create(bufferOf(form)))->getBuffer()), form);
        table->push_back(row);
        // The row form is appended unchanged, since a table adds only its count in front. The
        // twelve rows come to 4 + 12 * 44 + 2 * 239 = 1010 bytes.
        tableForm.insert(tableForm.end(), form.begin(), form.end());
    }
    EXPECT_EQ(bytesOf(table->getBuffer()), tableForm);
    // Reads all the rows from one buffer, where a wrong length in one row would shift every row
    // after it.
    CDmsVarTable read(CDmsVarTableImpl::create(bufferOf(tableForm)));
    EXPECT_TRUE(read.get()->isValid());
    EXPECT_EQ(bytesOf(read->getBuffer()), tableForm);
}

TEST(DmsByteForms, MapWritesNamesInByteOrder)
{
    CDmsVarMap m(CDmsVarMapImpl::create(3));
    // Inserted out of order, so the sorted result cannot come from insertion order.
    m->insert(CZyString("b"), CDmsVarValue(2));
    m->insert(CZyString("a"), CDmsVarValue(1));
    m->insert(CZyString("c"), CDmsVarValue(3));
    EXPECT_TRUE(m->get(0).first == CZyString("a"));
    EXPECT_TRUE(m->get(1).first == CZyString("b"));
    EXPECT_TRUE(m->get(2).first == CZyString("c"));
    tBytes const b = bytesOf(m->getBuffer());
    // An entry takes 13 bytes: 4 for the name length, 1 for the name and 8 for the int32 value.
    // The first name is at 4 + 4 = 8 and the next ones at 21 and 34. ASSERT stops the test before
    // a short buffer is indexed.
    ASSERT_EQ(b.size(), 4u + 3u * 13u);
    EXPECT_EQ(b[8], 'a');
    EXPECT_EQ(b[21], 'b');
    EXPECT_EQ(b[34], 'c');
}

TEST(DmsByteForms, UnsortedTypeMapIsFoundByColumn)
{
    // Entries stored out of order, and a repeated column: the first wins.
    tBytes const unsorted = {0, 3, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0};
    tDmsTypeMap types;
    EXPECT_TRUE(CDmsConverter::convertBufferToTypeMap(bufferOf(unsorted), types));
    // Three entries are stored, (5, 7), (1, 3) and (5, 1), but the second one for column 5 is
    // dropped.
    ASSERT_EQ(types.size(), 2u);
    int const five = types.find(5);
    int const one = types.find(1);
    // These stop the test when a column is not found, because a negative index cast to size_t
    // below would reach far outside the map.
    ASSERT_GE(five, 0);
    ASSERT_GE(one, 0);
    // Type 7 comes from the first entry for column 5; had the later one replaced it, this would be
    // TYPE_INT32.
    EXPECT_EQ(types[static_cast<std::size_t>(five)].second, CDmsVarValue::TYPE_STRING);
    EXPECT_EQ(types[static_cast<std::size_t>(one)].second, CDmsVarValue::TYPE_INT64);
}
