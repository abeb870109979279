#ifndef SQLBENCH_RECORDSETFILL_HPP
#define SQLBENCH_RECORDSETFILL_HPP

// What a query job does with a connection's result: all its rows copied
// into a result container.
#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsRecordset.hpp>

#include <benchmark/benchmark.h>

namespace sqlbench
{
// The number of rows the container got.
inline int fillRecordset(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& result)
{
    CDmsRecordset set(new CDmsRecordsetImpl());
    const_cast<CDmsRecordsetImpl*>(set.get())->set(result, true, EMPTY_TYPES, -1, -1);
    benchmark::DoNotOptimize(set.get());
    return set->size();
}
} // namespace sqlbench

#endif
