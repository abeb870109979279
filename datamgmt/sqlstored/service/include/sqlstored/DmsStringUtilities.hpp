#ifndef SQLSTORED_DMSSTRINGUTILITIES_HPP
#define SQLSTORED_DMSSTRINGUTILITIES_HPP

// Statement words and kinds, parameter substitution into SQL text, query
// catalog expansion and the directory helpers of the SQL service.
#include <sqlstored/DmsServiceConfiguration.hpp>

#include <corekit/ZyVector.hpp>

enum ESqlCommand
{
    eCreateDatabase = 0,
    eCreateTable = 1,
    eCreateView = 2,
    eCloseDatabase = 3,
    eOpenExternalDatabase = 4,
    eCreateIndex = 5,
    eBeginTransaction = 6,
    eRollbackTransaction = 7,
    eCommitTransaction = 8,
    eAttachDatabase = 9,
    eDetachDatabase = 10,
    eConnectQDB = 11,
    eOtherStatement = 12
};

class CDmsStringUtilities
{
public:
    static void handleErrorOutput(char const* function, CZyString const& text);
    static void handleErrorOutput(char const* function, int code, CZyString const& text);

    // Pieces between any of the separator characters, trimmed, empty ones
    // dropped.
    static void split(CZyString const& text, CZyString const& separators, TZyVector<CZyString>& words);
    static ESqlCommand classifyStatement(TZyVector<CZyString> const& words);
    // Kind name of a value of ESqlCommand, "" outside the table.
    static char const* getCommandName(int kind);

    // Each "?" in turn takes the next value of the row as an SQL literal;
    // false (text unchanged) when the counts differ.
    static bool handleReplace(CZyString& text, CDmsVarRow const& row);
    static bool contains(CZyString const& text, CZyString const& part);
    static bool isReplaceQuery(CZyString const& text);
    // Every marker + name not followed by a name character takes the value
    // as an SQL literal.
    static void replaceNamedParameters(CZyString& text, CDmsVarMap const& parameters, CZyString const& marker);
    // The value as SQL text that reads back as the same value.
    static CZyString toSqlLiteral(CDmsVarValue const& value);

    // The file opens for reading and writing.
    static bool checkExistensOfFile(CZyString const& path);
    static CDmsResult makeDirectory(CZyString const& path);
    // Creates the directories of a file path (not the file's name).
    static CDmsResult makePath(CZyString const& path);
    static CDmsResult checkDirectory(CZyString const& path);

    // Expands a command through the query catalog; false when a reference
    // is unknown or a replace query's counts differ.
    static bool checkQueryCatalog(IDmsQueryCatalog* catalog, CZyString const& command,
                                  TZyVector<SDmsCatalogStatement>& statements, CDmsVarRow const& row, bool replace,
                                  CDmsVarMap const& namedParameters);
};

#endif
