#ifndef SWDL_STANDIN_STANDINCOMMANDS_HPP
#define SWDL_STANDIN_STANDINCOMMANDS_HPP

// What the stand-ins of FlashLead's outside services (and the tests' fake
// media detector) share: their output lines and their one consumer of the
// command lines on stdin. Header only.
#include <startup/ZyStdinCommands.hpp>

#include <corekit/ZyString.hpp>

#include <atomic>
#include <cstdio>
#include <string>

namespace swdlstandin
{
// One line on stdout, flushed: a test reads it at once.
inline void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

inline std::string textOf(CZyString const& s)
{
    return s.getBuffer() != nullptr ? std::string(s.getBuffer(), s.getByteLength()) : std::string();
}

// The program's stdin lines go to the one object of this class, in its
// thread, while it exists; "quit" or the end of input ends the program.
class CStdinCommands : public IZyStdinCommandConsumer
{
public:
    CStdinCommands() { target().store(this); }
    ~CStdinCommands() override { target().store(nullptr); }
    CStdinCommands(CStdinCommands const&) = delete;
    CStdinCommands& operator=(CStdinCommands const&) = delete;

    static std::atomic<IZyStdinCommandConsumer*>& target()
    {
        static std::atomic<IZyStdinCommandConsumer*> sTarget(nullptr);
        return sTarget;
    }
};

// Before the loop runs: one reader per program.
struct SStdinReader
{
    SStdinReader() { ZyStartup::readStdinCommands(CStdinCommands::target()); }
};
inline SStdinReader const sStdinReader;
} // namespace swdlstandin

#endif
