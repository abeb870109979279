// The volume label of the file system that holds path (DCMD_FSYS_LABEL,
// bounded by a 1000 ms kernel time-out) into buffer.
#pragma once

#include <cstddef>

namespace mountables
{
bool getFSLabel(char const* path, char* buffer, std::size_t size);
}
