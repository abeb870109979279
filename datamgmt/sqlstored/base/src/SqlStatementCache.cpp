/*
 * Decides whether a named parameter occurs in an SQL text only as a row offset, that is after
 * OFFSET or as the first operand of "LIMIT x, y". A small tokenizer modelled on SQLite's splits
 * the text so that literals, comments and longer names are not mistaken for the parameter. The
 * tokens are checked one by one against their neighbours, and a plain text search then confirms
 * that no occurrence was left out. Any doubt yields false.
 */
#include <sqlstored/SqlStatementCache.hpp>

#include <cctype>
#include <cstring>
#include <string>

#include <strings.h>

namespace
{
// SQLite's tokenizer classes, as far as the occurrences need them.
bool isIdChar(char c)
{
    unsigned char const u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 characters inside one
    // word. The cast matters because isalnum is undefined for negative values.
    return std::isalnum(u) != 0 || c == '_' || c == '$' || u >= 0x80;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

enum ETokenKind
{
    eEnd,
    eWord,
    eParameter,
    eOther
};

struct SToken
{
    ETokenKind kind;
    // The token is the half-open range from begin to end in the SQL text; nothing is copied.
    std::size_t begin;
    std::size_t end;
};

// The next token from pos; comments and blanks are skipped.
SToken nextToken(std::string const& sql, std::size_t pos)
{
    std::size_t const n = sql.size();
    while (pos < n)
    {
        if (isSpace(sql[pos]))
        {
            ++pos;
        }
        else if (sql.compare(pos, 2, "--") == 0)
        {
            std::size_t const eol = sql.find('\n', pos);
            pos = eol == std::string::npos ? n : eol + 1;
        }
        else if (sql.compare(pos, 2, "/*") == 0)
        {
            std::size_t const close = sql.find("*/", pos + 2);
            pos = close == std::string::npos ? n : close + 2;
        }
        else
        {
            break;
        }
    }
    if (pos >= n)
    {
        return {eEnd, n, n};
    }
    char const c = sql[pos];
    std::size_t end = pos + 1;
    if (c == '\'' || c == '"' || c == '`' || c == '[')
    {
        char const close = c == '[' ? ']' : c;
        for (;;)
        {
            std::size_t const at = sql.find(close, end);
            if (at == std::string::npos)
            {
                // An unclosed quote makes the rest of the text one token, so nothing in it can
                // pass for a parameter.
                return {eOther, pos, n};
            }
            end = at + 1;
            // A doubled quote stays inside; brackets have no escape.
            if (close == ']' || end >= n || sql[end] != close)
            {
                return {eOther, pos, end};
            }
            // For 'it''s' the quote at 3 is followed by another at 4, so the search resumes at 5
            // and ends with the one at 6: one token of seven characters.
            ++end;
        }
    }
    if (c == '$' || c == '@' || c == ':' || c == '#')
    {
        for (; end < n; ++end)
        {
            if (isIdChar(sql[end]))
            {
                continue;
            }
            // A "$" name may end in a bracketed suffix, as in $a(b). It needs at least one
            // character before the bracket, and a blank inside breaks it off.
            if (c == '$' && sql[end] == '(' && end > pos + 1)
            {
                while (end < n && !isSpace(sql[end]) && sql[end] != ')')
                {
                    ++end;
                }
                end = end < n && sql[end] == ')' ? end + 1 : end;
                break;
            }
            if (c == '$' && sql.compare(end, 2, "::") == 0)
            {
                // Together with the loop's own increment this steps over both colons, so $a::b
                // stays one token.
                ++end;
                continue;
            }
            break;
        }
        return {eParameter, pos, end};
    }
    if (c == '?')
    {
        while (end < n && std::isdigit(static_cast<unsigned char>(sql[end])) != 0)
        {
            ++end;
        }
        return {eParameter, pos, end};
    }
    if (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.')
    {
        // A sign belongs to the number only right after an e, so 1e-5 is one token while 1-5 is
        // split.
        while (end < n && (isIdChar(sql[end]) || sql[end] == '.' ||
                           ((sql[end] == '+' || sql[end] == '-') && (sql[end - 1] == 'e' || sql[end - 1] == 'E'))))
        {
            ++end;
        }
        return {eOther, pos, end};
    }
    // Must come after the "$" and digit branches, since isIdChar accepts those characters too.
    if (isIdChar(c))
    {
        while (end < n && isIdChar(sql[end]))
        {
            ++end;
        }
        return {eWord, pos, end};
    }
    // Other characters form tokens of their own; the comma that marks the first LIMIT operand is
    // found this way.
    return {eOther, pos, end};
}

bool isWord(std::string const& sql, SToken const& token, char const* word)
{
    // The lengths are compared first, so "offset" matches OFFSET in any case but "offsets" does
    // not.
    std::size_t const length = std::strlen(word);
    return token.kind == eWord && token.end - token.begin == length &&
           strncasecmp(sql.c_str() + token.begin, word, length) == 0;
}
} // namespace

// For the name ":o", "limit 10 offset :o" and "limit :o, 10" give true, while "limit :o" gives
// false because there it is the row count. A text without the name also gives false.
bool isSqlOffsetOperandOnly(char const* text, char const* name)
{
    if (text == nullptr || name == nullptr || name[0] == 0)
    {
        return false;
    }
    std::string const sql(text);
    std::size_t const length = std::strlen(name);
    std::size_t seen = 0;
    std::size_t operands = 0;
    // Starts as an end token, which matches no word, so a parameter at the very start is not taken
    // for an operand.
    SToken previous{eEnd, 0, 0};
    for (SToken token = nextToken(sql, 0); token.kind != eEnd; token = nextToken(sql, token.end))
    {
        bool const isName = token.kind == eParameter && token.end - token.begin == length &&
                            sql.compare(token.begin, length, name) == 0;
        if (isName)
        {
            // "5." would read as one number.
            bool const joins = token.end < sql.size() && sql[token.end] == '.';
            SToken const next = nextToken(sql, token.end);
            bool const afterOffset = isWord(sql, previous, "OFFSET");
            bool const firstOfLimit = isWord(sql, previous, "LIMIT") && next.kind == eOther && sql[next.begin] == ',';
            if (joins || (!afterOffset && !firstOfLimit))
            {
                return false;
            }
            ++operands;
        }
        previous = token;
    }
    // Every occurrence of the text must be one of those tokens: none in a
    // literal, a comment or a longer name.
    for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + length))
    {
        ++seen;
    }
    // With ":o" and ":old" in one text the search counts two but only one token matched, so the
    // answer is false.
    return operands != 0 && seen == operands;
}
