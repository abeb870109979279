#ifndef SQLSTORED_SQLDATABASEINTERNAL_HPP
#define SQLSTORED_SQLDATABASEINTERNAL_HPP

// What the database's sources share.
#include <sqlite3.h>

namespace SqlDatabaseInternal
{
constexpr int sLogMajor = 17;

// Frees an sqlite3_mprintf text when it goes.
struct SSqlText
{
    explicit SSqlText(char* t) : text(t) {}
    ~SSqlText() { sqlite3_free(text); }
    char* text;
};
} // namespace SqlDatabaseInternal

#endif
