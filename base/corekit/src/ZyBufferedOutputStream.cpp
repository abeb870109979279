/*
 * Collects small writes and passes them to the target as plain bytes once a threshold is reached.
 * With a threshold of 0, data waits for flush or the destructor, so the target must outlive this
 * object.
 */
#include <corekit/ZyBufferedOutputStream.hpp>

#include <corekit/ZyAssert.hpp>

CZyBufferedOutputStream::CZyBufferedOutputStream(IZyOStream& target, unsigned int capacity, bool useThreshold)
    : mTarget(target), mBuffer(capacity), mThreshold(useThreshold ? capacity : 0u)
{
    if (useThreshold && capacity == 0u)
    {
        doCheapAssert(30, "CZyBufferedOutputStream");
    }
}

CZyBufferedOutputStream::~CZyBufferedOutputStream()
{
    flush();
}

void CZyBufferedOutputStream::passOn()
{
    unsigned int const buffered = mBuffer.mLength - mBuffer.mReadPosition;
    if (buffered > 0u)
    {
        mTarget.write(mBuffer.getData() + mBuffer.mReadPosition, buffered);
    }
    mBuffer.clear();
}

unsigned int CZyBufferedOutputStream::doWrite(void const* source, unsigned int count)
{
    if (mThreshold == 0u)
    {
        return mBuffer.write(source, count);
    }
    // Large writes bypass the buffer, after a flush that keeps the byte order. With a threshold of
    // 16, a write of 16 goes straight through, while two of 10 are stored and passed on together
    // as 20.
    if (count >= mThreshold)
    {
        flush();
        return mTarget.write(source, count);
    }
    unsigned int const written = mBuffer.write(source, count);
    if (mBuffer.mLength - mBuffer.mReadPosition >= mThreshold)
    {
        passOn();
    }
    return written;
}

void CZyBufferedOutputStream::flush()
{
    if (mBuffer.mLength - mBuffer.mReadPosition > 0u)
    {
        passOn();
    }
    mTarget.flush();
}

bool CZyBufferedOutputStream::waitToWrite(int timeout)
{
    return mTarget.waitToWrite(timeout);
}
