// The libraries a shared object or program names in its dynamic section,
// for tests that check what a deliverable links.
#pragma once

#include <string>
#include <vector>

namespace plat
{
namespace test
{
// The DT_NEEDED names of a 64-bit ELF file, in order; empty when the file
// cannot be read or is no such file.
std::vector<std::string> neededLibraries(const std::string& path);
} // namespace test
} // namespace plat
