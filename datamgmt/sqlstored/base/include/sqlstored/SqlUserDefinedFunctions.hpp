#ifndef SQLSTORED_SQLUSERDEFINEDFUNCTIONS_HPP
#define SQLSTORED_SQLUSERDEFINEDFUNCTIONS_HPP

// The service's own scalar SQL functions, registered on every connection:
// powerof2, charat, concat, UTF8ToUpper, UTF8ToLower and regex.
struct sqlite3;

class CSqlUserDefinedFunctions
{
public:
    // A failed registration is logged and the next one still tried.
    static void registerFunctions(sqlite3* handle);
};

#endif
