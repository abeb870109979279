// Standard output of a test program that says when it is ready: a client
// may find the program's exports and send before the program learns of the
// registration and says so. Lines said before then are held and printed
// right after the ready line, so a reader waiting for it misses none.
#pragma once

#include <string>

namespace fwtest
{
// Prints the line, or holds it until sayReady.
void say(std::string const& line);
// Prints line, then the lines held; later lines are printed at once.
void sayReady(std::string const& line = "ready");
} // namespace fwtest
