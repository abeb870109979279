#ifndef MODEL_ZYDSISTARTUPOPTIONS_HPP
#define MODEL_ZYDSISTARTUPOPTIONS_HPP

// The transport options of the process ("--dsi..." arguments and their
// environment variables), evaluated on first use once the arguments are
// stored and then kept for the life of the process.
#include <corekit/ZyStartupOptions.hpp>

namespace ZyStartupOptions
{
unsigned int getDSITraceLevel();
char const* getNameregistryMountpoint();
bool getDSIUseTcp();
bool getDSIForceTcp();
bool getDSIUseIPC();
bool getDSIForceIPC();
bool getDSIWaitForBoot();
unsigned int getSBWaitTime();
} // namespace ZyStartupOptions

#endif
