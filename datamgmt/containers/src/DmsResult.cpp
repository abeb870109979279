/*
 * Writes a result as its code followed by its text, and reads the two back in that same order.
 */
#include <sqlstore_values/DmsResult.hpp>

#include "DmsStreamRead.hpp"

IZyOStream& operator<<(IZyOStream& stream, CDmsResult const& result)
{
    stream << result.getCode() << result.getText();
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CDmsResult& result)
{
    int code = 0;
    DmsStreamRead::readWord(stream, code);
    result.mCode = code;
    stream >> result.mText;
    return stream;
}
