#ifndef TRANSPORT_ZYDSIOFSTREAM_HPP
#define TRANSPORT_ZYDSIOFSTREAM_HPP

// Lays a message out like the output stream and appends its segments to the
// dump file "DSIStream<context id>" in the working directory; nothing is sent.
#include <transport/ZyDSIOStream.hpp>

#include <cstdio>

class CZyDSIOFStream : public CZyDSIOStream
{
public:
    CZyDSIOFStream(int masterChannel, int subChannel, void* buffer, unsigned bufferSize, SPartyID const& client,
                   SPartyID const& server, std::uint32_t unused1, std::uint32_t cmd, std::uint32_t unused2);
    ~CZyDSIOFStream() override;

    // Pads the last part to a multiple of 16 with '#' before it is written.
    void flush() override;
    bool waitToWrite(int timeout) override;
    // Pads with '!' until the first flush, '#' after it.
    void align(unsigned int n) override;
    void writeSkip(unsigned int count) override;
    unsigned int doWrite(void const* source, unsigned int count) override;
    void reset() override;
    bool errorOccured() const override;

    bool isOpen() const { return mFile != nullptr; }
    char const* getFileName() const { return mFileName; }

protected:
    bool sendSegment(bool last) override;

private:
    std::FILE* mFile;
    char mFileName[32];
    char mPad;
    _SZyDSIMessage mFileHeader;
};

#endif
