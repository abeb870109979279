/*
 * Adds SQL functions for squaring, character access, joining, case mapping and pattern search to a
 * SQLite connection. registerFunctions walks a table and hands each callback to SQLite, which
 * later calls it with the arguments of the SQL expression. Text results go through resultText,
 * which gives SQLite a copy that it owns. A callback that returns without setting a result yields
 * NULL, and several use this for NULL input.
 */
#include <sqlstored/SqlUserDefinedFunctions.hpp>

#include <sortkey_icu40/RegexForUTF8Char.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyStringUtilities.hpp>
#include <corekit/ZySyslog.hpp>

#include <sqlite3.h>

#include <cstring>

namespace
{
char const* const sFile = "CSqlUserDefinedFunctions";

// The whole text as the result, in SQLite's own memory.
void resultText(sqlite3_context* context, char const* bytes, unsigned int length)
{
    // The extra byte holds the terminator and keeps the size above zero for empty text;
    // sqlite3_malloc(0) returns null, which would look like lack of memory.
    char* const copy = static_cast<char*>(sqlite3_malloc(static_cast<int>(length) + 1));
    if (copy == nullptr)
    {
        sqlite3_result_error_nomem(context);
        return;
    }
    // Empty text may come with a null pointer, which memcpy must not receive even for zero bytes.
    if (length > 0u)
    {
        std::memcpy(copy, bytes, length);
    }
    copy[length] = 0;
    // With sqlite3_free as destructor SQLite takes the buffer over, so it must not be freed here.
    sqlite3_result_text(context, copy, static_cast<int>(length), sqlite3_free);
}

void powerOf2(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1)
    {
        doAssert(__LINE__, sFile, "1: Wrong argument for power of 2");
        return;
    }
    switch (sqlite3_value_type(argv[0]))
    {
    case SQLITE_INTEGER:
    {
        // Squares the argument, so 3 gives 9. The product is formed unsigned because signed
        // overflow is undefined; it wraps instead, and 4294967296 squared gives 0.
        unsigned long long const x = static_cast<unsigned long long>(sqlite3_value_int64(argv[0]));
        sqlite3_result_int64(context, static_cast<sqlite3_int64>(x * x));
        break;
    }
    case SQLITE_NULL:
        sqlite3_result_null(context);
        break;
    // Text and blobs are converted to a number by SQLite: '1.5' gives 2.25.
    default:
    {
        double const d = sqlite3_value_double(argv[0]);
        sqlite3_result_double(context, d * d);
        break;
    }
    }
}

void charAt(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 2)
    {
        doAssert(__LINE__, sFile, "2: Wrong argument for char at");
        return;
    }
    unsigned char const* const text = sqlite3_value_text(argv[0]);
    if (text == nullptr)
    {
        return;
    }
    // Positions start at 1, and anything lower is treated as 1.
    int const wanted = sqlite3_value_int(argv[1]) < 1 ? 1 : sqlite3_value_int(argv[1]);
    int number = 0;
    for (unsigned char const* p = text; *p != 0;)
    {
        unsigned char const* end = p + 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so code points are counted and
        // not bytes. In "aéb" position 2 returns the two bytes of "é".
        while (*end != 0 && (*end & 0xC0u) == 0x80u)
        {
            ++end;
        }
        if (++number == wanted)
        {
            resultText(context, reinterpret_cast<char const*>(p), static_cast<unsigned int>(end - p));
            return;
        }
        p = end;
    }
    // A position behind the last character gives empty text, whereas NULL input gives NULL.
    resultText(context, "", 0u);
}

void concat(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    CZyString joined;
    for (int i = 0; i < argc; ++i)
    {
        unsigned char const* const text = sqlite3_value_text(argv[i]);
        // NULL arguments are skipped, so 'a', NULL, 'b' gives "ab", and three NULLs give empty
        // text and not NULL.
        if (text != nullptr)
        {
            // sqlite3_value_bytes is asked after sqlite3_value_text, so that it counts the bytes
            // of the UTF-8 form just produced.
            joined.append(reinterpret_cast<char const*>(text), static_cast<unsigned int>(sqlite3_value_bytes(argv[i])));
        }
    }
    resultText(context, joined.getBuffer(), joined.getByteLength());
}

void caseMapped(sqlite3_context* context, sqlite3_value* value, bool upper)
{
    unsigned char const* const text = sqlite3_value_text(value);
    if (text == nullptr)
    {
        return;
    }
    // Built without a length, so the text ends at its first zero byte. The length for the result
    // is taken after the mapping, which may change it.
    CZyString mapped(reinterpret_cast<char const*>(text));
    if (upper)
    {
        ZyStringUtilities::toUpper(mapped);
    }
    else
    {
        ZyStringUtilities::toLower(mapped);
    }
    resultText(context, mapped.getBuffer(), mapped.getByteLength());
}

void toUpper(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1)
    {
        doAssert(__LINE__, sFile, "3: Wrong argument for UTF8StringToUpper");
        return;
    }
    caseMapped(context, argv[0], true);
}

void toLower(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1)
    {
        doAssert(__LINE__, sFile, "4: Wrong argument for UTF8StringToLower");
        return;
    }
    caseMapped(context, argv[0], false);
}

void regex(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 2)
    {
        doAssert(__LINE__, sFile, "5: Wrong argument for regular expression search");
        return;
    }
    // The pattern is the first argument and the text to search the second.
    unsigned char const* const pattern = sqlite3_value_text(argv[0]);
    unsigned char const* const text = sqlite3_value_text(argv[1]);
    if (pattern == nullptr || text == nullptr)
    {
        return;
    }
    int status = 0;
    CRegexForUTF8Char search(CZyString("icudt40l.dat"), status);
    CZyString const subject(reinterpret_cast<char const*>(text));
    // A match returns the whole searched text, not the matched part or a truth value; no match
    // sets no result and so gives NULL.
    if (search.searchFor(CZyString(reinterpret_cast<char const*>(pattern)), subject, 0, status) != -1)
    {
        resultText(context, subject.getBuffer(), subject.getByteLength());
    }
}

struct SFunction
{
    char const* name;
    int arguments;
    int encoding;
    void (*function)(sqlite3_context*, int, sqlite3_value**);
    char const* failure;
};

// SQLite selects a function by name and argument count, so concat takes exactly three arguments.
// Names are matched without regard to ASCII case, so charAt in SQL finds "charat".
SFunction const sFunctions[] = {
    {"powerof2", 1, SQLITE_ANY, powerOf2, "Could not register user defined function powerof2\n"},
    {"charat", 2, SQLITE_UTF8, charAt, "Could not register user defined function charAt\n"},
    {"concat", 3, SQLITE_UTF8, concat, "Could not register user defined function concat\n"},
    {"UTF8ToUpper", 1, SQLITE_UTF8, toUpper, "Could not register user defined function toUpper\n"},
    {"UTF8ToLower", 1, SQLITE_UTF8, toLower, "Could not register user defined function toLower\n"},
    {"regex", 2, SQLITE_UTF8, regex, "Could not register user defined function regex\n"},
};
} // namespace

void CSqlUserDefinedFunctions::registerFunctions(sqlite3* handle)
{
    if (handle == nullptr)
    {
        doAssert(__LINE__, sFile, "6: Database handle is null");
        return;
    }
    // SQLite keeps functions per connection, so this has to run for each handle that needs them.
    // One failed registration is logged and the others are still tried.
    for (SFunction const& f : sFunctions)
    {
        if (sqlite3_create_function(handle, f.name, f.arguments, f.encoding, nullptr, f.function, nullptr, nullptr) !=
            SQLITE_OK)
        {
            ZySyslog::logMsg(17, ZySyslog::WARNING, "%s", f.failure);
        }
    }
}
