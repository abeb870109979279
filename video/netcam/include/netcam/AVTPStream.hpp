// The source of the camera's H.264 pictures: one Annex B access unit per
// getFrame, from the AVTP stream of a network adapter (CAVTPStreamPcap) or
// from the camera-module driver (CAVTPStreamDorsi2).
#pragma once

#include <cstdint>

class CAVTPStream
{
public:
    virtual ~CAVTPStream() = default;
    // interface: the adapter or the driver's path; bufferKb: the frame
    // buffer in KiB; bufferCount: handed to the camera-module driver. 0 or errno.
    virtual int init(const char* interface, uint32_t bufferKb, uint32_t bufferCount) = 0;
    // The size of the picture at *data (> 0), 0 when none came in time, -1 on error.
    virtual int getFrame(uint8_t** data) = 0;
    // The size of one NAL unit at *data; -1 where the source has none.
    virtual int getNALUnit(uint8_t** data)
    {
        (void)data;
        return -1;
    }
    virtual void release() = 0;
};
