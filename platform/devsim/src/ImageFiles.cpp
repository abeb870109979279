#include "ImageFiles.hpp"

#include <sys/stat.h>

namespace devsim
{

void makeParentDirs(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

} // namespace devsim
