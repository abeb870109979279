#include <corekit_net/ZyIODescriptorDevice.hpp>

#include "ZyNetPrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit_net/ZyIODispatcher.hpp>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ZyIO
{
using namespace ZyPrivate;

namespace
{
// A write that never raises SIGPIPE on a socket whose peer has gone
// (the process would die of it); other descriptors get write(2).
ssize_t writeNoSignal(int fd, void const* data, unsigned int size)
{
    ssize_t const n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK)
    {
        return ::write(fd, data, size);
    }
    return n;
}
} // namespace

unsigned int DescriptorDevice::read_some(void* buffer, unsigned int size, error_code& ec)
{
    ssize_t n = ::read(mFd, buffer, size);
    ec = get_read_some_error_code(static_cast<int>(n));
    return n < 0 ? 0u : static_cast<unsigned int>(n);
}

void DescriptorDevice::read_all(void* buffer, unsigned int size, error_code& ec)
{
    if (!ZY_CHEAP_ASSERT(buffer != nullptr && size > 0))
    {
        ec = EINVAL;
        return;
    }
    unsigned char* p = static_cast<unsigned char*>(buffer);
    ssize_t n = 0;
    unsigned int const done =
        ZyNetPrivate::transferAll([&](unsigned int off) { return ::read(mFd, p + off, size - off); }, size, n);
    ec = get_read_all_error_code(static_cast<int>(n), static_cast<int>(done), static_cast<int>(size));
}

unsigned int DescriptorDevice::write_some(void const* data, unsigned int size, error_code& ec)
{
    ssize_t n = writeNoSignal(mFd, data, size);
    ec = get_write_some_error_code(static_cast<int>(n));
    return n < 0 ? 0u : static_cast<unsigned int>(n);
}

void DescriptorDevice::write_all(void const* data, unsigned int size, error_code& ec)
{
    if (!ZY_CHEAP_ASSERT(data != nullptr && size > 0))
    {
        ec = EINVAL;
        return;
    }
    unsigned char const* p = static_cast<unsigned char const*>(data);
    ssize_t n = 0;
    unsigned int const done =
        ZyNetPrivate::transferAll([&](unsigned int off) { return writeNoSignal(mFd, p + off, size - off); }, size, n);
    if (done < size && n == 0)
    {
        errno = 0; // no progress and no errno of its own: never success
    }
    ec = get_write_all_error_code(static_cast<int>(done), static_cast<int>(size));
}

error_code DescriptorDevice::close()
{
    if (mFd == -1)
    {
        return 0;
    }
    if (mDispatcher != nullptr)
    {
        mDispatcher->doRemoveAll(mFd);
    }
    int const err = ZyNetPrivate::closeDescriptor(mFd);
    mFd = -1;
    return to_error_code(err);
}

void DescriptorDevice::assign(int fd)
{
    if (mFd != -1 && mFd != fd)
    {
        close();
    }
    mFd = fd;
}

int DescriptorDevice::release()
{
    int const fd = mFd;
    mFd = -1;
    return fd;
}
} // namespace ZyIO
