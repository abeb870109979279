#ifndef SORTKEY_ICU40_UTF16TEXT_HPP
#define SORTKEY_ICU40_UTF16TEXT_HPP

// A UTF-8 text converted to UTF-16 for a collator, without allocation for
// the common, short text.
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstddef>

// Up to 255 units on the stack, longer texts on the heap.
class CUtf16Text
{
public:
    static const int sStackUnits = 255;

    CUtf16Text() : mHeap(nullptr), mUnits(mStack), mLength(0) {}
    ~CUtf16Text()
    {
        // Not even a call for the common, short text.
        if (mHeap != nullptr)
        {
            delete[] mHeap;
        }
    }
    CUtf16Text(const CUtf16Text&) = delete;
    CUtf16Text& operator=(const CUtf16Text&) = delete;

    // False for ill-formed UTF-8. Inline: it is on every compare.
    bool assign(const char* bytes, int length)
    {
        // UTF-16 never needs more units than UTF-8 has bytes.
        int32_t capacity = sStackUnits + 1;
        mUnits = mStack;
        mLength = 0;
        if (length > sStackUnits)
        {
            delete[] mHeap;
            mHeap = new UChar[static_cast<std::size_t>(length) + 1u];
            mUnits = mHeap;
            capacity = length + 1;
        }
        UErrorCode status = U_ZERO_ERROR;
        const UChar* result = u_strFromUTF8(mUnits, capacity, &mLength, bytes, length, &status);
        return result != nullptr && !U_FAILURE(status);
    }
    const UChar* units() const { return mUnits; }
    int32_t length() const { return mLength; }

private:
    UChar mStack[sStackUnits + 1];
    UChar* mHeap;
    UChar* mUnits;
    int32_t mLength;
};

#endif
