#ifndef COREKIT_ZYBUFFEREDOUTPUTSTREAM_HPP
#define COREKIT_ZYBUFFEREDOUTPUTSTREAM_HPP

// Output stream that passes raw bytes on to its target whenever the buffered
// amount reaches a threshold (0: only on flush).
#include <corekit/ZyByteStream.hpp>

class CZyBufferedOutputStream : public IZyOStream
{
public:
    CZyBufferedOutputStream(IZyOStream& target, unsigned int capacity, bool useThreshold);
    ~CZyBufferedOutputStream() override;
    CZyBufferedOutputStream(CZyBufferedOutputStream const&) = delete;
    CZyBufferedOutputStream& operator=(CZyBufferedOutputStream const&) = delete;

    void flush() override;
    bool waitToWrite(int timeout) override;
    unsigned int doWrite(void const* source, unsigned int count) override;

private:
    void passOn();

    IZyOStream& mTarget;
    CZyByteStream mBuffer;
    tZyUInt32 mThreshold;
};

#endif
