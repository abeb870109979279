#ifndef SVCLINK_DSIBITMAP_HPP
#define SVCLINK_DSIBITMAP_HPP

// N flags (N at most 32) in one 32-bit word, all clear at construction.
#include <cstdint>

// A bool as the service-interface classes hand it on: a 32-bit 0 or 1.
typedef std::uint32_t DSIbool;

template <unsigned N> class TDSIBitMap
{
    static_assert(N >= 1u && N <= 32u, "one to 32 bits");

public:
    // One bit of the map; an index above N-1 reads false and ignores writes.
    class BitAccess
    {
    public:
        BitAccess(std::uint32_t& word, unsigned index) : mWord(word), mIndex(index) {}
        operator bool() const { return mIndex < N && (mWord & (std::uint32_t(1) << mIndex)) != 0; }
        BitAccess& operator=(bool value)
        {
            if (mIndex < N)
            {
                std::uint32_t const bit = std::uint32_t(1) << mIndex;
                mWord = value ? (mWord | bit) : (mWord & ~bit);
            }
            return *this;
        }
        BitAccess& operator=(BitAccess const& other) { return *this = static_cast<bool>(other); }

    private:
        std::uint32_t& mWord;
        unsigned mIndex;
    };

    TDSIBitMap() : mWord(0) {}
    BitAccess operator[](unsigned index) { return BitAccess(mWord, index); }
    bool operator[](unsigned index) const { return index < N && (mWord & (std::uint32_t(1) << index)) != 0; }
    std::uint32_t getWord() const { return mWord; }

private:
    std::uint32_t mWord;
};

#endif
