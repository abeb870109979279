#ifndef COREKIT_FUZZ_FUZZSUPPORT_HPP
#define COREKIT_FUZZ_FUZZSUPPORT_HPP

// Helpers of the fuzz targets: the input as a file, and the check that a
// string's walk agrees with its stored count.
#include <corekit/ZyString.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace FuzzSupport
{
// The bytes as an anonymous file, named by its /proc path while it lives.
class MemFile
{
public:
    MemFile(const std::uint8_t* data, std::size_t size) : mFd(memfd_create("fuzz", MFD_CLOEXEC))
    {
        if (mFd >= 0 && size > 0 && write(mFd, data, size) != static_cast<ssize_t>(size))
        {
            close(mFd);
            mFd = -1;
        }
        std::snprintf(mPath, sizeof mPath, "/proc/self/fd/%d", mFd);
    }
    ~MemFile()
    {
        if (mFd >= 0)
            close(mFd);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    bool ok() const { return mFd >= 0; }
    const char* path() const { return mPath; }

private:
    int mFd;
    char mPath[64];
};

inline void walkAgrees(const CZyString& s)
{
    unsigned int walked = 0;
    for (CZyString::const_iterator i = s.getStart(); i != s.getEnd(); ++i)
    {
        if (++walked > s.getLength())
            std::abort(); // the walk passes the stored count
    }
    if (walked != s.getLength())
        std::abort();
}
} // namespace FuzzSupport

#endif
