#ifndef NAMEREGISTRY_RUNTIMECOMMANDS_HPP
#define NAMEREGISTRY_RUNTIMECOMMANDS_HPP

// Short texts that change the daemon's behaviour while it runs.
class MasterLink;

namespace RuntimeCommands
{
// The master link that "disconnect=m" and "reconnect=m" act on; none
// in a master registry.
void setMasterLink(MasterLink* link);

// Non-zero when the text was a recognised command (null counts as one).
int runCommand(const char* text);
} // namespace RuntimeCommands

#endif
