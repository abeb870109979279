/*
 * Turns commands into SQL text ready to run, and holds the file system and log helpers around
 * that. checkQueryCatalog takes plain SQL or a reference starting with "$"; references are
 * expanded recursively through the catalog, with "?" marks filled from a row and "&name" marks
 * from a map. Both substitutions write their values through toSqlLiteral, so quoting is decided in
 * one place. Separately, classifyStatement matches the words of a statement against a phrase table
 * that is filled once on first use and then only read.
 */
#include <sqlstored/DmsStringUtilities.hpp>

#include <corekit/ZyStringUtilities.hpp>
#include <corekit/ZySyslog.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace
{
int const sLogMajor = 17;
// Catalog references nest; a cycle in a catalog must not recurse for ever.
int const sMaxCatalogDepth = 32;

// Two parallel lists: kinds[p] is the answer for phrases[p], so both must grow together.
struct SCommandTable
{
    TZyVector<TZyVector<CZyString>> phrases;
    TZyVector<ESqlCommand> kinds;
};

// Indexed directly by the value of ESqlCommand in getCommandName, so the order must follow the
// enumerators and eOtherStatement must stay last.
char const* const sCommandNames[] = {
    "eCreateDatabase", "eCreateTable",      "eCreateView",          "eCloseDatabase",     "eOpenExternalDatabase",
    "eCreateIndex",    "eBeginTransaction", "eRollbackTransaction", "eCommitTransaction", "eAttachDatabase",
    "eDetachDatabase", "eConnectQDB",       "eOtherStatement"};

// Built once per process: a second role never rebuilds it under a running
// classifier.
SCommandTable const& commandTable()
{
    static SCommandTable table;
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       struct SPhrase
                       {
                           ESqlCommand kind;
                           char const* text;
                       };
                       SPhrase const phrases[] = {{eCreateDatabase, "create database"},
                                                  {eCreateTable, "create table"},
                                                  {eCreateView, "create view"},
                                                  {eCloseDatabase, "close database"},
                                                  {eOpenExternalDatabase, "open external database"},
                                                  {eCreateIndex, "create index"},
                                                  {eBeginTransaction, "begin"},
                                                  {eRollbackTransaction, "rollback"},
                                                  {eCommitTransaction, "commit"},
                                                  {eAttachDatabase, "attach database"},
                                                  {eDetachDatabase, "detach database"},
                                                  {eConnectQDB, "connect"}};
                       // Phrases must be written in lower case, since classifyStatement lowers
                       // only the words it is given.
                       for (SPhrase const& p : phrases)
                       {
                           TZyVector<CZyString> words;
                           CDmsStringUtilities::split(CZyString(p.text), CZyString("( "), words);
                           table.phrases.push_back(words);
                           table.kinds.push_back(p.kind);
                       }
                   });
    return table;
}

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string bytesOf(CZyString const& s)
{
    return std::string(s.getBuffer(), s.getByteLength());
}

CZyString fromBytes(std::string const& s)
{
    return CZyString(s.c_str(), static_cast<unsigned int>(s.size()));
}

// Appends the statements of one catalog entry and expands nested references in place, so the
// entry's order is kept. A failure is remembered in the answer but does not stop the loop, so
// statements may be partly filled when the answer is false.
bool expandCatalog(IDmsQueryCatalog* catalog, CZyString const& command, TZyVector<SDmsCatalogStatement>& statements,
                   CDmsVarRow const& row, bool replace, CDmsVarMap const& namedParameters, int depth)
{
    // The first call has depth 0, so depths 0 to 32 are expanded and the call at 33 is refused; an
    // entry that refers to itself ends here with false.
    if (depth > sMaxCatalogDepth)
    {
        CDmsStringUtilities::handleErrorOutput("checkQueryCatalog",
                                               CZyString("Catalog references nest too deep: ") + command);
        return false;
    }
    TZyVector<SDmsCatalogStatement> entry;
    if (!catalog->lookup(command, entry))
    {
        return false;
    }
    bool answer = true;
    // The name of the reference decides whether "?" marks are filled, and only the entry's first
    // statement gets the row. A nested reference is tested again by its own name, with the same
    // row.
    if (replace && CDmsStringUtilities::isReplaceQuery(command) && !entry.empty() &&
        !CDmsStringUtilities::handleReplace(entry[0].sql, row))
    {
        answer = false;
    }
    bool const named = !namedParameters.isNull() && namedParameters->size() > 0;
    for (SDmsCatalogStatement& statement : entry)
    {
        if (statement.sql.startsWith("$"))
        {
            if (!expandCatalog(catalog, statement.sql, statements, row, replace, namedParameters, depth + 1))
            {
                answer = false;
            }
            continue;
        }
        if (named)
        {
            CDmsStringUtilities::replaceNamedParameters(statement.sql, namedParameters, CZyString("&"));
        }
        statements.push_back(statement);
    }
    return answer;
}
} // namespace

// The text is an argument and not the format, so percent signs in it are printed as they are.
void CDmsStringUtilities::handleErrorOutput(char const* function, CZyString const& text)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "In Function: %s,  %s\n", function != nullptr ? function : "",
                     text.getBuffer());
}

void CDmsStringUtilities::handleErrorOutput(char const* function, int code, CZyString const& text)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                     "In Function: %s, the following error has occured: %d, which means: %s\n",
                     function != nullptr ? function : "", code, text.getBuffer());
}

// Replaces the content of words. Pieces are trimmed before the test, so one holding only white
// space is dropped too.
void CDmsStringUtilities::split(CZyString const& text, CZyString const& separators, TZyVector<CZyString>& words)
{
    TZyVector<CZyString> pieces;
    ZyStringUtilities::split(pieces, text, separators, true);
    words.clear();
    for (CZyString& piece : pieces)
    {
        piece.trim();
        if (!piece.isEmpty())
        {
            words.push_back(piece);
        }
    }
}

// Compares whole leading words without regard to case and ignores what follows: {"BEGIN",
// "IMMEDIATE"} gives eBeginTransaction. {"CREATE"} alone is shorter than each create phrase and
// ends as eOtherStatement.
ESqlCommand CDmsStringUtilities::classifyStatement(TZyVector<CZyString> const& words)
{
    if (words.empty())
    {
        return eOtherStatement;
    }
    SCommandTable const& table = commandTable();
    for (std::size_t p = 0; p < table.phrases.size(); ++p)
    {
        TZyVector<CZyString> const& phrase = table.phrases[p];
        if (words.size() < phrase.size())
        {
            continue;
        }
        bool match = true;
        for (std::size_t w = 0; match && w < phrase.size(); ++w)
        {
            CZyString lower(words[w]);
            ZyStringUtilities::toLower(lower);
            match = lower == phrase[w];
        }
        if (match)
        {
            return table.kinds[p];
        }
    }
    return eOtherStatement;
}

char const* CDmsStringUtilities::getCommandName(int kind)
{
    return kind >= 0 && kind <= eOtherStatement ? sCommandNames[kind] : "";
}

CZyString CDmsStringUtilities::toSqlLiteral(CDmsVarValue const& value)
{
    char number[64];
    switch (value.getType())
    {
    case CDmsVarValue::TYPE_INT32:
    case CDmsVarValue::TYPE_UINT32:
    case CDmsVarValue::TYPE_INT64:
    case CDmsVarValue::TYPE_UINT64:
    case CDmsVarValue::TYPE_BOOL:
        std::snprintf(number, sizeof number, "%lld", value.getInt64());
        return CZyString(number);
    case CDmsVarValue::TYPE_DOUBLE:
    {
        double const d = value.getDouble();
        if (std::isnan(d))
        {
            // SQL has no literal for NaN.
            return CZyString("NULL");
        }
        if (std::isinf(d))
        {
            // 9e999 lies beyond the range of a double, so reading it as one overflows to infinity.
            return CZyString(d > 0 ? "9e999" : "-9e999");
        }
        // 17 significant digits are enough to read back the same double. 2.0 prints as "2" and
        // gets ".0" below, while 1e20 prints as "1e+20" and already counts as real.
        std::snprintf(number, sizeof number, "%.17g", d);
        std::string text(number);
        // Stays a real number when read back.
        if (text.find_first_of(".e") == std::string::npos)
        {
            text += ".0";
        }
        return fromBytes(text);
    }
    case CDmsVarValue::TYPE_STRING:
    {
        std::string const raw = bytesOf(value.getString());
        std::string quoted("'");
        for (char c : raw)
        {
            quoted += c;
            // A quote inside the text is doubled, so it cannot end the literal: it's becomes
            // 'it''s'.
            if (c == '\'')
            {
                quoted += '\'';
            }
        }
        quoted += '\'';
        return fromBytes(quoted);
    }
    case CDmsVarValue::TYPE_BLOB:
    {
        static char const digits[] = "0123456789ABCDEF";
        CBlob const* const blob = value.getBlob();
        std::string hex("X'");
        // A blob without data gives X'', a blob of length zero and not NULL.
        if (blob != nullptr && blob->getData() != nullptr)
        {
            unsigned char const* const data = static_cast<unsigned char const*>(blob->getData());
            for (unsigned int i = 0; i < blob->getLength(); ++i)
            {
                hex += digits[data[i] >> 4];
                hex += digits[data[i] & 0xF];
            }
        }
        hex += '\'';
        return fromBytes(hex);
    }
    default:
        return CZyString("NULL");
    }
}

// Fills the "?" marks from left to right and needs exactly as many values as marks. It works on a
// copy, so text is unchanged when the answer is false. A null row counts as no values.
bool CDmsStringUtilities::handleReplace(CZyString& text, CDmsVarRow const& row)
{
    std::string copy = bytesOf(text);
    std::size_t from = 0;
    int const count = row.isNull() ? 0 : row->size();
    for (int i = 0; i < count; ++i)
    {
        std::size_t const mark = copy.find('?', from);
        if (mark == std::string::npos)
        {
            handleErrorOutput("handleReplace", CZyString("error more strings to replace than ?"));
            return false;
        }
        // Continue after the inserted value: a "?" inside it is data.
        std::string const literal = bytesOf(toSqlLiteral(row.get()->get(i)));
        copy.replace(mark, 1u, literal);
        // For "a=? AND b=?" with the string x? and 5, the first mark is at 2 and its literal 'x?'
        // has 4 characters, so the search goes on at 6 and the result is a='x?' AND b=5.
        from = mark + literal.size();
    }
    if (copy.find('?', from) != std::string::npos)
    {
        handleErrorOutput("handleReplace", CZyString("error more ? than strings to replace"));
        return false;
    }
    text = fromBytes(copy);
    return true;
}

bool CDmsStringUtilities::contains(CZyString const& text, CZyString const& part)
{
    return bytesOf(text).find(bytesOf(part)) != std::string::npos;
}

bool CDmsStringUtilities::isReplaceQuery(CZyString const& text)
{
    return contains(text, CZyString("_replace"));
}

// Works in one pass from left to right and moves past each inserted value, so a marker inside a
// value is not replaced. A marked name that the map lacks stays as it is.
void CDmsStringUtilities::replaceNamedParameters(CZyString& text, CDmsVarMap const& parameters, CZyString const& marker)
{
    if (parameters.isNull() || parameters->size() <= 0)
    {
        return;
    }
    CDmsVarMapImpl const& map = *parameters.get();
    std::string const mark = bytesOf(marker);
    std::string copy = bytesOf(text);
    std::size_t i = 0;
    while (i < copy.size())
    {
        bool replaced = false;
        if (copy.compare(i, mark.size(), mark) == 0)
        {
            for (int e = 0; e < map.size() && !replaced; ++e)
            {
                std::string const key = mark + bytesOf(map.get(e).first);
                std::size_t const end = i + key.size();
                // The next character must not continue the name: with id = 7, "&id AND &id2"
                // becomes "7 AND &id2", where a plain prefix match would turn &id2 into 72. An
                // empty key would match at every position.
                if (key.empty() || copy.compare(i, key.size(), key) != 0 ||
                    (end < copy.size() && isNameCharacter(copy[end])))
                {
                    continue;
                }
                std::string const literal = bytesOf(toSqlLiteral(map.get(e).second));
                copy.replace(i, key.size(), literal);
                i += literal.size();
                replaced = true;
            }
        }
        if (!replaced)
        {
            ++i;
        }
    }
    text = fromBytes(copy);
}

// Tests by opening, so the file must allow both reading and writing; one that can only be read
// gives false as well.
bool CDmsStringUtilities::checkExistensOfFile(CZyString const& path)
{
    if (path.isEmpty())
    {
        handleErrorOutput("checkExistensOfFile", CZyString("Path is empty"));
        return false;
    }
    int const fd = ::open(path.getBuffer(), O_RDWR | O_CLOEXEC);
    if (fd >= 0)
    {
        ::close(fd);
        return true;
    }
    handleErrorOutput("checkExistensOfFile   File", path + CZyString("does not exists"));
    return false;
}

// An empty path, or one that passes the access test, succeeds without calling mkdir. Only one
// level is created, so the parent must exist already.
CDmsResult CDmsStringUtilities::makeDirectory(CZyString const& path)
{
    // New directories 0755: nothing below the database root is world-writable.
    if (!path.isEmpty() && ::access(path.getBuffer(), X_OK) != 0 && ::mkdir(path.getBuffer(), 0755) != 0)
    {
        CZyString text;
        text.format("makeDirectory error : %d, in: %s\n", errno, path.getBuffer());
        handleErrorOutput("makeDirectory", text);
        return CDmsResult(Dms::SQL_IOERR, CZyString());
    }
    return CDmsResult(Dms::OK, CZyString());
}

// Creates what stands before each separator, from the top down. The part after the last separator
// is not created, so a file name can stand there: "/data/db/x.sq" makes "/data" and then
// "/data/db". Directories made before a failure remain.
CDmsResult CDmsStringUtilities::makePath(CZyString const& path)
{
    std::string const text = bytesOf(path);
    for (std::size_t i = 1; i < text.size(); ++i)
    {
        char const c = text[i];
        // Of a run of equal separators only the last one acts. One right after a colon is skipped,
        // so the "C:" of "C:\data" is not taken for a directory.
        if ((c != '/' && c != '\\') || (i + 1 < text.size() && text[i + 1] == c) || text[i - 1] == ':')
        {
            continue;
        }
        CDmsResult const result = makeDirectory(fromBytes(text.substr(0, i)));
        if (result.getCode() != Dms::OK)
        {
            return result;
        }
    }
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult CDmsStringUtilities::checkDirectory(CZyString const& path)
{
    CDmsResult const result = makePath(path);
    if (result.getCode() == Dms::SQL_IOERR)
    {
        handleErrorOutput("checkDirectory", CZyString("Could not create the database path: ") + path);
    }
    return result;
}

// Appends to statements without clearing it. Plain SQL yields one statement, and row and replace
// then have no effect.
bool CDmsStringUtilities::checkQueryCatalog(IDmsQueryCatalog* catalog, CZyString const& command,
                                            TZyVector<SDmsCatalogStatement>& statements, CDmsVarRow const& row,
                                            bool replace, CDmsVarMap const& namedParameters)
{
    if (command.startsWith("$"))
    {
        if (catalog == nullptr)
        {
            handleErrorOutput(
                "checkQueryCatalog",
                CZyString(
                    "The ConigurationClass is undefined, but the query seems to be part of the query catalog:  ") +
                    command);
            statements.push_back(SDmsCatalogStatement());
            return true;
        }
        return expandCatalog(catalog, command, statements, row, replace, namedParameters, 0);
    }
    SDmsCatalogStatement statement;
    statement.sql = command;
    if (!namedParameters.isNull() && namedParameters->size() > 0)
    {
        replaceNamedParameters(statement.sql, namedParameters, CZyString("&"));
    }
    statements.push_back(statement);
    return true;
}
