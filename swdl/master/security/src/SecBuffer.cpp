// A queued block of the security calculation.
#include <swdl_security/SecBuffer.hpp>

#include <cstring>

std::atomic<tZyUInt32> CSecBuffer::sAllocations{0};

CSecBuffer::~CSecBuffer()
{
    delete[] mpData;
}

bool CSecBuffer::setData(tZyUInt8 const* data, tZyUInt32 size, bool finalize)
{
    if (data == nullptr)
    {
        return false;
    }
    if (size > mCapacity || mpData == nullptr)
    {
        tZyUInt32 const capacity = size > mCapacity ? size : (size == 0 ? 1 : mCapacity);
        delete[] mpData;
        mpData = new tZyUInt8[capacity];
        mCapacity = capacity;
        ++sAllocations;
    }
    if (size > 0)
    {
        std::memcpy(mpData, data, size);
    }
    mSize = size;
    mFinalize = finalize;
    return true;
}
