#ifndef COREKIT_ZYBASE64_HPP
#define COREKIT_ZYBASE64_HPP

// Standard Base64 (alphabet A-Z a-z 0-9 + /, padding "=") into caller-supplied
// buffers, without allocation. The encoder writes no line breaks; the decoder
// skips CR and LF between groups of four characters.
namespace ZyBase64
{
// Writes at most outSize bytes; the text is NUL-terminated when room remains
// after the last group (4 * ceil(n / 3) + 1 bytes hold the whole text).
void encode(unsigned char const* data, unsigned int length, char* out, unsigned int outSize);

// Bytes that the text decodes to: (length without trailing "=") * 3 / 4.
unsigned int calcDecodeLength(char const* text);

// Decodes at most outSize bytes; returns the number of bytes decoded.
unsigned int decode(char const* text, unsigned char* out, unsigned int outSize);
} // namespace ZyBase64

#endif
