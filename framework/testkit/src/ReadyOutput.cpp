/*
 * Holds lines back until the ready line is printed, so that a reader of stdout gets that one
 * first; one lock guards the flag, the held lines and the printing.
 */
#include <testkit/ReadyOutput.hpp>

#include <cstdio>
#include <mutex>
#include <vector>

namespace fwtest
{
namespace
{
std::mutex sOutputLock;
bool sReady = false;
std::vector<std::string> sHeld;

void print(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    // Stdout to a pipe is normally buffered in blocks, which would delay the line.
    std::fflush(stdout);
}
} // namespace

void say(std::string const& line)
{
    std::lock_guard<std::mutex> const lock(sOutputLock);
    if (!sReady)
    {
        sHeld.push_back(line);
        return;
    }
    print(line);
}

void sayReady(std::string const& line)
{
    std::lock_guard<std::mutex> const lock(sOutputLock);
    sReady = true;
    print(line);
    for (std::string const& held : sHeld)
    {
        print(held);
    }
    sHeld.clear();
}
} // namespace fwtest
