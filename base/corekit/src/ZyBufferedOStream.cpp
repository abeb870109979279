/*
 * Collects written data in mBuffer and hands it to the target stream on flush or destruction, so
 * the target must outlive this object.
 */
#include <corekit/ZyBufferedOStream.hpp>

CZyBufferedOStream::CZyBufferedOStream(IZyOStream& target, unsigned int capacity) : mTarget(target), mBuffer(capacity)
{
}

CZyBufferedOStream::~CZyBufferedOStream()
{
    flush();
}

unsigned int CZyBufferedOStream::doWrite(void const* source, unsigned int count)
{
    return mBuffer.write(source, count);
}

void CZyBufferedOStream::flush()
{
    mTarget << mBuffer;
    mTarget.flush();
    mBuffer.clear();
}

bool CZyBufferedOStream::waitToWrite(int timeout)
{
    return mTarget.waitToWrite(timeout);
}
