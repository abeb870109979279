/* Client calls of the database server, served in-process on SQLite files.
 *
 * A database name with a '/' is a file path; a bare name is "<name>.db" in
 * $PLAT_QDB_DIR, or in the qdb/ directory of this process's node when that is
 * unset. The file must exist: the server knows only its databases.
 *
 * Error codes and texts are SQLite's primary codes and messages; a failing
 * call returns -1 (or NULL) and sets errno. One connection serves one thread;
 * plat_qdb_interrupt alone may come from another. */
#ifndef PLAT_QDB_H
#define PLAT_QDB_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct plat_qdb_hdl plat_qdb_hdl_t;
    typedef struct plat_qdb_result plat_qdb_result_t;

    /* Cell and binding types. */
    enum
    {
        PLAT_QDB_INTEGER = 1, /* int64, little-endian, 8 bytes */
        PLAT_QDB_FLOAT = 2,   /* double, 8 bytes */
        PLAT_QDB_TEXT = 3,    /* cells: NUL-terminated, length with the NUL */
        PLAT_QDB_BLOB = 5,
        PLAT_QDB_NULL = 6
    };

    /* Opens the database read-write (never creates it); flags are accepted
     * and not used. NULL with errno ENOENT for an unknown database. */
    plat_qdb_hdl_t* plat_qdb_connect(const char* name, int flags);
    /* Frees the connection, its statements and its pending result; 0 or -1. */
    int plat_qdb_disconnect(plat_qdb_hdl_t* db);

    int plat_qdb_geterrcode(plat_qdb_hdl_t* db);
    /* Valid until the next call on the connection. */
    const char* plat_qdb_geterrmsg(plat_qdb_hdl_t* db);
    /* 1 on success, -1 on failure. */
    int plat_qdb_setbusytimeout(plat_qdb_hdl_t* db, int ms);

    /* SQLite's printf forms (%q, %Q, %w) into memory that free() releases. */
    char* plat_qdb_vmprintf(const char* format, va_list args);

    /* Runs every statement of sql (no formatting); keeps no rows. 0 or -1. */
    int plat_qdb_statement(plat_qdb_hdl_t* db, const char* sql);

    /* Prepares exactly one statement of the first len bytes of sql: its id
     * (ids are reused after free) or -1. */
    int plat_qdb_stmt_init(plat_qdb_hdl_t* db, const char* sql, uint32_t len);
    /* Applies and clears the values recorded by plat_qdb_binding, runs the
     * statement to its end and keeps all its rows as the pending result.
     * values and count are kept for the call's form and must be NULL and 0.
     * 0 or -1. */
    int plat_qdb_stmt_exec(plat_qdb_hdl_t* db, int stmtid, const void* values, uint32_t count);
    int plat_qdb_stmt_free(plat_qdb_hdl_t* db, int stmtid);

    /* Records a copy of a value for parameter index (from 1) of the next
     * plat_qdb_stmt_exec: type PLAT_QDB_INTEGER (8 bytes), PLAT_QDB_FLOAT (8
     * bytes), PLAT_QDB_TEXT (length without the NUL), PLAT_QDB_BLOB or
     * PLAT_QDB_NULL (no data). -1 for a bad type, index or data. */
    int plat_qdb_binding(plat_qdb_hdl_t* db, int index, int type, const void* data, int length);

    /* Of result when given, else of the connection's last statement. */
    int plat_qdb_rowchanges(plat_qdb_hdl_t* db, plat_qdb_result_t* result);
    int64_t plat_qdb_last_insert_rowid(plat_qdb_hdl_t* db, plat_qdb_result_t* result);

    /* Stops the connection's running statement (SQLite's interrupt code);
     * safe against a disconnect racing it. 0 or -1. One that comes while no
     * run (plat_qdb_stmt_exec, plat_qdb_statement) goes on stops the next
     * run at its start; the end of every run drops it. */
    int plat_qdb_interrupt(plat_qdb_hdl_t* db);

    /* SQLite's process-wide figures. */
    int64_t plat_qdb_sql_memory_used(plat_qdb_hdl_t* db);
    int plat_qdb_sql_release_memory(plat_qdb_hdl_t* db, int bytes);
    int64_t plat_qdb_sql_memory_highwater(plat_qdb_hdl_t* db, int reset);

    /* Takes the pending result (the caller frees it); NULL when none. */
    plat_qdb_result_t* plat_qdb_getresult(plat_qdb_hdl_t* db);
    int plat_qdb_freeresult(plat_qdb_result_t* result);

    /* -1 for a NULL result. */
    int plat_qdb_rows(plat_qdb_result_t* result);
    int plat_qdb_columns(plat_qdb_result_t* result);
    /* NULL or -1 when out of range or unknown. */
    const char* plat_qdb_column_name(plat_qdb_result_t* result, int col);
    int plat_qdb_column_index(plat_qdb_result_t* result, const char* name);
    /* The cell's bytes (NULL for a null cell), type and length; NULL or -1
     * when the row or column is out of range. */
    void* plat_qdb_cell(plat_qdb_result_t* result, int row, int col);
    int plat_qdb_cell_type(plat_qdb_result_t* result, int row, int col);
    int plat_qdb_cell_length(plat_qdb_result_t* result, int row, int col);

#ifdef __cplusplus
}
#endif
#endif
