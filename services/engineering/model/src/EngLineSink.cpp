/*
 * Formats printf-style lines and hands them to the installed sink, or to a trace scope when there
 * is none.
 */
#include <techmenu/EngLineSink.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace
{
std::atomic<IEngLineSink*> gSink{nullptr};

void emit(CZyTraceScopeDef const& scope, unsigned char level, char const* format, va_list args)
{
    // Loaded once, so the tests and the call below use the same pointer even while setSink swaps
    // it.
    IEngLineSink* const sink = gSink.load(std::memory_order_acquire);
    // The scope's level is a bit mask that filters only without a sink; an installed sink gets
    // lines of all levels.
    if (sink == nullptr && (scope.getEffectiveLevel() & level) == 0)
    {
        return;
    }
    char text[2048];
    // A line longer than 2047 bytes is cut there and still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    if (sink != nullptr)
    {
        sink->line(scope, level, text);
    }
    else
    {
        CZyTraceScope(scope).sendText(level, text);
    }
}
} // namespace

namespace EngTrace
{
void setSink(IEngLineSink* sink)
{
    gSink.store(sink, std::memory_order_release);
}

#define ENG_EMIT(level)                                                                                                \
    va_list args;                                                                                                      \
    va_start(args, format);                                                                                            \
    emit(scope, level, format, args);                                                                                  \
    va_end(args)

void message(CZyTraceScopeDef const& scope, char const* format, ...)
{
    ENG_EMIT(ZyTraceLevel::MESSAGE);
}

void warning(CZyTraceScopeDef const& scope, char const* format, ...)
{
    ENG_EMIT(ZyTraceLevel::WARNING);
}

void error(CZyTraceScopeDef const& scope, char const* format, ...)
{
    ENG_EMIT(ZyTraceLevel::ERROR);
}

#undef ENG_EMIT

void lines(CZyTraceScopeDef const& scope, std::vector<std::string> const& texts)
{
    for (std::string const& t : texts)
    {
        // Passed as an argument, so a percent sign in a text is not read as a format.
        message(scope, "%s", t.c_str());
    }
}
} // namespace EngTrace
