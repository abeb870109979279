#ifndef SWDLJOBS_SRC_COMMON_AES_HPP
#define SWDLJOBS_SRC_COMMON_AES_HPP

// Rijndael decryption (AES for 128-bit blocks; blocks of 192 and 256 bits
// as Rijndael defines them) in ECB or CBC mode, with the equivalent inverse
// cipher. The tables are computed once per process.
#include <corekit/ZyTypes.hpp>

#include <vector>

class AES
{
public:
    enum
    {
        ECB = 0,
        CBC = 1
    };

    AES();
    // Both 128, 192 or 256; other values leave the object without sizes.
    void SetSizes(int keyBits, int blockBits);
    // key: Nk words of key bytes in the standard's order.
    void PrepareDecryption(tZyUInt8 const* key);
    // blocks of 4 * Nb bytes; CBC starts from an all-zero vector.
    void Decrypt(tZyUInt8 const* in, tZyUInt8* out, unsigned blocks, int mode);
    void DecryptSingleBlock(tZyUInt8 const* in, tZyUInt8* out);

    int getNb() const { return mNb; }
    int getNk() const { return mNk; }
    int getNr() const { return mNr; }

    static tZyUInt8 GF2_8_mult(tZyUInt8 a, tZyUInt8 b);
    static void CheckInverses();

private:
    void KeyExpansion(tZyUInt8 const* key);

    int mNb;
    int mNk;
    int mNr;
    std::vector<tZyUInt32> mRoundKeys;
};

#endif
