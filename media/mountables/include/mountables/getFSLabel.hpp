// The file-system devctls on a path: the path opened at its node's file,
// each devctl bounded by a kernel time-out.
#pragma once

#include <cstddef>

namespace mountables
{
// The path opened read-only at its node's file (-1 with errno).
int openUnitPath(char const* path);
// devctl code with buffer (cleared first) under a kernel time-out of
// timeoutMs: 0 or the errno.
int fsysDevctl(int fd, int code, char* buffer, std::size_t size, unsigned timeoutMs);

// The volume label of the file system that holds path (DCMD_FSYS_LABEL,
// bounded by a 1000 ms kernel time-out) into buffer.
bool getFSLabel(char const* path, char* buffer, std::size_t size);
} // namespace mountables
