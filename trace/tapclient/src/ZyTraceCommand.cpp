/*
 * Holds one trace command: a code byte, a 32-bit value and, when the code is CALL_CALLBACK, a
 * payload whose length is that value. Reading, toBuffer and the output operator share this layout,
 * so a change to one has to be made in the others. The writeData calls append to the payload and
 * keep value and length equal, and successive readData calls take successive fields.
 */
#include <tapclient/ZyTraceCommand.hpp>

#include <cstring>

CZyTraceCommand::CZyTraceCommand() : mCode(0), mValue(0), mLink(0) {}

CZyTraceCommand::CZyTraceCommand(unsigned char code) : mCode(code), mValue(0), mLink(0) {}

CZyTraceCommand::CZyTraceCommand(unsigned char code, unsigned value) : mCode(code), mValue(value), mLink(0) {}

CZyTraceCommand::CZyTraceCommand(const IZyIStream& stream) : mCode(0), mValue(0), mLink(0)
{
    readFrom(stream);
}

// The copy starts with a link of 0; assignment likewise leaves the target's own link as it was.
CZyTraceCommand::CZyTraceCommand(const CZyTraceCommand& other)
    : mCode(other.mCode), mValue(other.mValue), mLink(0), mData(other.mData)
{
}

CZyTraceCommand& CZyTraceCommand::operator=(const CZyTraceCommand& other)
{
    mCode = other.mCode;
    mValue = other.mValue;
    mData = other.mData;
    return *this;
}

void CZyTraceCommand::readFrom(const IZyIStream& stream)
{
    // Cleared first, so that each early return below leaves an empty command with code 0.
    mCode = 0;
    mValue = 0;
    mData.clear();
    unsigned char code = 0;
    unsigned value = 0;
    if (stream.read(&code, 1) != 1 || stream.read(&value, 4) != 4)
    {
        return;
    }
    if (code != CALL_CALLBACK)
    {
        mCode = code;
        mValue = value;
        return;
    }
    // Tested before the length sizes a buffer, as it comes straight from the stream.
    if (value > sMaxDataLength)
    {
        return;
    }
    CZyByteStream data(value);
    unsigned left = value;
    while (left > 0)
    {
        // The stream may deliver less than asked for, hence the loop; a read of 0 bytes drops the
        // partial payload.
        const unsigned k = data.readFromIStream(stream, left);
        if (k == 0)
        {
            return;
        }
        left -= k;
    }
    mCode = code;
    mValue = value;
    mData = data;
}

bool CZyTraceCommand::readData(unsigned& v) const
{
    return mData.read(&v, 4) == 4;
}

bool CZyTraceCommand::readData(unsigned short& v) const
{
    return mData.read(&v, 2) == 2;
}

bool CZyTraceCommand::readData(unsigned char& v) const
{
    return mData.read(&v, 1) == 1;
}

unsigned CZyTraceCommand::readData(CZyByteStream& target, unsigned n) const
{
    return target.readFromIStream(mData, n);
}

void CZyTraceCommand::writeData(const unsigned& v)
{
    mData.write(&v, 4);
    mValue = mData.getLength();
}

void CZyTraceCommand::writeData(const unsigned short& v)
{
    mData.write(&v, 2);
    mValue = mData.getLength();
}

void CZyTraceCommand::writeData(const unsigned char& v)
{
    mData.write(&v, 1);
    mValue = mData.getLength();
}

void CZyTraceCommand::writeData(const IZyIStream& stream, unsigned n)
{
    mData.readFromIStream(stream, n);
    mValue = mData.getLength();
}

bool CZyTraceCommand::toBuffer(void* target, unsigned size) const
{
    // The size must match exactly: a payload of 6 bytes needs a buffer of 11.
    if (target == nullptr || size != mData.getLength() + 5)
    {
        return false;
    }
    unsigned char* p = static_cast<unsigned char*>(target);
    p[0] = mCode;
    // Copied bytewise because p + 1 need not be aligned for a 32-bit store.
    memcpy(p + 1, &mValue, 4);
    mData.copyTo(p + 5, mData.getLength(), 0);
    return true;
}

IZyOStream& operator<<(IZyOStream& stream, const CZyTraceCommand& cmd)
{
    const unsigned char code = cmd.getCode();
    const unsigned value = cmd.getValue();
    stream.write(&code, 1);
    stream.write(&value, 4);
    if (code == CZyTraceCommand::CALL_CALLBACK)
    {
        const tZyUInt8* data = cmd.getData().getData();
        unsigned left = cmd.getData().getLength();
        while (left > 0)
        {
            const unsigned k = stream.write(data, left);
            // A write that takes nothing ends the loop, which would otherwise never finish.
            if (k == 0)
            {
                break;
            }
            data += k;
            left -= k;
        }
    }
    return stream;
}

const IZyIStream& operator>>(const IZyIStream& stream, CZyTraceCommand& cmd)
{
    CZyTraceCommand tmp(stream);
    cmd = tmp;
    return stream;
}
