#include <someip/ProgramSupport.hpp>

#include <fcntl.h>
#include <libgen.h>

#include <cstdio>
#include <string>

namespace SomeIP
{

void printUsage(const char* argv0, const char* fallback, std::initializer_list<const char*> lines)
{
    std::string copy(argv0 ? argv0 : fallback);
    const std::string name = basename(&copy[0]);
    for (const char* line : lines)
    {
        std::string s(line);
        for (size_t at = s.find("%C"); at != std::string::npos; at = s.find("%C", at + name.size()))
            s.replace(at, 2, name);
        std::printf("%s\n", s.c_str());
    }
}

std::unique_ptr<CLogFileStream> CLogFileStream::open(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<CLogFileStream>(new CLogFileStream(fd));
}

CLogFileStream::CLogFileStream(int fd) : std::ostream(nullptr), mBuffer(fd, std::ios::out | std::ios::app)
{
    rdbuf(&mBuffer);
}

} // namespace SomeIP
