// Path checks the jobs share.
#include "JobPaths.hpp"

namespace SwdlJobPaths
{
bool hasDotDot(std::string const& path)
{
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
        {
            end = path.size();
        }
        if (end - start == 2 && path.compare(start, 2, "..") == 0)
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}
} // namespace SwdlJobPaths
