// Broken and hostile buffers: refused as invalid, without a crash and
// without allocating beyond what the buffer holds.
#include "DmsTestSupport.hpp"

#include <sqlstore_values/DmsQuery.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{
// Builds one query carrying a parameter row of an integer, a string and a blob plus a notify
// table, then an empty handle. Its byte form thus has several nested counts and lengths for a cut
// to fall into.
CDmsQueryVector sampleQueries()
{
    CDmsQueryVector v(CDmsQueryVectorImpl::create(2));
    CDmsQuery q(new CDmsQueryImpl(CZyString("insert into t values(?, ?)")));
    CDmsVarRow row(CDmsVarRowImpl::create(3));
    row->push_back(CDmsVarValue(1));
    row->push_back(CDmsVarValue(CZyString("two")));
    std::uint8_t const b[] = {3, 3, 3};
    row->push_back(CDmsVarValue(CBlob(b, 3u)));
    q->addRowParameters(row);
    TZyVector<CZyString> tables;
    tables.push_back(CZyString("t"));
    q->setNotifyTables(tables);
    v->push_back(q);
    // A default handle as second element puts an absent query into the form next to the present
    // one.
    v->push_back(CDmsQuery());
    return v;
}

// The two rows hold different value types in the same columns, int32 and string, then int64 and
// double, so cuts fall into payloads of several widths.
CDmsRecordset sampleRecordset()
{
    CTestSqlRecordset* const source = new CTestSqlRecordset();
    // The counted handle owns the source from here on; the raw pointer is used just to fill it
    // while the handle lives.
    TZyRefCountPointer<IDmsSqlRecordsetImpl> holder(source);
    source->addColumn(1, "id");
    source->addColumn(3, "name");
    source->rows.push_back({CDmsVarValue(1), CDmsVarValue(CZyString("a"))});
    source->rows.push_back({CDmsVarValue(2LL), CDmsVarValue(2.5)});
    return CDmsRecordset(CDmsRecordsetImpl::create(holder, -1, -1));
}

// Gives the first n bytes. n must not exceed the size of b, since the end iterator is not checked;
// n = 0 gives an empty buffer.
tBytes truncated(tBytes const& b, std::size_t n)
{
    return tBytes(b.begin(), b.begin() + static_cast<long>(n));
}

// Overwrites four bytes in place and in the host's byte order, so the size stays the same. The
// caller must keep at + 4 within the buffer. On a little-endian host 0x7FFFFFFF becomes FF FF FF
// 7F, the order the byte tables below are written in.
void putInt(tBytes& b, std::size_t at, std::int32_t v)
{
    std::memcpy(b.data() + at, &v, 4u);
}
} // namespace

TEST(DmsHostileBuffers, EveryTruncationIsInvalid)
{
    tBytes const queries = bytesOf(sampleQueries()->getBuffer());
    // The whole form has to be accepted first; otherwise the loop would pass even if the reader
    // refused everything.
    ASSERT_TRUE(CDmsQueryVector(CDmsQueryVectorImpl::create(bufferOf(queries))).get()->isValid());
    // n stops one short of the full size, the one length that is valid.
    for (std::size_t n = 0; n < queries.size(); ++n)
    {
        CDmsQueryVector v(CDmsQueryVectorImpl::create(bufferOf(truncated(queries, n))));
        EXPECT_FALSE(v.get()->isValid()) << n;
    }
    tBytes const set = bytesOf(sampleRecordset().get()->getBuffer());
    ASSERT_TRUE(CDmsRecordset(CDmsRecordsetImpl::create(bufferOf(set))).get()->isValid());
    for (std::size_t n = 0; n < set.size(); ++n)
    {
        CDmsRecordset r(CDmsRecordsetImpl::create(bufferOf(truncated(set, n))));
        EXPECT_FALSE(r.get()->isValid()) << n;
    }
    // The handle readers mark the stream failed the same way.
    for (std::size_t n = 1; n < queries.size(); ++n)
    {
        CZyByteStream in(bufferOf(truncated(queries, n)));
        CDmsQueryVector v;
        in >> v;
        // Here the failure is read from the stream and not from isValid of the object, because the
        // handle's reader reports through the stream it was given.
        EXPECT_TRUE(in.isReadFailed()) << n;
    }
}

TEST(DmsHostileBuffers, HugeNegativeAndOverlongCounts)
{
    struct SCase
    {
        char const* name;
        tBytes bytes;
        // Wraps the reader under test, so that readers of different types can share one table;
        // true means the buffer was accepted.
        std::function<bool(CZyBuffer const&)> valid;
    };
    auto row = [](CZyBuffer const& b) { return CDmsVarRow(CDmsVarRowImpl::create(b)).get()->isValid(); };
    auto table = [](CZyBuffer const& b) { return CDmsVarTable(CDmsVarTableImpl::create(b)).get()->isValid(); };
    auto map = [](CZyBuffer const& b) { return CDmsVarMap(CDmsVarMapImpl::create(b)).get()->isValid(); };
    auto query = [](CZyBuffer const& b) { return CDmsQuery(CDmsQueryImpl::create(b)).get()->isValid(); };
    auto vector = [](CZyBuffer const& b) { return CDmsQueryVector(CDmsQueryVectorImpl::create(b)).get()->isValid(); };
    auto set = [](CZyBuffer const& b) { return CDmsRecordset(CDmsRecordsetImpl::create(b)).get()->isValid(); };
    // The two converter readers report success through their return value instead of isValid; what
    // they filled in is dropped with the local container.
    auto types = [](CZyBuffer const& b)
    {
        tDmsTypeMap t;
        return CDmsConverter::convertBufferToTypeMap(b, t);
    };
    auto names = [](CZyBuffer const& b)
    {
        TZyVector<CZyString> n;
        return CDmsConverter::convertBufferToStringVector(b, n);
    };
    // Read as a little-endian int32 this is 2147483647, the largest count that is still positive;
    // the next one is -1.
    tBytes const huge = {0xFF, 0xFF, 0xFF, 0x7F};
    tBytes const negative = {0xFF, 0xFF, 0xFF, 0xFF};
    // A one-value row whose string claims more bytes than follow.
    tBytes const longString = {1, 0, 0, 0, 7, 0, 0, 0, 0x10, 0, 0, 0, 'a', 'b'};
    // One value of type 8 whose length claims 2147483647 bytes while a single byte follows.
    tBytes const longBlob = {1, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1};
    // Absent flag, flags, command X, no alternative, no rows, window 0/0/0,
    // no notify tables.
    tBytes query1 = {0, 0, 0, 0, 0, 1, 0, 0, 0, 'X', 0, 0, 0, 0, 0, 0, 0,
                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0, 0};
    // The patches below rely on fixed offsets: 1 flag byte, 4 of flags, 4 of command length, 1 of
    // command, 4 of alternative, then the row count at 14, 12 bytes of window and the notify count
    // at 30, which makes 34.
    ASSERT_EQ(query1.size(), 34u);
    tBytes hugeNotify = query1;
    putInt(hugeNotify, 30, 0x7FFFFFFF);
    tBytes negativeNotify = query1;
    putInt(negativeNotify, 30, -1);
    tBytes hugeParams = query1;
    putInt(hugeParams, 14, 0x7FFFFFFF);
    // Flag byte, a table of zero rows, then the column count at offset 5, so the reader gets past
    // the rows before it meets the huge count.
    tBytes const hugeSchema = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    SCase const cases[] = {
        {"row huge", huge, row},
        {"row negative", negative, row},
        {"row long string", longString, row},
        {"row long blob", longBlob, row},
        {"table huge", huge, table},
        {"table negative", negative, table},
        {"map huge", huge, map},
        {"map negative", negative, map},
        {"map long name", {1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F, 'a'}, map},
        {"query notify huge", hugeNotify, query},
        {"query notify negative", negativeNotify, query},
        {"query parameters huge", hugeParams, query},
        {"query long command", {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F}, query},
        {"vector huge", huge, vector},
        {"vector negative", negative, vector},
        {"result set huge table", {0, 0xFF, 0xFF, 0xFF, 0x7F}, set},
        {"result set huge schema", hugeSchema, set},
        {"type map huge", {0, 0xFF, 0xFF, 0xFF, 0x7F}, types},
        {"type map negative", {0, 0xFF, 0xFF, 0xFF, 0xFF}, types},
        {"names huge", huge, names},
        {"names negative", negative, names},
        {"names long string", {1, 0, 0, 0, 0x00, 0x00, 0x00, 0x10}, names},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.valid(bufferOf(c.bytes)));
    }
    // The unpatched query is valid, so the patched copies above are refused for their changed
    // count alone.
    ASSERT_TRUE(query(bufferOf(query1)));
}

TEST(DmsHostileBuffers, WhatWasReadStays)
{
    // Two values of a claimed three: the row keeps those two and is invalid.
    tBytes const b = {3, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0};
    CDmsVarRow r(CDmsVarRowImpl::create(bufferOf(b)));
    EXPECT_FALSE(r.get()->isValid());
    // The 20 bytes are a count of 3 and two pairs of type 1 and value, 5 and 6. The third type
    // code finds no bytes left, which fails the read after two values were stored.
    ASSERT_EQ(r->size(), 2);
    EXPECT_EQ(r->get(1).getInt32(), 6);
}
