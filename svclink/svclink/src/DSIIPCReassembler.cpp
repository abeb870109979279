#include <svclink/DSIIPCReassembler.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <cstring>

namespace
{
int hiOf(SPartyID const& p)
{
    return static_cast<int>(p.high);
}

int loOf(SPartyID const& p)
{
    return static_cast<int>(p.low);
}
} // namespace

int const CDSIIPCReassembler::MAX_PENDING_MESSAGES;
std::uint64_t const CDSIIPCReassembler::MAX_PENDING_BYTES;

int CDSIIPCReassembler::PartyBefore::operator()(SPartyID const& a, SPartyID const& b) const
{
    std::uint64_t const x = (static_cast<std::uint64_t>(a.high) << 32) | a.low;
    std::uint64_t const y = (static_cast<std::uint64_t>(b.high) << 32) | b.low;
    return x < y ? 1 : (x > y ? -1 : 0);
}

CDSIIPCReassembler::CDSIIPCReassembler(CZyTraceScope const& trace) : mBytes(0u), mTrace(trace) {}

CDSIIPCReassembler::~CDSIIPCReassembler()
{
    clear();
}

void CDSIIPCReassembler::clear()
{
    while (!mPending.empty())
        drop(static_cast<int>(mPending.size()) - 1);
}

void CDSIIPCReassembler::drop(int index)
{
    Entry* e = mPending[static_cast<std::size_t>(index)].second;
    mBytes -= e->payload.used();
    delete e;
    mPending.erase(static_cast<std::size_t>(index));
}

bool CDSIIPCReassembler::checkSegment(void const* data, unsigned count, DSI::MessageHeader& header)
{
    if (count < DSI::HEADER_SIZE)
    {
        mTrace.sendFormattedError("IPC segment of %u bytes dropped: shorter than a header", count);
        return false;
    }
    std::memcpy(&header, data, sizeof header);
    unsigned const segment = count - DSI::HEADER_SIZE;
    if (header.packetLength == segment && segment <= DSI::MAX_SEGMENT_SIZE)
        return true;
    mTrace.sendFormattedError("IPC segment dropped: it states %u bytes, %u arrived (c:<%d.%d> s:<%d.%d>)",
                              header.packetLength, segment, hiOf(header.clientID), loOf(header.clientID),
                              hiOf(header.serverID), loOf(header.serverID));
    // The party's message now has a hole: it goes as a whole.
    int const broken = mPending.find(header.clientID);
    if (broken >= 0)
        drop(broken);
    return false;
}

CDSIIPCReassembler::Result CDSIIPCReassembler::add(DSI::MessageHeader& header, std::uint8_t const* body,
                                                   CDSIPayload& message, bool& joined)
{
    unsigned const segment = header.packetLength;
    bool const more = (header.flags & DSI::FLAG_MORE_SEGMENTS) != 0u;
    int const index = mPending.find(header.clientID);
    Entry* entry = index >= 0 ? mPending[static_cast<std::size_t>(index)].second : nullptr;
    unsigned const before = entry != nullptr ? entry->payload.used() : 0u;
    char const* refusal = nullptr;
    if (static_cast<std::uint64_t>(before) + segment > DSI::MAX_MESSAGE_SIZE)
        refusal = "message too long";
    else if (mBytes + segment > MAX_PENDING_BYTES)
        refusal = "too many pending bytes";
    else if (entry == nullptr && more && static_cast<int>(mPending.size()) >= MAX_PENDING_MESSAGES)
        refusal = "too many pending messages";
    if (refusal != nullptr)
    {
        mTrace.sendFormattedError("IPC message of c:<%d.%d> s:<%d.%d> dropped: %s", hiOf(header.clientID),
                                  loOf(header.clientID), hiOf(header.serverID), loOf(header.serverID), refusal);
        if (index >= 0)
            drop(index);
        return DROPPED;
    }
    bool const fresh = entry == nullptr;
    if (fresh)
    {
        entry = new Entry();
        entry->header = header;
        if (segment > 0u)
            entry->payload.reset(segment);
    }
    else
        entry->payload.increase(segment);
    if (segment > 0u)
    {
        std::memcpy(entry->payload.position(), body, segment);
        entry->payload.advance(segment);
    }
    if (more)
    {
        if (fresh)
            mPending.insert(header.clientID, entry);
        mBytes += segment;
        return PENDING;
    }
    if (!fresh)
    {
        mBytes -= before;
        mPending.erase(static_cast<std::size_t>(index));
    }
    header = entry->header;
    header.flags &= ~static_cast<std::uint32_t>(DSI::FLAG_MORE_SEGMENTS);
    header.packetLength = entry->payload.used();
    message = entry->payload;
    joined = !fresh;
    delete entry;
    return COMPLETE;
}
