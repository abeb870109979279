#ifndef TRANSPORT_ZYDSIOTSTREAM_HPP
#define TRANSPORT_ZYDSIOTSTREAM_HPP

// Lays a message out like the output stream and only dumps its segments to
// the trace console; nothing is sent.
#include <transport/ZyDSIOStream.hpp>

class CZyDSIOTStream : public CZyDSIOStream
{
public:
    CZyDSIOTStream(void* buffer, unsigned bufferSize, std::uint32_t unused1, std::uint32_t cmd,
                   char const* interfaceName, std::uint16_t major, int unused2, std::uint16_t minor,
                   std::uint32_t unused3);
    ~CZyDSIOTStream() override;

    void flush() override;
    unsigned int doWrite(void const* source, unsigned int count) override;

    // Not connections: no segment is ever sent on them.
    static int const sDummyMasterChannel;
    static int const sDummySubChannel;

protected:
    bool sendSegment(bool last) override;

private:
    CMulticoreConsole mTraceConsole;
    bool mTraceOpen;
    bool mFirst;
};

#endif
