#ifndef STARTUP_ZYSTDINCOMMANDS_HPP
#define STARTUP_ZYSTDINCOMMANDS_HPP

// Command lines from standard input for a stand-in or probe program: once
// the framework loop runs, a thread reads stdin and hands each line to the
// consumer in the consumer's own thread; "quit" or the end of input shuts
// the program down with exit code 0.
#include <runtime/ZyEventConsumer.hpp>

#include <atomic>
#include <string>

class IZyStdinCommandConsumer : public IZyEventConsumer
{
public:
    virtual void command(std::string const& line) = 0;
};

namespace ZyStartup
{
// Lines read while target is null are dropped. Call it once, before the
// loop runs (from a static object of the program).
void readStdinCommands(std::atomic<IZyStdinCommandConsumer*>& target);
} // namespace ZyStartup

#endif
