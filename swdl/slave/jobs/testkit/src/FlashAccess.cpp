// The update tests' reads and writes of the served flash.
#include <swdljobs/testkit/FlashAccess.hpp>

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>

namespace swdljobtest
{
namespace
{
// Byte ranges of a flash device go through plain open, seek, read and write calls in pieces of at
// most 64 KiB, and each call opens and closes its own descriptor. Driver commands take a similar
// route, with one line out and one line back.
size_t const kPiece = 0x10000;
}

// Bytes that could not be read stay zero in the result, which has n elements in either case; the
// failed expectation marks the test but does not stop it.
std::vector<unsigned char> readFlash(std::string const& device, uint32_t address, size_t n)
{
    std::vector<unsigned char> out(n);
    int const fd = plat_open(device.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << device;
    size_t done = 0;
    if (fd >= 0 && plat_lseek(fd, static_cast<off_t>(address), SEEK_SET) == static_cast<off_t>(address))
    {
        while (done < n)
        {
            ssize_t const r = plat_read(fd, out.data() + done, std::min(n - done, kPiece));
            if (r <= 0)
            {
                break;
            }
            done += static_cast<size_t>(r);
        }
    }
    if (fd >= 0)
    {
        plat_close(fd);
    }
    EXPECT_EQ(n, done) << device << " at " << address;
    return out;
}

bool writeFlash(std::string const& device, uint32_t address, std::vector<unsigned char> const& bytes)
{
    int const fd = plat_open(device.c_str(), O_RDWR);
    bool ok = fd >= 0 && plat_lseek(fd, static_cast<off_t>(address), SEEK_SET) == static_cast<off_t>(address);
    // 0x18000 bytes go out as 0x10000 and 0x8000; a short write ends the loop and gives false.
    for (size_t done = 0; ok && done < bytes.size(); done += kPiece)
    {
        size_t const n = std::min(bytes.size() - done, kPiece);
        ok = plat_write(fd, bytes.data() + done, n) == static_cast<ssize_t>(n);
    }
    if (fd >= 0)
    {
        plat_close(fd);
    }
    return ok;
}

std::string flashDriverControl(std::string const& node, std::string const& line)
{
    int const fd = plat_open(("/net/" + node + "/dev/devsim/devf-generic").c_str(), O_RDWR);
    if (fd < 0)
    {
        return "open failed";
    }
    std::string answer;
    if (plat_write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
    {
        char b[256];
        ssize_t const n = plat_read(fd, b, sizeof b);
        answer.assign(b, n > 0 ? static_cast<size_t>(n) : 0);
    }
    plat_close(fd);
    // Without a newline find() gives npos, and the whole answer is returned.
    return answer.substr(0, answer.find('\n'));
}
} // namespace swdljobtest
