#ifndef COREKIT_ZYBUFFERREADER_HPP
#define COREKIT_ZYBUFFERREADER_HPP

// Sequential reads from a fixed, caller-owned block, with seek and tell;
// errors are reported through errno like a file.
#include <corekit/ZyTypes.hpp>

class CZyBufferReader
{
public:
    enum SeekDirection
    {
        SEEK_FROM_START = 0,
        SEEK_FROM_CURRENT = 1,
        SEEK_FROM_END = 2,
        SEEK_NONE = 3
    };
    typedef bool (*SeekFunction)(CZyBufferReader& reader, int offset);

    // A null block or size 0 is an assertion.
    CZyBufferReader(const void* data, tZyUInt32 size);

    int tell() const { return static_cast<int>(mCurrent - mBase); }
    // False with errno EINVAL when the position would leave [0, size].
    bool seek(int offset, SeekDirection direction);
    // Up to count bytes from the position; -1 with EINVAL for a null destination.
    int read(void* destination, int count, int unused = 0);

    static bool seek_set(CZyBufferReader& reader, int offset);
    static bool seek_cur(CZyBufferReader& reader, int offset);
    static bool seek_end(CZyBufferReader& reader, int offset);
    static bool seek_none(CZyBufferReader& reader, int offset);
    static const SeekFunction ms_seektable[4];

private:
    const tZyUInt8* mBase;
    tZyUInt32 mSize;
    const tZyUInt8* mCurrent;
};

#endif
