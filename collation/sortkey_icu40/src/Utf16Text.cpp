/*
 * Converts UTF-8 text to UTF-16, using the stack buffer unless the byte count exceeds its units,
 * and then a new heap block that replaces the previous one.
 */
#include <sortkey_icu40/Utf16Text.hpp>

#include <unicode/ustring.h>

#include <cstddef>

bool CUtf16Text::assign(const char* bytes, int length)
{
    mUnits = mStack;
    mLength = 0;
    if (length > sStackUnits)
    {
        delete[] mHeap;
        mHeap = new UChar[static_cast<std::size_t>(length) + 1u];
        mUnits = mHeap;
    }
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes.
    const UChar* result = u_strFromUTF8(mUnits, length, &mLength, bytes, length, &status);
    // An exactly full buffer gives only a not-terminated warning, which U_FAILURE lets pass, so
    // readers must go by mLength.
    return result != nullptr && !U_FAILURE(status);
}
