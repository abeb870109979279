// Trace texts are made by our own formatter where it can: every text and
// result must be the C library's, also when the buffer cuts the text.
#include <tapclient/ZyTraceFormat.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace
{
// Gives the formatter, which takes a va_list, the calling form of snprintf, so that one argument
// pack can be handed to both.
int traceFormat(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = ZyTraceFormat::format(buffer, size, format, args);
    va_end(args);
    return n;
}

// Ours against snprintf for the same arguments, in buffers that hold all,
// part or none of the text; failures name the format.
template <class... A>::testing::AssertionResult formatsAsLibc(const char* format, A... args)
{
    // Size 0 goes with a null buffer and must still return the full length, size 1 leaves room for
    // the NUL alone, 6 cuts most texts and 500 holds most of them.
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(6), std::size_t(500)})
    {
        char ours[512];
        char libc[512];
        // Both buffers are filled alike and compared over all 512 bytes. A write behind the given
        // size, or a missing NUL, therefore shows up even when the text itself is right.
        memset(ours, '#', sizeof ours);
        memset(libc, '#', sizeof libc);
        const int n = traceFormat(size != 0 ? ours : nullptr, size, format, args...);
        const int m = snprintf(size != 0 ? libc : nullptr, size, format, args...);
        if (n != m || memcmp(ours, libc, sizeof ours) != 0)
        {
            // With size 0 nothing was written, so the buffers are reported as empty and not as a
            // row of fill characters.
            return ::testing::AssertionFailure()
                   << "\"" << format << "\" in " << size << " bytes: " << n << " \""
                   << std::string(ours, size != 0 ? strnlen(ours, size) : 0) << "\", libc " << m << " \""
                   << std::string(libc, size != 0 ? strnlen(libc, size) : 0) << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(TraceFormat, TextsOfTheFormsTracePointsUseAreTheLibrarysToTheByte)
{
    EXPECT_TRUE(formatsAsLibc(""));
    EXPECT_TRUE(formatsAsLibc("plain text without conversions"));
    EXPECT_TRUE(formatsAsLibc("100%% done, %%d stays"));
    EXPECT_TRUE(formatsAsLibc("record %010llu of a trace throughput run", 1234567ull));
    EXPECT_TRUE(formatsAsLibc("%d %i %u %x %X", -17, INT_MIN, UINT_MAX, 0xBEEFu, 0xBEEFu));
    EXPECT_TRUE(formatsAsLibc("%ld %lld %lu %llx %zu %zd %jd %td", LONG_MIN, LLONG_MIN, ULONG_MAX, ULLONG_MAX, SIZE_MAX,
                              static_cast<ssize_t>(-5), INTMAX_MIN, static_cast<ptrdiff_t>(-9)));
    // The arguments are cut to the named length first: 300 becomes 44 as hh, and 70000 becomes
    // 4464 as h.
    EXPECT_TRUE(formatsAsLibc("%hhd %hhu %hd %hu %hhx", 300, 300, 70000, 70000, -1));
    EXPECT_TRUE(formatsAsLibc("[%5d|%-5d|%05d|%+d|% d|%+ d|%-05d]", 42, 42, -42, 42, 42, 42, 42));
    // A precision of 0 with the value 0 prints no digits, and a given precision switches the 0
    // flag off: %08.3d of 7 is five spaces and "007".
    EXPECT_TRUE(formatsAsLibc("[%.0d|%5.0d|%+.0d|%.3d|%08.3d|%-8.3d|%.0x|%#.0x]", 0, 0, 0, -7, 7, 7, 0u, 0u));
    EXPECT_TRUE(formatsAsLibc("[%#x|%#X|%#010x|%#-10x|%#.6x|%#x|%#o]", 255u, 255u, 255u, 255u, 255u, 0u, 8u));
    // A negative width from the arguments means left-justified, so -6 pads to 6 on the right. A
    // negative precision counts as not given.
    EXPECT_TRUE(formatsAsLibc("[%*d|%-*d|%*d|%.*d|%.*d|%*.*u]", 6, 1, 6, 1, -6, 1, 4, 2, -1, 2, 7, 3, 5u));
    EXPECT_TRUE(
        formatsAsLibc("[%s|%8s|%-8s|%.3s|%8.2s|%.0s|%*s]", "text", "text", "text", "text", "text", "text", -7, "x"));
    EXPECT_TRUE(formatsAsLibc("[%c|%3c|%-3c|%c]", 'a', 'b', 'c', 0x1C1));
    // Writes a NUL as the first character, yet the result is 15. A comparison that stops at the
    // NUL would miss the rest.
    EXPECT_TRUE(formatsAsLibc("%c in the middle", 0));
    // Forms the C library makes: its result is the result.
    EXPECT_TRUE(formatsAsLibc("%s and %5.2f and %p", static_cast<const char*>(nullptr), 3.14159, &errno));
    EXPECT_TRUE(formatsAsLibc("%2$s %1$s", "a", "b"));
    EXPECT_TRUE(formatsAsLibc("%05s|%+c|%ls|%'d|%Lf|%qd|%5%|%", "x", 'y', L"w", 1234567, 1.5L, 3ll));
    // The result is 10001 although no buffer holds that much; in 500 bytes, 499 characters and the
    // NUL remain.
    EXPECT_TRUE(formatsAsLibc("%5000d|%.5000d", 1, 2));
    EXPECT_TRUE(formatsAsLibc("%*d|%.*d", -5000, 3, 5000, 4));
    // %m prints the text for errno, so both calls must find the same errno for the results to
    // agree.
    EXPECT_TRUE(formatsAsLibc("errno %m"));
    // A null buffer is refused when its size is not 0, and a null format in any case. Both give -1
    // and leave memory alone.
    char buffer[8] = "kept";
    EXPECT_EQ(-1, traceFormat(buffer, sizeof buffer, nullptr));
    EXPECT_EQ(-1, traceFormat(nullptr, sizeof buffer, "%d", 1));
    EXPECT_STREQ("kept", buffer);
}

TEST(TraceFormat, RandomConversionsMatchTheLibrary)
{
    // Flags, widths, precisions (given and taken from the arguments),
    // lengths and conversions drawn at random with edge values.
    std::mt19937 random(20261217);
    const char* const lengths[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
    const long long values[] = {0,   1,    -1,    7,     42,      -42,     127,      128,       -128,      255,
                                256, -255, 65535, 65536, INT_MAX, INT_MIN, UINT_MAX, LLONG_MAX, LLONG_MIN, 1000000007};
    const char* const texts[] = {"", "a", "hello world", "\xc3\xbcn\xc3\xaf", "%d is not a conversion here"};
    auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    for (int i = 0; i < 20000; ++i)
    {
        // The angle brackets make padding visible at both ends of the text.
        std::string format = "<";
        format += '%';
        const char flagSet[] = "-+ #0";
        for (unsigned f = 0; f < 5; ++f)
        {
            if (pick(4) == 0)
                format += flagSet[f];
        }
        const bool starWidth = pick(6) == 0;
        // A width from the arguments runs from -12 to 12 and so covers left-justifying. A written
        // width is left out when it is 0, as it would be read as a flag.
        const int width = static_cast<int>(pick(25)) - (starWidth ? 12 : 0);
        if (starWidth)
            format += '*';
        else if (pick(2) == 0 && width > 0)
            format += std::to_string(width);
        const unsigned precisionForm = pick(5); // 0, 1: none, 2: ".", 3: ".N", 4: ".*"
        const int precision = static_cast<int>(pick(22)) - (precisionForm == 4 ? 4 : 0);
        if (precisionForm == 2)
            format += '.';
        else if (precisionForm == 3)
            format += "." + std::to_string(precision);
        else if (precisionForm == 4)
            format += ".*";
        const char conversion = "diuxXcs"[pick(7)];
        const bool text = conversion == 'c' || conversion == 's';
        // Text conversions get no length, since %ls and %lc would expect wide characters and not
        // the arguments passed here.
        const char* length = text ? "" : lengths[pick(8)];
        format += length;
        format += conversion;
        format += ">";
        // Added as unsigned, because LLONG_MAX plus anything would overflow a signed type, which
        // is undefined.
        const long long value =
            static_cast<long long>(static_cast<unsigned long long>(values[pick(sizeof values / sizeof values[0])]) +
                                   (pick(3) == 0 ? pick(1000) : 0));
        // The lengths l, ll, j, z and t take a long long argument, the others an int. This relies
        // on all five naming 64-bit types on the platform.
        const bool wide = length[0] != '\0' && length[0] != 'h';
        const char* s = texts[pick(sizeof texts / sizeof texts[0])];
        ::testing::AssertionResult same = ::testing::AssertionSuccess();
        // The order of the arguments is that of the format: width, precision, value. A wrong order
        // would make both formatters read the wrong arguments.
        auto run = [&](auto v)
        {
            if (starWidth && precisionForm == 4)
                same = formatsAsLibc(format.c_str(), width, precision, v);
            else if (starWidth)
                same = formatsAsLibc(format.c_str(), width, v);
            else if (precisionForm == 4)
                same = formatsAsLibc(format.c_str(), precision, v);
            else
                same = formatsAsLibc(format.c_str(), v);
        };
        if (conversion == 's')
            run(s);
        else if (wide)
            run(value);
        else
            run(static_cast<int>(value));
        ASSERT_TRUE(same) << "value " << value << " text \"" << s << "\"";
    }
}
