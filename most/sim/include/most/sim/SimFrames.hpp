#ifndef MOST_SIM_SIMFRAMES_HPP
#define MOST_SIM_SIMFRAMES_HPP

// The other processor's side of the INIC IPC frames, written on its own so
// that it and the NAL's protocol check each other: one message per frame
// sequence (a frame is sent as soon as a message is in it).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mostsim
{

using Bytes = std::vector<uint8_t>;

// Appends from[at, at + n) to out. A copy into resized room: the optimiser
// of g++ 12 misjudges a range insert behind a short list's bytes.
void appendBytes(Bytes& out, const Bytes& from, size_t at, size_t n);

class CSimFrameEncoder
{
public:
    explicit CSimFrameEncoder(int version) : mVersion(version) {}
    // The frames that carry one message.
    std::vector<Bytes> encode(const Bytes& message);

private:
    Bytes frame(uint8_t count, const Bytes& body);
    int mVersion;
    uint8_t mCounter = 0;
};

class CSimFrameDecoder
{
public:
    explicit CSimFrameDecoder(int version) : mVersion(version) {}
    // The messages that one frame completes; bad frames drop what was
    // collected.
    std::vector<Bytes> decode(const uint8_t* f, size_t n);

private:
    int mVersion;
    Bytes mPartial;
    bool mInProgress = false;
};

} // namespace mostsim

#endif
