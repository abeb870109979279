#include <persistency/OperationId.hpp>

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace
{
std::uint32_t drawStartNumber()
{
    std::uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
    {
        // Without the random source: the start time and the process id.
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        value = static_cast<std::uint32_t>(t.tv_nsec) ^ (static_cast<std::uint32_t>(t.tv_sec) << 7) ^
                (static_cast<std::uint32_t>(getpid()) << 16);
    }
    return value;
}

std::uint32_t const gStartNumber = drawStartNumber();
} // namespace

std::uint8_t operationIdCheckByte(std::uint32_t low24)
{
    // A 32-bit finaliser over the id and the start number; the byte is then
    // folded onto 1 to 254.
    std::uint32_t x = (low24 & 0xFFFFFFu) ^ gStartNumber;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return static_cast<std::uint8_t>(1u + (x % 254u));
}

std::uint32_t makeOperationId(int counter, int session)
{
    std::uint32_t const low =
        ((static_cast<std::uint32_t>(counter) << 12) & 0xFFFFFFu) | (static_cast<std::uint32_t>(session) & 0xFFFu);
    return low | (static_cast<std::uint32_t>(operationIdCheckByte(low)) << 24);
}

int operationIdCounter(std::uint32_t id)
{
    if ((id >> 24) != operationIdCheckByte(id & 0xFFFFFFu))
    {
        return -1;
    }
    return static_cast<int>((id >> 12) & 0xFFFu);
}

int operationIdSession(std::uint32_t id)
{
    if ((id >> 24) != operationIdCheckByte(id & 0xFFFFFFu))
    {
        return 0;
    }
    return static_cast<int>(id & 0xFFFu);
}
