// Process-wide counts of received input that the library dropped, one per
// reason. Tests read a snapshot in-process; a daemon prints them. Later
// layers append their reasons before ReasonCount.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace SomeIP
{

class CInputDropCounters
{
public:
    enum Reason
    {
        BadHeaderMalformed,      // validateHeader -1
        BadHeaderNotOk,          // validateHeader 1 (type or return code)
        BadHeaderWrongVersion,   // validateHeader 7
        BadHeaderOther,          // any other non-zero result
        OutOfRangeLength,        // a TCP length field outside 8 .. the cap
        ResyncBytesSkipped,      // stream bytes dropped while looking for a cookie
        ShortDatagram,           // a datagram shorter than one header
        LengthOverrun,           // a message longer than what its datagram holds
        AcceptPaused,            // accept out of descriptors: listening paused
        NoServer,                // a request nobody serves (0x02 answered)
        NoClient,                // a response or error no client waits for
        NotFromDaemon,           // a 0xFFFF message from a connection other than the daemon's
        SenderReceiverGone,      // queued data whose transport has gone
        SDPayloadRefused,        // an SD payload the reader refused (entries length)
        SDBadOption,             // an SD option skipped or ending option reading
        SDBadEntry,              // an SD entry whose option run is out of range
        SDBadHeader,             // an SD message with an invalid SOME/IP header
        SDForeignPort,           // an SD datagram from a port other than the SD port
        LocalRequestUnreadable,  // a local discovery request too short to read
        LocalUnknownMethod,      // a local discovery request of an unknown method
        LocalRequestFromNetwork, // a local request in a datagram, or an SD message over a local connection
        SDTableFull,             // a new remote offer or SD peer refused: its table is at its cap
        IdlePeerDropped,         // a TCP peer that never sent a message, closed for a descriptor
        StalledMessage,          // a TCP message not whole within the stall bound of its first byte
        ReasonCount
    };
    using Snapshot = std::array<uint64_t, ReasonCount>;

    static void add(Reason r, uint64_t n = 1) { sCounts[r].fetch_add(n, std::memory_order_relaxed); }
    // The reason for a validateHeader result other than 0.
    static Reason forHeaderResult(int result);
    static Snapshot snapshot();
    static const char* name(Reason r);

private:
    static std::array<std::atomic<uint64_t>, ReasonCount> sCounts;
};

} // namespace SomeIP
