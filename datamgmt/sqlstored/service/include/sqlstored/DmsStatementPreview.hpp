#ifndef SQLSTORED_DMSSTATEMENTPREVIEW_HPP
#define SQLSTORED_DMSSTATEMENTPREVIEW_HPP

// The SQL text of a catalog entry with its "?" filled from a parameter row,
// for display only: strings appear between double quotes, other values as
// their text. Nothing of it is ever run.
#include <sqlstore_values/DmsResult.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <vector>

struct SDmsUnmatchedParameter
{
    std::int32_t parameter;
    std::int32_t statement;
    std::int32_t slot;
};

namespace DmsStatementPreview
{
// Fills the statements in place; 80 when "?" are left over, else 0.
CDmsResult fill(TZyVector<CZyString>& statements, CDmsVarRow const& row,
                std::vector<SDmsUnmatchedParameter>& unmatched);
// A 32-bit count, then three little-endian 32-bit values per record.
CZyBuffer unmatchedToBuffer(std::vector<SDmsUnmatchedParameter> const& unmatched);
} // namespace DmsStatementPreview

#endif
