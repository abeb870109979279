#ifndef SQLBENCH_PLAINROWS_HPP
#define SQLBENCH_PLAINROWS_HPP

// The baseline of the select benchmarks: the rows of
// "id, big, ratio, name, payload" read straight from SQLite into plain
// structs, each column copied out once.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sqlbench
{
struct SPlainRow
{
    int id;
    long long big;
    double ratio;
    std::string name;
    std::vector<std::uint8_t> payload;
};

// Steps the statement to its end; resetting it is the caller's.
inline std::vector<SPlainRow> readPlainRows(sqlite3_stmt* st)
{
    std::vector<SPlainRow> rows;
    while (sqlite3_step(st) == SQLITE_ROW)
    {
        SPlainRow r;
        r.id = sqlite3_column_int(st, 0);
        r.big = sqlite3_column_int64(st, 1);
        r.ratio = sqlite3_column_double(st, 2);
        r.name.assign(reinterpret_cast<char const*>(sqlite3_column_text(st, 3)),
                      static_cast<std::size_t>(sqlite3_column_bytes(st, 3)));
        std::uint8_t const* const b = static_cast<std::uint8_t const*>(sqlite3_column_blob(st, 4));
        r.payload.assign(b, b + sqlite3_column_bytes(st, 4));
        rows.push_back(std::move(r));
    }
    return rows;
}
} // namespace sqlbench

#endif
