#include <someip/InputDropCounters.hpp>

namespace SomeIP
{

std::array<std::atomic<uint64_t>, CInputDropCounters::ReasonCount> CInputDropCounters::sCounts{};

CInputDropCounters::Reason CInputDropCounters::forHeaderResult(int result)
{
    switch (result)
    {
    case -1:
        return BadHeaderMalformed;
    case 1:
        return BadHeaderNotOk;
    case 7:
        return BadHeaderWrongVersion;
    default:
        return BadHeaderOther;
    }
}

CInputDropCounters::Snapshot CInputDropCounters::snapshot()
{
    Snapshot s{};
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = sCounts[i].load(std::memory_order_relaxed);
    return s;
}

const char* CInputDropCounters::name(Reason r)
{
    static const char* const names[ReasonCount] = {
        "bad header (malformed)",
        "bad header (type or return code)",
        "bad header (protocol version)",
        "bad header (other)",
        "length out of range",
        "bytes skipped to resynchronise",
        "short datagram",
        "length overrun",
        "accept paused",
        "no server",
        "no client",
        "service discovery message not from the daemon",
        "transport gone",
        "SD payload refused",
        "SD bad option",
        "SD bad entry",
        "SD invalid header",
        "SD foreign source port",
        "local request unreadable",
        "local request unknown method",
        "local request from the network",
        "SD table full",
        "idle peer dropped",
        "stalled message",
    };
    return r >= 0 && r < ReasonCount ? names[r] : "unknown";
}

} // namespace SomeIP
