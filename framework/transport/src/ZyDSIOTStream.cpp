/*
 * Writes a message stream to a trace console instead of sending it to a peer. Bytes collect in
 * mBuffer through the base class, and sendSegment() hands each filled segment to the console if it
 * opened; if not, the segment is dropped and still counts as sent.
 */
#include <transport/ZyDSIOTStream.hpp>

#include "ZyDSIStreamConsole.hpp"

int const CZyDSIOTStream::sDummyMasterChannel = -1;
int const CZyDSIOTStream::sDummySubChannel = -1;

CZyDSIOTStream::CZyDSIOTStream(void* buffer, unsigned bufferSize, std::uint32_t unused1, std::uint32_t cmd,
                               char const* interfaceName, std::uint16_t major, int, std::uint16_t minor,
                               std::uint32_t unused3)
    : CZyDSIOStream(sDummyMasterChannel, sDummySubChannel, buffer, bufferSize, DSI::NULL_PARTY, DSI::NULL_PARTY,
                    unused1, cmd, unused3),
      mTraceConsole(), mTraceOpen(false), mFirst(true)
{
    mTraceOpen =
        mTraceConsole.open(CZyString(interfaceName != nullptr ? interfaceName : "not_set"), major, minor, false);
}

CZyDSIOTStream::~CZyDSIOTStream()
{
    // The flush has to run here: once the base destructor runs, virtual calls no longer reach this
    // class's sendSegment().
    flush();
    // Nothing left for the base's flush, which would send.
    mFill = 0u;
}

void CZyDSIOTStream::flush()
{
    CZyDSIOStream::flush();
    mFirst = true;
}

unsigned int CZyDSIOTStream::doWrite(void const* source, unsigned int count)
{
    return CZyDSIOStream::doWrite(source, count);
}

bool CZyDSIOTStream::sendSegment(bool last)
{
    if (mTraceOpen)
        ZyDSIStreamConsole::writeSegment(mTraceConsole, CMulticoreConsole::MODE_OUTPUT, mBuffer, mFill, mFirst, last);
    // After the last segment the next one starts a new message, so mFirst takes the value of last:
    // false after a middle segment, true after the closing one.
    mFirst = last;
    return true;
}
