#ifndef SVCLINK_DSIFRAMEREADER_HPP
#define SVCLINK_DSIFRAMEREADER_HPP

// The framing of a TCP connection of the service-interface transport, read in
// the reactor without ever blocking: a 40-byte header (kept per connection
// while it arrives in pieces), then as many body bytes as it states
// (1..DSI::MAX_SEGMENT_SIZE; 0 only for a message of one segment), the
// segments of one message joined under DSI::MAX_MESSAGE_SIZE. Each header is
// waited for in the reactor; the rest of its message is taken at once as far
// as it has arrived. The bytes of unfinished messages of all connections of
// the process together are capped at 64 MiB.
#include <svclink/DSI.hpp>

#include <corekit_net/ZyIOEndpoint.hpp>
#include <corekit_net/ZyIOSocket.hpp>

#include <cstdint>
#include <utility>
#include <vector>

class CZyTraceScope;

class CDSIFrameReader
{
public:
    typedef std::pair<std::uint32_t, std::uint32_t> tFrame; // flags, length

    // What becomes of a message whose header has another protocol version.
    enum VersionPolicy
    {
        // The stream is taken as out of step: the connection is dropped.
        VERSION_DROP = 0,
        // Its stated body (at most one segment) is skipped with an error
        // trace and the next header is read.
        VERSION_SKIP_BODY = 1
    };

    class IHandler
    {
    public:
        // A whole message: the first segment's header, with the summed length
        // and without the more-segments flag, and the body (malloc'ed, taken
        // over; null for an empty one). True reads the next message; false
        // leaves the reader alone (the handler may have deleted it, or
        // calls resume later).
        virtual bool handleFrameMessage(DSI::MessageHeader const& header, unsigned char* body, unsigned length) = 0;
        // The connection ended (ZyIO::ERROR_END_OF_STREAM) or broke; the
        // reader does nothing more. The text says why (null for a plain
        // read error or end of stream).
        virtual void handleFrameError(ZyIO::error_code ec, char const* why) = 0;
        // The first byte of a header arrived.
        virtual void handleFrameStarted() {}

    protected:
        ~IHandler() {}
    };

    CDSIFrameReader(ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>& socket, IHandler& handler, VersionPolicy policy,
                    CZyTraceScope const& trace);
    ~CDSIFrameReader();
    CDSIFrameReader(CDSIFrameReader const&) = delete;
    CDSIFrameReader& operator=(CDSIFrameReader const&) = delete;

    // The deadlines of a connection (ms), the same for every reader of the
    // process. A frame must be complete this long after its first byte
    // (DSI_TCP_FRAME_TIMEOUT_MS, else the stall rule of every listener,
    // ZyIO::stallTimeoutMs()). A peer that is not yet known (no handshake
    // answered, no complete frame) has this long in all
    // (DSI_TCP_IDLE_TIMEOUT_MS, 30 s): a connection that a server opened
    // back carries nothing until its first answer, so it is longer.
    static unsigned frameTimeoutMs();
    static unsigned handshakeTimeoutMs();

    // Reads the next message (the first one after construction).
    void resume();
    // The segments of the message being handed over (for traces).
    std::vector<tFrame> const& frames() const { return mFrames; }

private:
    enum Phase
    {
        HEADER,
        BODY,
        NEXT_HEADER,
        SKIP
    };
    void pump();
    void armHeader();
    bool handleBytes(unsigned count, ZyIO::error_code ec);
    // Takes count new bytes of the current phase; false when reading stops.
    bool consumed(unsigned count);
    bool headerDone();
    bool nextHeaderDone();
    bool bodyDone();
    bool fail(char const* why);
    void releaseMessage();
    bool countUnfinished(unsigned n);

    ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>& mSocket;
    IHandler& mHandler;
    VersionPolicy mPolicy;
    CZyTraceScope const& mTrace;
    Phase mPhase;
    DSI::MessageHeader mHeader;
    DSI::MessageHeader mNextHeader;
    unsigned mHeaderUsed;
    unsigned char* mPayload;
    unsigned mPayloadLength;
    unsigned mPayloadUsed;
    unsigned mSkipLeft;
    unsigned mUnfinished;
    std::vector<tFrame> mFrames;
    unsigned char mScratch[256];
};

#endif
