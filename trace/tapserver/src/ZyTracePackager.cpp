#include <tapserver/ZyTracePackager.hpp>
#include <tapserver/ZyTraceWriter.hpp>

#include <cstring>

CZyTracePackager::CZyTracePackager(IZyCallback& callback, int dataTimeoutMs)
    : mState(&CZyTracePackager::waitHeader), mExpected(0), mReceived(0), mPosition(0), mPayloadStart(0),
      mStream(&CZyNullStream::INSTANCE), mCRC(CZyCRC::CRC16_CCITT), mLastRead(false), mCallback(callback),
      mWriter(nullptr), mDataTimeout(dataTimeoutMs)
{
    memset(mBuffer, 0, sizeof mBuffer);
}

void CZyTracePackager::frame(const tZyUInt8* header4, const tZyUInt8* body, unsigned bodyLength, CZyByteStream& out)
{
    const unsigned length = (bodyLength + 4) & 0xFFFFu;
    CZyCRC crc(CZyCRC::CRC16_CCITT);
    crc.addBytes(header4, 4);
    if (bodyLength > 0)
    {
        crc.addBytes(body, bodyLength);
    }
    const tZyUInt8 head[3] = {sStartByte, static_cast<tZyUInt8>(length >> 8), static_cast<tZyUInt8>(length)};
    out.doWrite(head, 3);
    out.doWrite(header4, 4);
    if (bodyLength > 0)
    {
        out.doWrite(body, bodyLength);
    }
    const tZyUInt32 value = crc.getCRC();
    const tZyUInt8 tail[2] = {static_cast<tZyUInt8>(value >> 8), static_cast<tZyUInt8>(value)};
    out.doWrite(tail, 2);
}

void CZyTracePackager::writePacket(const CZyTraceMessageData& record)
{
    if (record.isEmpty())
    {
        return;
    }
    const tZyUInt8* raw = record.getStreamPtr();
    writePacket(*reinterpret_cast<const CZyTraceMessageData::CZyBodyStream::SZyData*>(
        raw - offsetof(CZyTraceMessageData::CZyBodyStream::SZyData, kind)));
}

void CZyTracePackager::writePacket(const CZyTraceMessageData::CZyBodyStream::SZyData& record)
{
    const CZyTraceMessageData::CZyBodyStream::SZyData* one = &record;
    writePackets(&one, 1);
}

size_t CZyTracePackager::writePackets(const CZyTraceMessageData::CZyBodyStream::SZyData* const* records, size_t n)
{
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    IZyIOStream* stream = mStream.load();
    if (stream == &CZyNullStream::INSTANCE || n == 0)
    {
        return 0;
    }
    mStaging.reserve(400);
    for (size_t i = 0; i < n; ++i)
    {
        const CZyTraceMessageData::CZyBodyStream::SZyData& record = *records[i];
        const tZyUInt8 header[4] = {record.kind, record.value, static_cast<tZyUInt8>(record.shortLength & 0xFF),
                                    static_cast<tZyUInt8>(record.shortLength >> 8)};
        frame(header, record.body, record.bodyLength, mStaging);
    }
    const tZyUInt8* data = mStaging.getData();
    unsigned left = mStaging.getLength();
    while (left > 0)
    {
        const unsigned written = stream->doWrite(data, left);
        if (written == 0 || written > left)
        {
            break; // the rest is lost; the tool resynchronises on the next frame
        }
        data += written;
        left -= written;
    }
    const size_t taken = mStaging.getLength() - left;
    mStaging.clear();
    return taken;
}

void CZyTracePackager::setInputStream(IZyIOStream& stream)
{
    std::lock_guard<std::recursive_mutex> guard(mMutex);
    if (mStream.load() == &stream)
    {
        return;
    }
    mStream = &stream;
    if (&stream != &CZyNullStream::INSTANCE && mWriter != nullptr)
    {
        mWriter->wakeUp();
    }
}

bool CZyTracePackager::hasRealStream()
{
    return mStream.load() != &CZyNullStream::INSTANCE;
}

void CZyTracePackager::readPacket()
{
    // Waiting happens outside the step, so a restart never waits for data;
    // handing on a complete frame reads nothing.
    if (mState != &CZyTracePackager::finish && !mStream.load()->waitToRead(mDataTimeout))
    {
        mLastRead = false;
        return;
    }
    std::lock_guard<std::mutex> guard(mReadMutex);
    (this->*mState)();
}

bool CZyTracePackager::readNext()
{
    IZyIOStream* stream = mStream.load();
    mLastRead = false;
    if (mPosition >= sizeof mBuffer)
    {
        mState = &CZyTracePackager::waitHeader; // cannot happen with L bounded; never overrun
        return false;
    }
    tZyUInt8 byte = 0;
    if (stream->doRead(&byte, 1) != 1)
    {
        return false;
    }
    mBuffer[mPosition++] = byte;
    mLastRead = true;
    return true;
}

void CZyTracePackager::waitHeader()
{
    mExpected = 0;
    mPosition = 0;
    if (readNext() && mBuffer[0] == sStartByte)
    {
        mState = &CZyTracePackager::receiveLenHi;
    }
}

void CZyTracePackager::receiveLenHi()
{
    if (readNext())
    {
        mState = &CZyTracePackager::receiveLenLo;
    }
}

void CZyTracePackager::receiveLenLo()
{
    if (!readNext())
    {
        return;
    }
    mExpected = static_cast<tZyUInt32>(mBuffer[mPosition - 2]) * 256u + mBuffer[mPosition - 1];
    mPayloadStart = mPosition;
    mReceived = 0;
    mCRC.clearCRC();
    if (mExpected >= sMinPayload && mExpected <= sMaxPayload)
    {
        mState = &CZyTracePackager::receiveData;
    }
    else
    {
        mState = &CZyTracePackager::waitHeader;
    }
}

void CZyTracePackager::receiveData()
{
    if (!readNext())
    {
        return;
    }
    mCRC.addByte(mBuffer[mPosition - 1]);
    if (++mReceived >= mExpected)
    {
        mState = &CZyTracePackager::receiveCRCHi;
    }
}

void CZyTracePackager::receiveCRCHi()
{
    if (readNext())
    {
        mState = &CZyTracePackager::receiveCRCLo;
    }
}

void CZyTracePackager::receiveCRCLo()
{
    if (!readNext())
    {
        return;
    }
    const tZyUInt32 got = static_cast<tZyUInt32>(mBuffer[mPosition - 2]) << 8 | mBuffer[mPosition - 1];
    mState = got == (mCRC.getCRC() & 0xFFFFu) ? &CZyTracePackager::finish : &CZyTracePackager::waitHeader;
}

void CZyTracePackager::finish()
{
    const tZyUInt8* payload = mBuffer + mPayloadStart;
    const unsigned bodyLength = mExpected - 4;
    CZyTraceMessageData message(payload[0], payload[1], static_cast<unsigned short>(bodyLength));
    if (bodyLength > 0)
    {
        message.doWrite(payload + 4, bodyLength);
    }
    message.body().setShortLength(static_cast<tZyUInt16>(bodyLength));
    mState = &CZyTracePackager::waitHeader;
    mCallback(message);
}
