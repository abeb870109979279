#ifndef SWDL_SECURITY_MD5_HPP
#define SWDL_SECURITY_MD5_HPP

// The process-wide digest of a download. The names are the historical
// ones; the digest is SHA-1 (the tester's signature form signs a 20-byte
// SHA-1 digest). One calculation at a time per process.
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyTypes.hpp>

enum
{
    SWDL_DIGEST_SIZE = 20
};

// Starts a new digest.
void md5init();
// Adds bytes; refused (with an error trace) after md5end until md5init.
void md5hash(tZyUInt8 const* data, tZyUInt32 length);
// Writes the 20 digest bytes into out; later calls give the same digest.
void md5end(CZyByteStream& out);

#endif
