// The decoder instance of a DECODER port and the decoder event pulses.
#pragma once

#include <vidin/CaptureLib.hpp>
#include <vidin/Config.hpp>
#include <vidin/MhlHdmi.hpp>

#include <plat/dispatch.h>

#include <cstdint>

enum : uint32_t
{
    DECODER_EVENT_SIGNAL_FOUND = 0x1,
    DECODER_EVENT_SIGNAL_CHANGED = 0x2,
};

struct DecoderInstance
{
    uint32_t vpIdx;
    int32_t source;
    char norm[50];
    int32_t sourceType;
    int32_t deinterlacing;
    int32_t lanes;
    capture_context_t ctx;
    CaptureLib lib;
    MhlHdmiDevice* mhl; // the MHL/HDMI and capture-audio devices of the port, if enabled
};

// One entry: the registration a plug-in receives, then the port that uses it.
struct DecoderPulseEntry
{
    DecoderEventRegistration reg;
    int32_t vpIdx;
};

extern DecoderPulseEntry g_decoderPulseTable[8];

// Called for a decoder event other than "signal found" (the devctl layer
// releases its waiting clients); does nothing until one is installed.
extern void (*g_decoderEventHook)(uint32_t vpIdx, uint32_t event);

DecoderInstance* decoderCreateInstance();
int decoderInitialize(DecoderInstance* dec, const DecoderConfig* cfg, uint32_t vpIdx);
void decoderDestroyInstance(DecoderInstance* dec);
void decoderStopContext(DecoderInstance* dec);
void decoderUpdate(DecoderInstance* dec);
void decoderSetSource(DecoderInstance* dec, int32_t source);
int decoderEnable(DecoderInstance* dec);
int decoderDisable(DecoderInstance* dec);
void decoderSetMode(DecoderInstance* dec, int32_t mode);
void decoderSetStandard(DecoderInstance* dec, const char* norm);
int decoderGetStatus(DecoderInstance* dec, uint32_t* status);
int decoderGetVideoSize(DecoderInstance* dec, int32_t* width, int32_t* height);

// Attaches the eight pulse codes 0..7 to dpp (one side-channel connection): 0 or -1.
int initIrqProcessing(plat_dispatch_t* dpp);
DecoderPulseEntry* decoderPulseRegister(int32_t code, uint32_t vpIdx);
// The handling of one decoder pulse (code, event bits).
void decoderPulseEvent(int code, uint32_t event);
