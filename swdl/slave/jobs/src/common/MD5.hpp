#ifndef SWDLJOBS_SRC_COMMON_MD5_HPP
#define SWDLJOBS_SRC_COMMON_MD5_HPP

// MD5 of RFC 1321 with an incremental interface; the start-application job
// compares its text form with the master's value.
#include <corekit/ZyTypes.hpp>

#include <cstddef>

struct MD5Context
{
    tZyUInt8 finished;
    tZyUInt8 block[64];
    tZyUInt32 bits[2]; // low word first
    tZyUInt32 state[4];
    tZyUInt8 digest[16];
};

void MD5Begin(MD5Context* context);
void MD5Add(MD5Context* context, void const* data, size_t length);
// Pads and stores the digest; a finished context stays as it is.
void MD5End(MD5Context* context);
// The digest as 32 upper-case digits, "" before MD5End. One buffer of the
// process: the next call overwrites it.
char const* MD5HexText(MD5Context const* context);

#endif
