// Helpers of the storage models' image files.
#pragma once

#include <string>

namespace devsim
{

// Makes the folders above path (0755) that do not exist yet.
void makeParentDirs(const std::string& path);

} // namespace devsim
