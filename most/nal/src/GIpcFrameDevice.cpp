#include <most/GIpcFrameDevice.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

CGIpcChannelDevice::CGIpcChannelDevice(const std::string& path, bool forWriting)
{
    mFd = plat_open(path.c_str(), forWriting ? O_WRONLY : O_RDONLY);
    if (pipe2(mStop, O_CLOEXEC) != 0)
        mStop[0] = mStop[1] = -1;
}

CGIpcChannelDevice::~CGIpcChannelDevice()
{
    if (mFd >= 0)
        plat_close(mFd);
    for (int fd : mStop)
        if (fd >= 0)
            close(fd);
}

void CGIpcChannelDevice::stop()
{
    if (mStop[1] >= 0)
    {
        char c = 0;
        (void)!::write(mStop[1], &c, 1);
    }
}

long CGIpcChannelDevice::read(uint8_t* buffer, size_t size, int timeoutMs)
{
    if (mFd < 0)
    {
        mLastError = EBADF;
        return -1;
    }
    struct pollfd p[2] = {{mFd, POLLIN, 0}, {mStop[0], POLLIN, 0}};
    int r = plat_poll(p, mStop[0] >= 0 ? 2 : 1, timeoutMs);
    if (r < 0)
    {
        mLastError = errno;
        return errno == EINTR ? 0 : -1;
    }
    if (r == 0 || (p[1].revents & POLLIN))
        return 0;
    ssize_t n = plat_read(mFd, buffer, size);
    if (n < 0)
    {
        mLastError = errno;
        return errno == EAGAIN ? 0 : -1;
    }
    return long(n);
}

bool CGIpcChannelDevice::write(const uint8_t* data, size_t length)
{
    if (mFd < 0)
    {
        mLastError = EBADF;
        return false;
    }
    if (plat_write(mFd, data, length) == ssize_t(length))
        return true;
    // Nobody can take it now (no reader yet, or its queue is full).
    mLastError = (errno == EBUSY || errno == EAGAIN || errno == ENOMEM) ? ERROR_BUSY : errno;
    return false;
}

long CGIpcMemoryFrameDevice::read(uint8_t* buffer, size_t size, int)
{
    std::lock_guard<std::mutex> g(mMutex);
    if (mFrames.empty())
        return 0;
    std::vector<uint8_t> f = std::move(mFrames.front());
    mFrames.pop_front();
    size_t n = f.size() < size ? f.size() : size;
    memcpy(buffer, f.data(), n);
    return long(n);
}

bool CGIpcMemoryFrameDevice::write(const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> g(mMutex);
    mFrames.emplace_back(data, data + length);
    return true;
}

std::vector<std::vector<uint8_t>> CGIpcMemoryFrameDevice::takeFrames()
{
    std::lock_guard<std::mutex> g(mMutex);
    std::vector<std::vector<uint8_t>> out(mFrames.begin(), mFrames.end());
    mFrames.clear();
    return out;
}

void CGIpcMemoryFrameDevice::put(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> g(mMutex);
    mFrames.push_back(frame);
}

size_t CGIpcMemoryFrameDevice::pending() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mFrames.size();
}
