// A disc description for the optical drive model: text, one key a line.
//
//   medium cd-audio|cd-data|dvd|bd|unreadable
//   sense 0x023000..0x023002|0x025700     (unreadable only: the drive's answer)
//   last-lba N                             (the last readable block)
//   layers 1..4
//   bca HEX                                (a DVD's burst cutting area, <= 188 bytes)
//   track N audio|data START               (the TOC, N from 1 to 99)
//
// '#' starts a comment; blank lines are skipped.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mediasim
{

enum class Medium
{
    CdAudio,
    CdData,
    Dvd,
    Bd,
    Unreadable
};

struct Track
{
    unsigned number = 0;
    bool audio = false;
    uint32_t start = 0;
};

struct Disc
{
    Medium medium = Medium::CdData;
    uint32_t sense = 0; // unreadable: the sense code the drive answers
    uint32_t lastLba = 0;
    unsigned layers = 1;
    std::vector<uint8_t> bca;
    std::vector<Track> tracks;
    std::string name; // the file it came from

    bool isCd() const { return medium == Medium::CdAudio || medium == Medium::CdData; }
};

struct DiscError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Throws DiscError with the line number for a bad line.
Disc parseDisc(const std::string& text);
Disc loadDisc(const std::string& path);
const char* mediumName(Medium m);

} // namespace mediasim
