// The service configuration's print (the print-configuration request).
#pragma once

#include <hddmgr_core/ConfigData.hpp>

#include <string>

namespace NHddMgrGeneral
{

// Logs the six sections, one message each, after the heading.
void printConfiguration(const NHddMgrConfigurationData::CConfigData& config, bool dummyMode, bool parkHeadsOnExit);

// A utility's arguments joined with single blanks, at most 98 characters:
// the join stops before an argument that would not fit.
std::string joinUtilArguments(const char* const* utilParams);

} // namespace NHddMgrGeneral
