#ifndef COREKIT_ZYVERSION_HPP
#define COREKIT_ZYVERSION_HPP

#include <corekit/ZyTypes.hpp>

class CZyVersion
{
public:
    CZyVersion(unsigned short major, unsigned short minor, unsigned short patch)
        : mMajor(major), mMinor(minor), mPatch(patch)
    {
    }
    CZyVersion(const CZyVersion& other) = default;
    CZyVersion& operator=(const CZyVersion& other) = default;

    unsigned short getMajor() const { return mMajor; }
    unsigned short getMinor() const { return mMinor; }
    unsigned short getPatch() const { return mPatch; }

    bool operator==(const CZyVersion& other) const
    {
        return mMajor == other.mMajor && mMinor == other.mMinor && mPatch == other.mPatch;
    }
    bool operator!=(const CZyVersion& other) const { return !(*this == other); }

    static const CZyVersion& invalidVersion();
    static const CZyVersion invalid; // 0.0.0

private:
    std::uint16_t mMajor;
    std::uint16_t mMinor;
    std::uint16_t mPatch;
};

#endif
