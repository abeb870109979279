#ifndef TAPCLIENT_ZYTRACEFORMAT_HPP
#define TAPCLIENT_ZYTRACEFORMAT_HPP

// vsnprintf for trace texts: the same bytes and the same result, with the
// conversions trace points mostly use (literal text, %%, d i u x X c s with
// flags, width and precision) made here and every other format left to the
// C library.
#include <cstdarg>
#include <cstddef>

namespace ZyTraceFormat
{
// As std::vsnprintf(buffer, size, format, args); args is left as
// vsnprintf leaves it (use a copy where it is used again). A null format,
// or a null buffer with a size, is an error (-1) instead of a crash.
int format(char* buffer, std::size_t size, const char* format, va_list args);
} // namespace ZyTraceFormat

#endif
