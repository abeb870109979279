// odd-model: the optical drive model served as "/dev/cam0/000", with the
// control commands a test drives it by (see oddModelHelp()).
#pragma once

#include <mediasim/OpticalDriveDevice.hpp>

#include <string>

namespace devsim
{
class Board;
}

namespace mediasim
{

constexpr const char* kOddDevicePath = "/dev/cam0/000";

// Adds the drive (with the named profile) and its commands to board; throws
// std::invalid_argument for an unknown profile.
OpticalDriveDevice& addOddModel(devsim::Board& board, const std::string& profile = "generic");
// The disc file and the control commands, for --help.
std::string oddModelHelp();

} // namespace mediasim
