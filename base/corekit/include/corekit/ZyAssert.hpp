#ifndef COREKIT_ZYASSERT_HPP
#define COREKIT_ZYASSERT_HPP

// Assertions and fatal errors. An assertion reports and returns; the caller
// continues on its own failure path. A fatal error ends the process.
#include <corekit/ZyTypes.hpp>

extern "C"
{
    void doAssert(unsigned int line, const char* file, const char* text);
    void doCheapAssert(unsigned int line, const char* file);
    [[noreturn]] void doFatalError(unsigned int line, const char* file, const char* text);
    [[noreturn]] void doCheapFatalError(unsigned int line, const char* file);
}

class CZyAsserter
{
public:
    struct SData
    {
        std::uint32_t occurred;
        std::uint32_t expected;
    };

    // True when the assertion is to be reported (beyond the expected count).
    static bool logAssertion(unsigned int line, const char* file, const char* text);
    static void logFatalError(unsigned int line, const char* file, const char* text);

    static void setExpectedAssertions(std::uint32_t count);
    static std::uint32_t getExpectedAssertions();
    static void setOccuredAssertions(std::uint32_t count);
    static std::uint32_t getOccuredAssertions();

    static SData sData;
};

namespace ZyPrivate
{
// ZY_ASSERTION_BACKTRACE_MAX parsed with "%d"; 0 when unset or unparsable.
int getMaxNumOfBacktraces();
} // namespace ZyPrivate

#define ZY_STRINGIFY_(x) #x

// Report through doAssert when cond is false; evaluates to cond.
#define ZY_ASSERT(cond) ((cond) ? true : (doAssert(__LINE__, __FILE__, ZY_STRINGIFY_(cond)), false))
#define ZY_ASSERT_MSG(cond, text) ((cond) ? true : (doAssert(__LINE__, __FILE__, (text)), false))
#define ZY_CHEAP_ASSERT(cond) ((cond) ? true : (doCheapAssert(__LINE__, __FILE__), false))
#define ZY_FATAL_ERROR(text) doFatalError(__LINE__, __FILE__, (text))

#endif
