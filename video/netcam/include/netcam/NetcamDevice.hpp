// The camera stream driver's device: its configuration, the node
// "/dev/netcam" and its clients, and the video thread that receives,
// decodes and shows the pictures.
#pragma once

#include <netcam/AVTPStream.hpp>
#include <netcam/Config.hpp>
#include <netcam/Display.hpp>
#include <netcam/DisplayBufferPool.hpp>
#include <netcam/VideoDecoder_H264.hpp>

#include <plat/dispatch.h>
#include <plat/iofunc.h>
#include <plat/resmgr.h>

#include <atomic>
#include <cstdint>
#include <memory>

// The video capture driver's devctl codes that the node answers.
const uint32_t DEVCTL_VP_GET_STATUS = 0xC0080506u;
const uint32_t DEVCTL_VP_SET_INPUT_VIEWPORT = 0x80140509u;
const uint32_t DEVCTL_VP_ENABLE = 0x8008050Bu;
const uint32_t DEVCTL_VP_WAIT_FOR_STATUS_CHANGED = 0xC0080510u;

// The video thread's events to the main thread (8 bytes: i32 type, payload).
const int EVENT_VIDEO_STARTED = 512;
const int EVENT_VIDEO_STOPPED = 513;
const int STATUS_INFO = 514;

class CNetcamDevice
{
public:
    CNetcamDevice();
    ~CNetcamDevice();

    NetcamConfig& config() { return m_config; }
    // The stream object of the configuration's "network_type".
    void createStream();
    // Serves "/dev/netcam" on dpp and connects the side channel: 0, or 1
    // after its message.
    int attach(plat_dispatch_t* dpp);
    // The status byte: bit 0 detected, bits 1-7 the rate (127 unknown).
    uint8_t status() const { return m_status; }
    // Asks a running video thread to stop; true when one runs.
    bool requestStop();
    bool videoRunning() const { return m_threadRunning; }
    // At the program's end: stream, decoder and screen context.
    void release();

    // Handlers (main thread).
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb);
    int unblock(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb);
    int event(plat_message_context_t* ctp, int type);

    // Frame rate of count pictures in ms milliseconds, as the status keeps it.
    static uint8_t frameRate(uint32_t count, int64_t ms);

private:
    int startVideo();
    static void* videoMain(void* self);
    void videoLoop();
    int videoStart();
    void videoStop();
    void send(int type, int32_t value);
    void sendStatus();
    void onSignalLost();

    NetcamConfig m_config;
    CDisplay m_display;
    CDisplayBufferPool m_buffers{m_display};
    CVideoDecoder_H264 m_decoder{m_buffers};
    std::unique_ptr<CAVTPStream> m_stream;
    std::atomic<int> m_stop{1};
    int m_coid = -1;
    int m_tid = 0;
    bool m_threadRunning = false; // main thread: from the start until its end is reported
    bool m_videoStarted = false;  // its start reported, its stop not yet
    // Video thread.
    uint8_t m_streamDetected = 0;
    uint8_t m_frameRate = 0;
    int64_t m_lastPostMs = 0;
    int64_t m_rateStartMs = 0;
    uint32_t m_rateCount = 0;
    SDisplayBufferNode* m_blackNode = nullptr;
    // Main thread: the node's clients.
    int m_pendingRcvid = -1;
    int m_waitingRcvid = -1;
    uint8_t m_status = 0;
    uint8_t m_statusHanded = 0;
    plat_resmgr_connect_funcs_t m_connect;
    plat_resmgr_io_funcs_t m_io;
    plat_iofunc_attr_t m_attr;
};

// The program: options, configuration, the node, the dispatch loop.
int netcamMain(int argc, char** argv);
