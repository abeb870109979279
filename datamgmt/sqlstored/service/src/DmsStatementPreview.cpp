/*
 * Puts parameter values in place of the "?" marks of a list of statements, to give a readable
 * text, and packs the parameters that found no mark into a buffer. The search runs forward only,
 * through one statement after the other, so parameters are used up in row order.
 */
#include <sqlstored/DmsStatementPreview.hpp>

#include <corekit/ZyByteStream.hpp>

#include <string>

namespace
{
// Strings are put in double quotes, so the text 7 and the number 7 can be told apart.
std::string textOf(CDmsVarValue const& value)
{
    std::string const text = value.getString().getBuffer();
    return value.getType() == CDmsVarValue::TYPE_STRING ? "\"" + text + "\"" : text;
}

std::size_t countMarks(std::string const& text, std::size_t from)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < text.size(); ++i)
    {
        n += text[i] == '?' ? 1u : 0u;
    }
    return n;
}
} // namespace

namespace DmsStatementPreview
{
CDmsResult fill(TZyVector<CZyString>& statements, CDmsVarRow const& row, std::vector<SDmsUnmatchedParameter>& unmatched)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < statements.size(); ++i)
    {
        texts.push_back(statements[i].getBuffer());
    }
    std::size_t s = 0;
    std::size_t position = 0;
    int slot = -1;
    // A null row counts as having no parameters, so every mark is left over.
    int const count = row.isNull() ? 0 : row->size();
    for (int p = 0; p < count; ++p)
    {
        if (texts.empty())
        {
            unmatched.push_back({p, static_cast<std::int32_t>(s), slot});
            continue;
        }
        std::size_t found = texts[s].find('?', position);
        // Moves on once the current statement has no mark left; slot restarts because it counts
        // marks within one statement. In the last statement the search stays put and the parameter
        // ends up unmatched.
        while (found == std::string::npos && s + 1 < texts.size())
        {
            ++s;
            slot = -1;
            position = 1;
            found = texts[s].find('?', position);
        }
        ++slot;
        if (found == std::string::npos)
        {
            // For the single statement "a=?" and two values, the second is recorded as parameter
            // 1, statement 0, slot 1.
            unmatched.push_back({p, static_cast<std::int32_t>(s), slot});
            continue;
        }
        std::string const value = textOf(row->get(p));
        texts[s].replace(found, 1, value);
        // Past the inserted text: a "?" inside a value is not a placeholder.
        position = found + value.size();
    }
    // Statements before s have no marks left, so counting starts at the current position.
    std::size_t left = texts.empty() ? 0 : countMarks(texts[s], position);
    for (std::size_t later = s + 1; later < texts.size(); ++later)
    {
        left += countMarks(texts[later], 1);
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        statements[i] = CZyString(texts[i].c_str());
    }
    // Only leftover marks are an error. Surplus parameters show up in unmatched while the result
    // stays OK, and the statements are rewritten in both cases.
    if (left > 0)
    {
        return CDmsResult(Dms::PARAMETER_COUNT_MISMATCH,
                          CZyString("there is a mismatch of the numbers of parameters and '?'"));
    }
    return CDmsResult(Dms::OK, CZyString());
}

CZyBuffer unmatchedToBuffer(std::vector<SDmsUnmatchedParameter> const& unmatched)
{
    // Four bytes for the count and three four-byte numbers per entry: two entries take 28 bytes.
    CZyByteStream stream(static_cast<unsigned int>(4u + 12u * unmatched.size()));
    stream << static_cast<int>(unmatched.size());
    for (SDmsUnmatchedParameter const& u : unmatched)
    {
        stream << static_cast<int>(u.parameter) << static_cast<int>(u.statement) << static_cast<int>(u.slot);
    }
    return CZyBuffer(stream);
}
} // namespace DmsStatementPreview
