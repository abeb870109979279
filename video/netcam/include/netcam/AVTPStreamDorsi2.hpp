// The camera's pictures from the camera-module driver: the driver writes
// each frame into a buffer of physical memory that the stream hands it, and
// lends the frames one at a time through its devctls.
#pragma once

#include <netcam/AVTPStream.hpp>

#include <cstdint>

// The driver's devctls (class 5).
const int DEVCTL_Dorsi2_SET_PHYSICAL_BUFFER = int(0x80180501u); // 24 bytes in
const int DEVCTL_Dorsi2_LOCK_CHUNK = int(0x40080502u);          // 8 bytes out: offset, size
const int DEVCTL_Dorsi2_UNLOCK_CHUNK = int(0x80080503u);        // 8 bytes in: offset, size

// The payload of DEVCTL_Dorsi2_SET_PHYSICAL_BUFFER.
struct Dorsi2PhysicalBuffer
{
    uint64_t address;
    uint32_t size;
    uint32_t one; // always 1
    uint8_t count;
    uint8_t zero[7];
};
static_assert(sizeof(Dorsi2PhysicalBuffer) == 24, "the driver's form");

struct Dorsi2Chunk
{
    uint32_t offset;
    uint32_t size;
};

class CAVTPStreamDorsi2 : public CAVTPStream
{
public:
    CAVTPStreamDorsi2() = default;
    ~CAVTPStreamDorsi2() override;

    int init(const char* path, uint32_t bufferKb, uint32_t bufferCount) override;
    int getFrame(uint8_t** data) override;
    void release() override;

private:
    int m_fd = -1;
    uint32_t m_bufferSize = 0;
    uint8_t* m_buffer = nullptr;
    Dorsi2Chunk m_locked{0, 0}; // size 0: none
};
