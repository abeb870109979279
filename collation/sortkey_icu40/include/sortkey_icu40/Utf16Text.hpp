#ifndef SORTKEY_ICU40_UTF16TEXT_HPP
#define SORTKEY_ICU40_UTF16TEXT_HPP

// A UTF-8 text converted to UTF-16 for a collator, without allocation for
// the common, short text.
#include <unicode/utypes.h>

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

    // False for ill-formed UTF-8.
    bool assign(const char* bytes, int length);
    const UChar* units() const { return mUnits; }
    int32_t length() const { return mLength; }

private:
    UChar mStack[sStackUnits + 1];
    UChar* mHeap;
    UChar* mUnits;
    int32_t mLength;
};

#endif
