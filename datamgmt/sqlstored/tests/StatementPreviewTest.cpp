// The statement preview: "?" filled from a parameter row, for display.
#include <sqlstored/DmsStatementPreview.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct SPreviewCase
{
    std::vector<std::string> statements;
    std::vector<CDmsVarValue> row;
    int code;
    std::vector<std::string> filled;
    std::string unmatched;
};

std::string unmatchedText(std::vector<SDmsUnmatchedParameter> const& u)
{
    std::string out;
    for (SDmsUnmatchedParameter const& p : u)
    {
        out +=
            "{" + std::to_string(p.parameter) + "," + std::to_string(p.statement) + "," + std::to_string(p.slot) + "}";
    }
    return out;
}
} // namespace

TEST(SqlstoredStatementPreview, PlaceholdersFilledInOrderAcrossStatements)
{
    CDmsVarValue const five(5);
    CDmsVarValue const x(CZyString("x"));
    CDmsVarValue const mark(CZyString("a?b"));
    SPreviewCase const cases[] = {
        {{"a=? and b=?"}, {five, x}, 0, {"a=5 and b=\"x\""}, ""},
        {{"a=? and b=?"}, {five}, 80, {"a=5 and b=?"}, ""},
        {{"a=? and b=?"}, {five, x, five}, 0, {"a=5 and b=\"x\""}, "{2,0,2}"},
        // A "?" inside an inserted string is text, not a placeholder.
        {{"a=? and b=?"}, {mark, five}, 0, {"a=\"a?b\" and b=5"}, ""},
        {{"a=?", "b=? c=?"}, {five, five, x}, 0, {"a=5", "b=5 c=\"x\""}, ""},
        {{"a=?", "b=?"}, {five}, 80, {"a=5", "b=?"}, ""},
        {{"a=1"}, {}, 0, {"a=1"}, ""},
        {{}, {five}, 0, {}, "{0,0,-1}"},
    };
    for (SPreviewCase const& c : cases)
    {
        TZyVector<CZyString> statements;
        for (std::string const& s : c.statements)
        {
            statements.push_back(CZyString(s.c_str()));
        }
        CDmsVarRow row(CDmsVarRowImpl::create(0));
        for (CDmsVarValue const& v : c.row)
        {
            row->push_back(v);
        }
        std::vector<SDmsUnmatchedParameter> unmatched;
        CDmsResult const r = DmsStatementPreview::fill(statements, row, unmatched);
        std::string const shown = c.statements.empty() ? std::string("(none)") : c.statements[0];
        EXPECT_EQ(c.code, r.getCode()) << shown;
        ASSERT_EQ(c.filled.size(), statements.size()) << shown;
        for (std::size_t i = 0; i < statements.size(); ++i)
        {
            EXPECT_EQ(c.filled[i], statements[i].getBuffer()) << shown;
        }
        EXPECT_EQ(c.unmatched, unmatchedText(unmatched)) << shown;
    }
}

TEST(SqlstoredStatementPreview, UnmatchedParametersAsTwelveByteRecords)
{
    CZyBuffer const b = DmsStatementPreview::unmatchedToBuffer({{2, 0, 2}, {3, 1, -1}});
    std::vector<unsigned char> const expected = {2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0,    0,    2,    0,
                                                 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(expected.size(), b.getSize());
    EXPECT_EQ(expected, std::vector<unsigned char>(b.getData(), b.getData() + b.getSize()));
}
