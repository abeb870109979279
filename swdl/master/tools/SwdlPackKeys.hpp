// swdl-pack's tester keys: a fresh RSA pair and the signature record of a
// download (SHA-1 of every byte, raised to the private exponent without
// padding; a count word of 64 and the number, little-endian).
#pragma once

#include <string>

namespace swdlpack
{
// Writes DIR/tester-key.pem (private, mode 0600) and DIR/tester-pub.pem;
// the exit status of the program.
int generateKeyPair(std::string const& dir);
// Writes the 260-byte signature record of the stream file to output
// (standard output when empty); the exit status of the program.
int signStream(std::string const& keyFile, std::string const& stream, std::string const& output);
} // namespace swdlpack
