// Test kit of the camera stream driver: H.264 streams made at test time with
// libavcodec's libx264 encoder, whose pictures carry their number as large
// black and white blocks; the camera's AVTP packets of a stream; NV12
// buffers in plain memory.
#pragma once

#include <netcam/DisplayBufferPool.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace netcam
{
namespace test
{

using Bytes = std::vector<uint8_t>;
// A picture: its NAL units, without start codes.
using Picture = std::vector<Bytes>;

// ---- Annex B ----
// The NAL units of an Annex B stream (3- and 4-byte start codes).
std::vector<Bytes> splitNalUnits(const uint8_t* data, size_t n);
// The same units grouped into pictures: a new one starts at an access unit
// delimiter, SPS, PPS or SEI after a slice, or at a slice whose first
// macroblock is 0.
std::vector<Picture> splitPictures(const uint8_t* data, size_t n);
// A picture as one Annex B access unit (4-byte start codes).
Bytes annexB(const Picture& p);

// ---- the camera's AVTP packets ----
struct AvtpForm
{
    uint8_t dst[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t src[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    uint64_t streamId = 0x0200000000010001ull;
    uint32_t maxPayload = 1476; // the payload of a 1514-byte frame
    uint8_t firstSeq = 0;
    uint32_t firstTimestamp = 0;
    uint32_t timestampStep = 40000000; // ns of a picture at 25 fps
};
// Single NAL units, FU-A for larger ones, one timestamp per picture, M on
// the last packet of each: whole Ethernet frames.
std::vector<Bytes> packetize(const std::vector<Picture>& pictures, const AvtpForm& form = AvtpForm());

// ---- pcap files ----
// Writes frames as a pcap file (Ethernet): true on success.
bool writePcap(const std::string& path, const std::vector<Bytes>& frames);
// The frames of a pcap file (captured bytes); empty on failure.
std::vector<Bytes> readPcap(const std::string& path);

// ---- generated streams ----
// Whether libavcodec has the libx264 encoder.
bool haveEncoder();
// frames pictures of width x height, an IDR every gop pictures, numbered
// from first: one Annex B access unit each. Empty when encoding fails.
std::vector<Bytes> encodeNumberedStream(int width, int height, int frames, int gop, int first = 0);
// The number a decoded luma plane shows (8 bits), or -1 when unreadable.
int readNumber(const uint8_t* luma, int stride, int width, int height);
// The luma plane of a picture with number n (for the encoder and tests).
void drawNumber(uint8_t* luma, int stride, int width, int height, int n);

// ---- buffers in plain memory ----
class MemoryBuffers : public IDisplayBufferSource
{
public:
    ~MemoryBuffers() override;
    int allocateBuffers(int width, int height, int count, SDisplayBuffer* records) override;
    void freeBuffers(SDisplayBuffer* records, int count) override;
    // Buffers allocated and not given back.
    int outstanding() const { return m_outstanding; }
    int failNext = 0; // errno for the next allocateBuffers

private:
    int m_outstanding = 0;
};

} // namespace test
} // namespace netcam
