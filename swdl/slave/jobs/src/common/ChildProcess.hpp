#ifndef SWDLJOBS_SRC_COMMON_CHILDPROCESS_HPP
#define SWDLJOBS_SRC_COMMON_CHILDPROCESS_HPP

// Programs the jobs start and wait for: an argument vector through the
// search path, never a shell. The framework blocks its loop signals in
// every thread; the child gets an empty mask and the default actions back.
#include <string>
#include <sys/types.h>
#include <vector>

namespace SwdlJobChild
{
// [program, the arguments split at every single blank]: two blanks in a
// row give an empty argument, an empty text none.
std::vector<std::string> argumentVector(std::string const& program, std::string const& arguments);
// outFd -1: the child inherits standard output and error; else both go to
// outFd. extraEnv ("NAME=value") replaces those variables of the
// environment. The child's id, or -1 with errno set.
pid_t spawn(std::vector<std::string> const& argv, int outFd, std::vector<std::string> const& extraEnv);
// Waits for the child's end (EINTR repeated); the wait status, or -1.
int wait(pid_t pid);
// The status when the child has ended, -1 while it runs.
int poll(pid_t pid);
// SIGTERM, after graceMs SIGKILL, then reaps; the wait status.
int stop(pid_t pid, int graceMs);
} // namespace SwdlJobChild

#endif
