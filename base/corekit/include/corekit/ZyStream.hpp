#ifndef COREKIT_ZYSTREAM_HPP
#define COREKIT_ZYSTREAM_HPP

// Combined input/output stream and the stream that transfers nothing.
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

class IZyIOStream : public IZyIStream, public IZyOStream
{
public:
    ~IZyIOStream() override;

    using IZyIStream::align;
    using IZyOStream::align;
};

class CZyNullStream : public IZyIOStream
{
public:
    static CZyNullStream INSTANCE;

    bool waitToRead(int timeout) override;
    void ready() override;
    void align(unsigned int alignment) const override;
    void readSkip(unsigned int count) const override;
    unsigned int doRead(void* destination, unsigned int count) const override;

    void flush() override;
    bool waitToWrite(int timeout) override;
    void align(unsigned int alignment) override;
    void writeSkip(unsigned int count) override;
    unsigned int doWrite(void const* source, unsigned int count) override;
};

#endif
