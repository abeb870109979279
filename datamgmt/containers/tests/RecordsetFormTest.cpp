// A result set's byte form written cell by cell: against a fixed vector,
// and against the form of the result set that set() fills from the same
// source.
#include "DmsTestSupport.hpp"

#include <sqlstore_values/DmsRecordsetForm.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The reference side: the source goes through set() into a result set, which is then serialised.
// EXPECT_TRUE does not stop the helper, so a failing set() still yields bytes to compare.
tBytes filledForm(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source, bool withSchema)
{
    CDmsRecordset set(new CDmsRecordsetImpl());
    EXPECT_TRUE(const_cast<CDmsRecordsetImpl*>(set.get())->set(source, true, EMPTY_TYPES, -1, -1));
    if (!withSchema)
    {
        // set() takes the columns along with the rows, so they are removed afterwards; the form
        // then ends in a column count of zero.
        set.get()->getSchema()->clear();
    }
    return bytesOf(set.get()->getBuffer());
}

// The side under test. fill() reads rows and columns in both cases, and take() decides at the end
// whether the columns go into the bytes.
tBytes writtenForm(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source, bool withSchema)
{
    CDmsRecordsetForm form;
    EXPECT_TRUE(form.fill(source));
    return bytesOf(form.take(withSchema));
}

// A source of the columns given, held by the handle returned.
TZyRefCountPointer<IDmsSqlRecordsetImpl> sourceOf(CTestSqlRecordset*& source,
                                                  std::vector<std::pair<int, char const*>> const& columns)
{
    // Sets the caller's raw pointer as well as returning the handle. The pointer is good only
    // while a handle holds the source, so tests keep the returned handle in a local variable.
    source = new CTestSqlRecordset();
    for (auto const& c : columns)
    {
        source->addColumn(c.first, c.second);
    }
    return TZyRefCountPointer<IDmsSqlRecordsetImpl>(source);
}

// One value written through putValue, as set() keeps it.
tBytes asValue(CDmsVarValue const& v)
{
    // The cell is put without starting a row, just as the direct cells are in the test below. Both
    // sides then have the same framing and can differ only in the bytes of the cell.
    CDmsRecordsetForm form;
    form.putValue(v);
    return bytesOf(form.take(false));
}
} // namespace

TEST(DmsRecordsetForm, TwoRowsAndTheirColumnsAsFixedBytes)
{
    CTestSqlRecordset* source = nullptr;
    TZyRefCountPointer<IDmsSqlRecordsetImpl> const holder = sourceOf(source, {{1, "id"}, {3, "t"}});
    source->rows.push_back({CDmsVarValue(3), CDmsVarValue(CZyString("ab"))});
    source->rows.push_back({CDmsVarValue::makeNull(), CDmsVarValue(CZyString(""))});
    // A row is its value count followed by the cells, and a cell is a four-byte type code with its
    // payload. The integer 3 is code 1 and four bytes, "ab" is code 7, length 2 and two bytes.
    // NULL is code 9 with nothing after it, while an empty string is code 7 with length 0, so the
    // two stay distinct.
    tBytes const rows = {0x00, 2, 0, 0, 0,                            // present, two rows
                         2,    0, 0, 0, 1, 0, 0, 0, 3,    0,    0, 0, // 3
                         7,    0, 0, 0, 2, 0, 0, 0, 0x61, 0x62,       // "ab"
                         2,    0, 0, 0, 9, 0, 0, 0,                   // NULL
                         7,    0, 0, 0, 0, 0, 0, 0};                  // ""
    // Two columns, each as number, name length and name: 1, 2, "id" and 3, 1, "t". The number is
    // the one given to the source, not the position, so the second column keeps its 3.
    tBytes const columns = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x69, 0x64, 3, 0, 0, 0, 1, 0, 0, 0, 0x74};
    tBytes withSchema = rows;
    withSchema.insert(withSchema.end(), columns.begin(), columns.end());
    tBytes bare = rows;
    // Leaving out the schema still writes its count, as four zero bytes after the rows.
    bare.insert(bare.end(), {0, 0, 0, 0});

    EXPECT_EQ(withSchema, writtenForm(holder, true));
    // Both writers are held against the fixed bytes; comparing them only with each other would
    // miss a mistake they share.
    EXPECT_EQ(withSchema, filledForm(holder, true));
    EXPECT_EQ(bare, writtenForm(holder, false));

    // A cleared form is that of an empty result set, and take starts afresh.
    CDmsRecordsetForm form;
    ASSERT_TRUE(form.fill(holder));
    // Shows that the form held rows before clear(), so the empty bytes below are the work of
    // clear() and not of a fill that read nothing.
    EXPECT_EQ(2, form.getRowCount());
    form.clear();
    // Nine zero bytes: the flag, a row count of 0 and a column count of 0. The columns are asked
    // for and still missing, so clear() drops them together with the rows.
    EXPECT_EQ((tBytes{0, 0, 0, 0, 0, 0, 0, 0, 0}), bytesOf(form.take(true)));
    EXPECT_EQ((tBytes{0, 0, 0, 0, 0, 0, 0, 0, 0}), bytesOf(form.take(true)));
    EXPECT_EQ(bytesOf(CDmsRecordset(new CDmsRecordsetImpl()).get()->getBuffer()), bytesOf(form.take(true)));
}

TEST(DmsRecordsetForm, EveryKindOfCellAndManyRowsAsSetKeepsThem)
{
    CTestSqlRecordset* source = nullptr;
    TZyRefCountPointer<IDmsSqlRecordsetImpl> const holder = sourceOf(source, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}});
    // Contains a zero byte and 0xFF, so a blob written as text or cut at the first zero would
    // show.
    std::uint8_t const bytes[] = {0, 0xFF, 0x10};
    // Twelve kinds, among them an unset value next to NULL, integers outside the signed 32-bit and
    // 64-bit ranges, a blob of length 0 and a text of 1500 bytes.
    std::vector<CDmsVarValue> const kinds = {CDmsVarValue(),
                                             CDmsVarValue::makeNull(),
                                             CDmsVarValue(-1),
                                             CDmsVarValue(4000000000u),
                                             CDmsVarValue(-5000000000LL),
                                             CDmsVarValue(18446744073709551615ULL),
                                             CDmsVarValue(0.25),
                                             CDmsVarValue(true),
                                             CDmsVarValue(CZyString("a\xc3\xa9")),
                                             CDmsVarValue::makeBlob(bytes, 3u),
                                             CDmsVarValue::makeBlob(bytes, 0u),
                                             CDmsVarValue(CZyString(std::string(1500, 'x').c_str()))};
    // Enough rows to grow the form many times over.
    for (int r = 0; r < 3000; ++r)
    {
        std::vector<CDmsVarValue> row;
        for (int c = 0; c < 4; ++c)
        {
            // The start moves on by one kind per row, so within twelve rows each kind has stood in
            // each column: row 0 takes kinds 0 to 3, row 11 takes 11, 0, 1 and 2. Over 3000 rows
            // the long text comes up 1000 times, about 1.5 million bytes.
            row.push_back(kinds[static_cast<std::size_t>(r + c) % kinds.size()]);
        }
        source->rows.push_back(row);
    }
    EXPECT_EQ(filledForm(holder, true), writtenForm(holder, true));
    EXPECT_EQ(filledForm(holder, false), writtenForm(holder, false));

    // No column: nothing is written, as set() fails there too.
    CTestSqlRecordset* none = nullptr;
    TZyRefCountPointer<IDmsSqlRecordsetImpl> const noneHolder = sourceOf(none, {});
    CDmsRecordsetForm form;
    EXPECT_FALSE(form.fill(noneHolder));
    EXPECT_EQ(0, form.getRowCount());
    // A source that cannot start over gives its columns and no row.
    source->resetWorks = false;
    // The form whose fill just failed is used again. This fill succeeds although no row can be
    // read, because the columns are enough for it.
    ASSERT_TRUE(form.fill(holder));
    EXPECT_EQ(0, form.getRowCount());
    // filledForm reads the same source after the switch, so set() has to accept it too and keep
    // the columns without rows.
    EXPECT_EQ(filledForm(holder, true), bytesOf(form.take(true)));
}

TEST(DmsRecordsetForm, DirectCellsAreTheFormsOfTheirValues)
{
    // put writes a cell through one of the typed methods, and value is the same content as a
    // CDmsVarValue, whose form through putValue is the expected result.
    struct
    {
        std::string name;
        std::function<void(CDmsRecordsetForm&)> put;
        CDmsVarValue value;
    } const cases[] = {
        {"int32", [](CDmsRecordsetForm& f) { f.putInt32(-7); }, CDmsVarValue(-7)},
        {"int64", [](CDmsRecordsetForm& f) { f.putInt64(5000000000LL); }, CDmsVarValue(5000000000LL)},
        {"double", [](CDmsRecordsetForm& f) { f.putDouble(-0.5); }, CDmsVarValue(-0.5)},
        {"null", [](CDmsRecordsetForm& f) { f.putNull(); }, CDmsVarValue::makeNull()},
        {"blob", [](CDmsRecordsetForm& f) { f.putBlob("\x01\x00\x02", 3u); },
         CDmsVarValue::makeBlob("\x01\x00\x02", 3u)},
        {"text", [](CDmsRecordsetForm& f) { f.putText("abc"); }, CDmsVarValue(CZyString("abc"))},
        {"empty text", [](CDmsRecordsetForm& f) { f.putText(""); }, CDmsVarValue(CZyString(""))},
        {"null text", [](CDmsRecordsetForm& f) { f.putText(nullptr); }, CDmsVarValue(CZyString())},
        {"utf-8 text", [](CDmsRecordsetForm& f) { f.putText("\xe2\x82\xac!"); },
         CDmsVarValue(CZyString("\xe2\x82\xac!"))},
        // The text a CZyString accepts: up to the first bad sequence.
        {"bad utf-8",
         [](CDmsRecordsetForm& f)
         {
             // The literal is split because a hex escape takes in every hex digit that follows,
             // and the "af" of "after" would become part of it.
             f.putText("ok\xff"
                       "after");
         },
         CDmsVarValue(CZyString("ok\xff"
                                "after"))},
        {"bad first byte", [](CDmsRecordsetForm& f) { f.putText("\x80x"); }, CDmsVarValue(CZyString("\x80x"))},
        // Plain ASCII of whole words and of a word and a part, and texts
        // that leave ASCII in the second word.
        {"ascii 16", [](CDmsRecordsetForm& f) { f.putText("0123456789abcdef"); },
         CDmsVarValue(CZyString("0123456789abcdef"))},
        {"ascii 21", [](CDmsRecordsetForm& f) { f.putText("00000000000000000042!"); },
         CDmsVarValue(CZyString("00000000000000000042!"))},
        {"utf-8 after a word", [](CDmsRecordsetForm& f) { f.putText("abcdefgh\xc3\xa9"); },
         CDmsVarValue(CZyString("abcdefgh\xc3\xa9"))},
        {"bad byte after a word", [](CDmsRecordsetForm& f) { f.putText("abcdefghi\xffrest"); },
         CDmsVarValue(CZyString("abcdefghi\xffrest"))},
        {"bad last byte", [](CDmsRecordsetForm& f) { f.putText("abcdefghijklmno\xc3"); },
         CDmsVarValue(CZyString("abcdefghijklmno\xc3"))},
    };
    // The ASCII cases are built around words of eight bytes: 16 characters are two words, 21 are
    // two words and five characters over. "abcdefgh" fills one word so that the two-byte character
    // starts the next, and the last case puts a lead byte with no continuation at the very end of
    // the second word.
    for (auto const& c : cases)
    {
        CDmsRecordsetForm form;
        c.put(form);
        EXPECT_EQ(asValue(c.value), bytesOf(form.take(false))) << c.name;
    }
    // The text kept for one cell does not leak into the next.
    CDmsRecordsetForm form;
    // The texts get shorter, 17 characters, then 1, then 0, so leftovers of an earlier text would
    // show in a later cell.
    form.putText("a long first text");
    form.putText("b");
    form.putText("");
    CDmsRecordsetForm values;
    values.putValue(CDmsVarValue(CZyString("a long first text")));
    values.putValue(CDmsVarValue(CZyString("b")));
    values.putValue(CDmsVarValue(CZyString("")));
    // Three cells in one form are compared as a whole, which also checks that successive cells are
    // appended in order.
    EXPECT_EQ(bytesOf(values.take(false)), bytesOf(form.take(false)));
}
