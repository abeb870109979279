/*
 * Turns the run time of a statement into one line of prefix, SQL and milliseconds, and passes it
 * to CSqlTrace::write unless it is below the threshold.
 */
#include <sqlstored/SqlProfile.hpp>
#include <sqlstored/SqlTrace.hpp>

#include <sqlstore_values/DmsConverter.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <string>

namespace
{
CZyTraceScopeDef sProfileScope("imp_sys_data_pf_dms_src_server_base_CSqlProfile", "profile");
} // namespace

void CSqlProfile::profile(char const* sql, unsigned long long nanoseconds)
{
    // Whole milliseconds are compared: 1999999 ns counts as 1 and is dropped at a threshold of 2,
    // while a threshold of 0 reports every statement.
    if (sql == nullptr || nanoseconds / 1000000ull < mThreshold)
    {
        return;
    }
    CZyString const duration = CDmsConverter::convertDoubleToString(static_cast<double>(nanoseconds) / 1000000.0,
                                                                    CDmsConverter::DELIMITER_POINT, 8);
    std::string line(mPrefix.getBuffer() != nullptr ? mPrefix.getBuffer() : "");
    line += ' ';
    line += sql;
    line += " duration in msec: ";
    line += duration.getBuffer() != nullptr ? duration.getBuffer() : "";
    line += '\n';
    CSqlTrace::write(mSetting, sProfileScope, line.c_str(),
                     "Unknown mProfileOutputSetting, for more information see DSYSDmsAdministration.zysi file\n");
}
