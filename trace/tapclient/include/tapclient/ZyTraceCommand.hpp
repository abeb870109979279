#ifndef TAPCLIENT_ZYTRACECOMMAND_HPP
#define TAPCLIENT_ZYTRACECOMMAND_HPP

// One command from the trace server: u8 code, u32 value, and for code 9
// (callback call) value bytes of data.
#include <corekit/ZyByteStream.hpp>

class CZyTraceCommand
{
public:
    enum
    {
        CALL_CALLBACK = 9
    };
    // Largest data of a callback call.
    static const unsigned sMaxDataLength = 0x8000;

    CZyTraceCommand();
    explicit CZyTraceCommand(unsigned char code);
    CZyTraceCommand(unsigned char code, unsigned value);
    explicit CZyTraceCommand(const IZyIStream& stream);
    CZyTraceCommand(const CZyTraceCommand& other);
    CZyTraceCommand& operator=(const CZyTraceCommand& other);

    unsigned char getCode() const { return mCode; }
    unsigned getValue() const { return mValue; }
    const CZyByteStream& getData() const { return mData; }

    bool readData(unsigned& v) const;
    bool readData(unsigned short& v) const;
    bool readData(unsigned char& v) const;
    unsigned readData(CZyByteStream& target, unsigned n) const;
    void writeData(const unsigned& v);
    void writeData(const unsigned short& v);
    void writeData(const unsigned char& v);
    void writeData(const IZyIStream& stream, unsigned n);
    bool toBuffer(void* target, unsigned size) const;

    void readFrom(const IZyIStream& stream);

    unsigned char mCode;
    unsigned mValue;
    tZyUInt32 mLink;
    mutable CZyByteStream mData;
};

IZyOStream& operator<<(IZyOStream& stream, const CZyTraceCommand& cmd);
const IZyIStream& operator>>(const IZyIStream& stream, CZyTraceCommand& cmd);

#endif
