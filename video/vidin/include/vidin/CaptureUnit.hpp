// Starting, stopping and restarting a capture unit, and its capture threads.
#pragma once

#include <vidin/Config.hpp>

#include <cstdint>

// The frame delay line: a pushed index comes back capacity pushes later.
struct FrameDelayRing
{
    uint32_t capacity;
    uint32_t count;
    uint32_t writeIdx;
    int32_t* indexes;
};

FrameDelayRing* ringCreate(uint32_t capacity);
void ringFree(FrameDelayRing* r);
// The index that leaves the ring, or -1 while it fills.
int32_t ringPush(FrameDelayRing* r, int32_t index);

struct CaptureUnitHolder;

// The state of a capture thread's loop.
struct CaptureLoop
{
    VideoPortRecord* port;
    CaptureUnitHolder* holder;
    FrameDelayRing* ring;
    int32_t held; // shown or skipped, given back next round
    uint32_t leftRing;
    uint32_t dumped;
};

enum
{
    CAPTURE_ROUND_GO_ON,
    CAPTURE_ROUND_RESTART, // a capture I/O error
    CAPTURE_ROUND_END,
};

CaptureLoop* captureLoopCreate(VideoPortRecord* p);
void captureLoopFree(CaptureLoop* s);
// One frame (or event) of the capture thread.
int captureRound(CaptureLoop* s);

int startVideo(VidinConfig* cfg, uint32_t vpIdx);
int stopVideo(VidinConfig* cfg, uint32_t vpIdx);
int restartVideo(VidinConfig* cfg, uint32_t vpIdx);
int startCapturingThread(VidinConfig* cfg, uint32_t vpIdx, void* (*fn)(void*));
void* capturingThread(void* arg);
void* capturingThreadWithAdaptiveDeintr(void* arg);
// The restart pulse of a capture thread (value: port index).
void devCtlEventHandler(VidinConfig* cfg, uint32_t vpIdx);
