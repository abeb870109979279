// The flash of the update tests through the driver's served raw partitions
// ("/dev/fs1" of the test's node, "/net/<node>/dev/fs1" of another), in the
// pieces of at most 64 KiB that the driver takes, and its control node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace swdljobtest
{
// n bytes at address; a failed open or a short read is a test failure.
std::vector<unsigned char> readFlash(std::string const& device, uint32_t address, size_t n);
// Programs bytes at address (clears bits only); false when it failed.
bool writeFlash(std::string const& device, uint32_t address, std::vector<unsigned char> const& bytes);
// One command line to node's flash driver ("fault ...", "cut ..."); the
// first line of its answer.
std::string flashDriverControl(std::string const& node, std::string const& line);
} // namespace swdljobtest
