// What the SOME/IP programs share at their start: the usage record and the
// log file given on the command line.
#pragma once

#include <ext/stdio_filebuf.h>

#include <initializer_list>
#include <memory>
#include <ostream>

namespace SomeIP
{

// Prints the usage record, each "%C" replaced by the program's base name
// (fallback when argv0 is null).
void printUsage(const char* argv0, const char* fallback, std::initializer_list<const char*> lines);

// A log file: created 0644, appended to, never truncated; a symbolic link at
// the path is refused.
class CLogFileStream : public std::ostream
{
public:
    // Null when the file cannot be opened.
    static std::unique_ptr<CLogFileStream> open(const char* path);

private:
    explicit CLogFileStream(int fd);
    __gnu_cxx::stdio_filebuf<char> mBuffer;
};

} // namespace SomeIP
