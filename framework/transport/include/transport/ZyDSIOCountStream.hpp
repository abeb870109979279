#ifndef TRANSPORT_ZYDSIOCOUNTSTREAM_HPP
#define TRANSPORT_ZYDSIOCOUNTSTREAM_HPP

// Counts the bytes a message would take; writes nothing anywhere.
#include <transport/ZyDSIMessage.hpp>

#include <corekit/ZyOStream.hpp>

#include <cstdint>

class CZyDSIOCountStream : public IZyOStream
{
public:
    // Counting starts at value - 40: value includes a header.
    CZyDSIOCountStream(void* buffer, unsigned bufferSize, std::uint32_t value);
    CZyDSIOCountStream(void* buffer, unsigned bufferSize, SPartyID const& client, SPartyID const& server,
                       std::uint32_t cmd);

    void flush() override;
    bool waitToWrite(int timeout) override;
    // Counts '#' bytes up to a multiple of n.
    void align(unsigned int n) override;
    void writeSkip(unsigned int count) override;
    unsigned int doWrite(void const* source, unsigned int count) override;
    void reset() { mCount = 0; }

    std::uint32_t getCount() const { return mCount; }

private:
    std::uint32_t mCount;
};

#endif
