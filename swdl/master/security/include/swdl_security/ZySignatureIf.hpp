#ifndef SWDL_SECURITY_ZYSIGNATUREIF_HPP
#define SWDL_SECURITY_ZYSIGNATUREIF_HPP

// The check of the tester's signature. The signature record is a count
// word of 64 and a 2048-bit number, both little-endian; raised to the
// public exponent modulo the modulus of the tester's key it must equal the
// 20-byte digest read as a little-endian number, without padding.
//
// The key is deployment data, never built in: a PEM public key in
// "/etc/swdl/tester-key.pem" (under PLAT_FS_ROOT), read at the first check
// of a process. It must be RSA with a 2048-bit modulus and an exponent of
// one 32-bit word; without a usable key every check fails.
#include <corekit/ZyByteStream.hpp>

class CZySignatureIf
{
public:
    enum EStatus
    {
        SIGCRC_NO_ERROR = 0,
        SIGCRC_ERROR_SIGNATURE_WRONG = 4
    };
    static char const* const sTesterKeyFile;

    // True when the signature record matches the 20 digest bytes.
    static bool checkSignatureAndCRC(CZyByteStream const& signature, CZyByteStream const& digest);
};

#endif
