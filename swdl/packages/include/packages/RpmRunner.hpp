#ifndef PACKAGES_RPMRUNNER_HPP
#define PACKAGES_RPMRUNNER_HPP

// Runs one rpm command: started by name from PATH with an argument vector
// (no shell), LC_ALL=C, standard error joined to standard output on one
// pipe, no other descriptor inherited; the output classified as it is read
// and the exit status taken from waitpid.
#include <packages/RpmCommand.hpp>

#include <cstddef>
#include <string>

namespace NRpmKeeper
{
struct SRpmRun
{
    int exitStatus = 0;
    int outputType = 0;
    std::string text;
    std::size_t dropped = 0;
};

// 0 when the command ran (out filled), else the errno of the pipe or the
// start.
int runRpm(tArgv const& argv, bool installRules, bool appendStatus, SRpmRun& out);
// A start that may succeed when tried again (a resource ran short).
bool isTransientStartError(int error);
} // namespace NRpmKeeper

#endif
