#ifndef SQLSTORE_CLIENT_DMSFACADETYPES_HPP
#define SQLSTORE_CLIENT_DMSFACADETYPES_HPP

#include <sqlstore_values/DmsQuery.hpp>

// The facade's own enumerations; the facade converts them to and from the
// interface enumerations (values outside a table fall back to a default).
// Dms::ExecutionFlags comes with the containers' queries.
namespace Dms
{
enum TransactionMode
{
    TRANSACTION_NONE = 0,
    TRANSACTION_DEFERRED = 1,
    TRANSACTION_IMMEDIATE = 2,
    TRANSACTION_EXCLUSIVE = 3
};

enum TableState
{
    TABLE_STATE_0 = 0,
    TABLE_STATE_1 = 1,
    TABLE_STATE_2 = 2,
    TABLE_STATE_3 = 3,
    TABLE_STATE_4 = 4,
    TABLE_STATE_5 = 5,
    TABLE_STATE_6 = 6
};

enum DatabaseState
{
    DATABASE_STATE_0 = 0,
    DATABASE_STATE_1 = 1,
    DATABASE_STATE_2 = 2,
    DATABASE_STATE_3 = 3
};

enum DatabaseCloseMode
{
    CLOSE_MODE_0 = 0,
    CLOSE_MODE_1 = 1,
    CLOSE_MODE_2 = 2
};

enum TraceSetting
{
    TRACE_SETTING_STDOUT = 0,
    TRACE_SETTING_TRACE = 1,
    TRACE_SETTING_SYSLOG = 2
};

// The request kind passed with administration results.
enum AdministrationRequest
{
    ADMIN_SQL_STATEMENT = 0,
    ADMIN_SET_COLLATION_KEY_LEVEL = 1,
    ADMIN_SET_LOCALE = 2,
    ADMIN_BACKUP = 3,
    ADMIN_CANCEL_QUERY = 4,
    ADMIN_EXECUTE_STARTUP_SCRIPT = 5,
    ADMIN_STARTUP_SCRIPT_RESULT = 6,
    ADMIN_RESTORE_BACKUP = 7,
    ADMIN_NONE = 8
};

} // namespace Dms

#endif
