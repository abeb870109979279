#ifndef COREKIT_ZYBUFFEREDOSTREAM_HPP
#define COREKIT_ZYBUFFEREDOSTREAM_HPP

// Output stream that collects writes and sends each flush to its target as
// one length-prefixed chunk (u32 length, then the bytes).
#include <corekit/ZyByteStream.hpp>

class CZyBufferedOStream : public IZyOStream
{
public:
    CZyBufferedOStream(IZyOStream& target, unsigned int capacity);
    ~CZyBufferedOStream() override;
    CZyBufferedOStream(CZyBufferedOStream const&) = delete;
    CZyBufferedOStream& operator=(CZyBufferedOStream const&) = delete;

    void flush() override;
    bool waitToWrite(int timeout) override;
    unsigned int doWrite(void const* source, unsigned int count) override;

private:
    IZyOStream& mTarget;
    CZyByteStream mBuffer;
};

#endif
