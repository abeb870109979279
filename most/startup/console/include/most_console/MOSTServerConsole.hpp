#ifndef MOST_CONSOLE_MOSTSERVERCONSOLE_HPP
#define MOST_CONSOLE_MOSTSERVERCONSOLE_HPP

// The MOST process's debug commands on the trace console. The commands exist
// as soon as the program is loaded; they hand their work to the framework
// thread of the MOST sub-system, where the console's clients of the
// process's own services live. The sub-system attaches that thread once it
// runs and detaches it before it ends.
namespace mostconsole
{
// From the sub-system's thread: the console's clients live there.
void attach();
// From the same thread: destroys the clients the commands made.
void detach();
} // namespace mostconsole

#endif
