// The parser of one media launcher notification line: tokens end at "_",
// a line feed or NUL, keywords are compared over their whole length. A
// cursor that failed stays failed; every later step does nothing.
#pragma once

#include <mountables/LauncherRecords.hpp>

#include <cstddef>

namespace mountables
{
class CGParser
{
public:
    CGParser();

    // Clears record and parses line into it; true when the line follows
    // the grammar.
    bool parse(char const* line, LauncherParseRecord& record);

private:
    void begin(char const* line);
    // Skips the current token and its "_", measures the next (empty: fail).
    void next();
    bool is(char const* keyword) const;
    void expect(char const* keyword);
    // At most 10 characters, within the int32 range.
    tZyInt32 number();
    tZyUInt8 byte();
    void busAndDevice(tZyUInt8& bus, tZyUInt8& device);
    // More text follows the current token on this line.
    bool more() const;
    bool failed() const { return mFailedAt != kNone; }
    void fail();

    void parseRest(LauncherParseRecord& record);
    void parseIgnored(LauncherParseRecord& record);

    static std::size_t const kNone = static_cast<std::size_t>(-1);
    char const* mText;
    std::size_t mStart;
    std::size_t mLength;
    std::size_t mFailedAt;
};
} // namespace mountables
