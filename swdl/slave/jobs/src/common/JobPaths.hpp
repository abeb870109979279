#ifndef SWDLJOBS_SRC_COMMON_JOBPATHS_HPP
#define SWDLJOBS_SRC_COMMON_JOBPATHS_HPP

// Path checks the jobs share.
#include <string>

namespace SwdlJobPaths
{
// A ".." component, with "\" read as "/": such a path can leave any root.
bool hasDotDot(std::string const& path);
} // namespace SwdlJobPaths

#endif
