#ifndef SVCLINK_DSIIPCREASSEMBLER_HPP
#define SVCLINK_DSIIPCREASSEMBLER_HPP

// Joins the segments that arrive one per read from an IPC device into whole
// messages, per client party. A segment whose stated length is not what
// arrived, or is above DSI::MAX_SEGMENT_SIZE, is dropped with the party's
// unfinished message. At most 1024 unfinished messages and 64 MiB of them
// are kept, each message at most DSI::MAX_MESSAGE_SIZE; a message beyond
// that is dropped.
#include <svclink/DSI.hpp>
#include <svclink/DSIServiceRegistry.hpp>

#include <corekit/ZyMap.hpp>

#include <cstdint>

class CZyTraceScope;

class CDSIIPCReassembler
{
public:
    enum Result
    {
        DROPPED = 0,
        PENDING = 1,
        COMPLETE = 2
    };

    // Caps of the unfinished messages.
    static int const MAX_PENDING_MESSAGES = 1024;
    static std::uint64_t const MAX_PENDING_BYTES = 64u * 1024u * 1024u;

    // Errors are traced under the caller's scope.
    explicit CDSIIPCReassembler(CZyTraceScope const& trace);
    ~CDSIIPCReassembler();
    CDSIIPCReassembler(CDSIIPCReassembler const&) = delete;
    CDSIIPCReassembler& operator=(CDSIIPCReassembler const&) = delete;

    // A segment of count bytes read into data: copies its header out and
    // checks its length (see above). False: the segment is dropped, and so
    // is the unfinished message of its party.
    bool checkSegment(void const* data, unsigned count, DSI::MessageHeader& header);

    // Adds a checked segment whose body follows its header at body.
    // COMPLETE: message holds the whole body (taken by the caller), header
    // the first segment's header with the total length and no more-flag;
    // joined tells whether more than one segment made it.
    Result add(DSI::MessageHeader& header, std::uint8_t const* body, CDSIPayload& message, bool& joined);

    int pendingMessages() const { return static_cast<int>(mPending.size()); }
    std::uint64_t pendingBytes() const { return mBytes; }
    void clear();

private:
    struct PartyBefore
    {
        int operator()(SPartyID const& a, SPartyID const& b) const;
    };
    struct Entry
    {
        DSI::MessageHeader header;
        CDSIPayload payload;
    };
    void drop(int index);

    TZyMap<SPartyID, Entry*, PartyBefore> mPending;
    std::uint64_t mBytes;
    CZyTraceScope const& mTrace;
};

#endif
