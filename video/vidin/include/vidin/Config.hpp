// The driver's configuration record and its file reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <pthread.h>
#include <cstdint>

enum VideoPortKind : uint32_t
{
    VP_KIND_UNUSED = 255,
    VP_KIND_VCAP = 1,
    VP_KIND_DISP = 2,
    VP_KIND_DECODER = 3,
};

enum
{
    VIDIN_MAX_VPS = 8,
    VIDIN_DLL_LEN = 64,
};

struct VcapConfig
{
    uint32_t numberInputs;
    uint32_t VPVcapIdx;
    uint32_t spare0;
    uint32_t interlaced;
    uint32_t nLanes;
    uint32_t cropX; // no key sets these two
    uint32_t cropY;
    uint32_t width;
    uint32_t height;
    int32_t threadPriority;
    int32_t threadPriorityAdaptive;
    char dll[VIDIN_DLL_LEN];
    int32_t pipeline;
    int32_t decoderVPidx;
    int32_t offset;
    int32_t offsetNTSC;
    uint32_t vcapDelay;
};

// Nine words copied as one display entry; the window id text goes to its start.
struct DispConfig
{
    uint32_t words[8];
    uint32_t VPDispIdx;
};

struct DecoderConfig
{
    uint32_t numberInputs;
    int32_t inputTypeID;
    uint32_t nLanes;
    uint32_t pulseCode;
    uint32_t mhlEnabled;
    int32_t int1Vector;
    char dll[VIDIN_DLL_LEN];
    int32_t verbosity;
};

struct VideoPortRecord
{
    uint32_t kind;
    union
    {
        VcapConfig vcap;
        DispConfig disp;
        DecoderConfig decoder;
    } cfg;
    int32_t powerdown;
    int32_t videoStandard;
    std::atomic<int32_t> deinterlacingMode;
    int32_t source;
    int32_t brightness, saturation, hue, contrast;
    int32_t vStart, hStart;
    int32_t viewportX, viewportY, viewportW, viewportH;
    int32_t inputWidth, inputHeight;
    std::atomic<int32_t> enableRequested;
    std::atomic<int32_t> capturing;
    uint32_t index;
    uint32_t pendingChanges;
    pthread_t captureThread;
    void* deintBuffers[6]; // PANTHER fields, physically contiguous
    uint64_t deintPhys[6];
    size_t deintBufferSize;
    void* object; // CaptureUnitHolder for VCAP, DecoderInstance for DECODER
};

struct VidinConfig
{
    char deviceName[256];
    char framePathPrefix[256];
    uint32_t numberVPs;
    uint32_t dispIdxBase;
    uint32_t spare;
    uint32_t vwdEnabled;
    uint32_t storeNFirstFrames;
    uint32_t adaptiveDeintMode;
    int32_t eventPulseCode;
    int32_t eventCoid;
    VideoPortRecord ports[VIDIN_MAX_VPS];
};

extern VidinConfig g_vidinConfig;

// The defaults of every field (also when no file is read).
void configSetDefaults(VidinConfig* cfg);
// 0, or -1 after its message.
int readConfigFile(VidinConfig* cfg, const char* path);
