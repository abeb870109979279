#ifndef COREKIT_ZYCIRCULARBUFFER_HPP
#define COREKIT_ZYCIRCULARBUFFER_HPP

// A fixed-capacity ring of bytes that is both an input and an output binary
// stream. It never blocks: reading an empty ring or writing a full one fails
// at once and leaves a sticky error flag until reset().
#include <corekit/ZyRCMemoryBuffer.hpp>
#include <corekit/ZyStream.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CZyCircularByteBuffer : public IZyIOStream
{
public:
    enum EError
    {
        ERROR_UNDERFLOW = 1,
        ERROR_OVERFLOW = 2,
        ERROR_INVALID = 4
    };

    static const CZyString EMPTY_STRING;

    explicit CZyCircularByteBuffer(unsigned int capacity);
    CZyCircularByteBuffer(const CZyCircularByteBuffer& other);
    CZyCircularByteBuffer& operator=(const CZyCircularByteBuffer& other);
    ~CZyCircularByteBuffer() override;

    void reset();

    // Input side.
    bool waitToRead(int timeout) override;
    void ready() override;
    unsigned int doRead(void* buffer, unsigned int count) const override;
    unsigned int getReadableBytes() const override;

    // Output side.
    unsigned int doWrite(const void* data, unsigned int count) override;
    bool waitToWrite(int timeout) override;
    void flush() override;

    unsigned int size() const;
    unsigned int getFreeSize() const;
    unsigned int getCapacity() const;
    tZyUInt32 getErrorFlags() const { return m_flags; }
    bool isInvalid() const;

    bool moveRelativeBegin(int delta);
    bool moveRelativeEnd(int delta);
    bool setSize(unsigned int n);

    unsigned int serializeString(const CZyString& str);
    bool beginsWith(const CZyString& str) const;
    bool goNextString(const CZyString& str);

    // The bytes from one storage position up to another, over the end of
    // the storage when from is not below to.
    CZyString toString(const tZyUInt8* from, const tZyUInt8* to) const;
    bool operator==(const CZyCircularByteBuffer& other) const;
    bool operator!=(const CZyCircularByteBuffer& other) const { return !(*this == other); }

    CZyString dumpLine(unsigned int offset) const;
    CZyString dumpString() const;
    void explainError() const;

    // Storage and positions, for data placed or taken by other means.
    tZyUInt8* getPhysBegin() const { return m_physBegin; }
    tZyUInt8* getPhysEnd() const { return m_physEnd; }
    tZyUInt8* getLogicBegin() const { return m_logicBegin; }
    tZyUInt8* getLogicEnd() const { return m_logicEnd; }

private:
    friend IZyOStream& operator<<(IZyOStream& stream, const CZyCircularByteBuffer& buffer);
    friend const IZyIStream& operator>>(const IZyIStream& stream, CZyCircularByteBuffer& buffer);

    void copyFrom(const CZyCircularByteBuffer& other);
    unsigned int rawSize() const;
    void peek(unsigned int offset, tZyUInt8* out, unsigned int count) const;
    bool checkValid(int line, const char* where) const;

    CZyRCMemoryBuffer m_storage;
    tZyUInt8* m_physBegin;
    tZyUInt8* m_physEnd;
    mutable tZyUInt8* m_logicBegin;
    tZyUInt8* m_logicEnd;
    mutable tZyUInt32 m_flags;
};

IZyOStream& operator<<(IZyOStream& stream, const CZyCircularByteBuffer& buffer);
const IZyIStream& operator>>(const IZyIStream& stream, CZyCircularByteBuffer& buffer);

#endif
