#include "LogLock.hpp"

#include <communication/Util.hpp>

#include <plat/fd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace communication
{

bool Util::sleepMs(uint32_t ms)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return nanosleep(&ts, nullptr) == 0;
}

bool Util::isReady(const char* name)
{
    if (!name || strnlen(name, kMaxReadyName + 1) > kMaxReadyName)
    {
        return false;
    }
    char path[sizeof "/dev/" + kMaxReadyName];
    snprintf(path, sizeof path, "/dev/%s", name);
    struct stat st;
    return plat_stat(path, &st) == 0;
}

void Util::waitFor(const char* path)
{
    struct stat st;
    while (plat_stat(path, &st) != 0)
    {
        sleepMs(10);
    }
}

void Util::dumpMem(const char* prefix, const void* data, size_t length)
{
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // One block: the lines of a dump stay together in the log.
    detail::LogLock lock;
    char* line = lock.buffer();
    const size_t room = detail::kLogBufferSize;
    for (size_t at = 0; at < length; at += 16)
    {
        size_t n = static_cast<size_t>(snprintf(line, room, "%s", prefix));
        if (n > room - 1 - 16 * 2 - 4)
        {
            n = room - 1 - 16 * 2 - 4; // a long prefix is cut, the bytes are kept
        }
        const size_t end = length - at < 16 ? length : at + 16;
        for (size_t i = at; i < end; ++i)
        {
            line[n++] = kHex[bytes[i] >> 4];
            line[n++] = kHex[bytes[i] & 15];
            if ((i - at) % 4 == 3)
            {
                line[n++] = ' ';
            }
        }
        line[n] = '\0';
        lock.text(line);
    }
}

} // namespace communication
