// Images of device nodes that lie at their node's path in the node's "/dev".
#pragma once

#include <string>

namespace mediasim
{

// Makes the folders above file.
void makeDirs(const std::string& file);

// The node's "/dev" lists the files there, so a withdrawn device whose image
// stays at its path is still listed: the image moves to keptDir (a system
// path) and back when the device is served again. The served device keeps
// its open image. 0 or the errno; an image that is not there is no error.
int moveImageAside(const std::string& devicePath, const std::string& keptDir);
int moveImageBack(const std::string& devicePath, const std::string& keptDir);

} // namespace mediasim
