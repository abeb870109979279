// How diskwardd ends: its process-wide settings, the one function through
// which it ends itself, and the stop steps with their bounded wait.
#pragma once

#include <cstdint>

struct SProgramSettings
{
    bool parkOnExit = true;
    bool stayResident = true;
    bool dummyMode = false;
    int32_t apmLevel = 254; // -1: leave the drive's level
};
// Written by main before any thread starts.
SProgramSettings& programSettings();

enum tTermFlag
{
    FG_TERM_STOP_DSI = 0x1,
    FG_TERM_STOP_SERVICES = 0x2,
    FG_TERM_PARK_HEADS = 0x4,
    FG_TERM_STOP_MASK = 0x7,
};

extern const unsigned kHddMgrVersion[3];
extern const char kHddMgrBuild[];

// Ends the process with the code; a call while one runs is logged and
// returns.
void terminateHddMgr(int exitCode);
// The base library's termination hook: a second fatal path waits a bounded
// time for the first to end the process.
void terminateHook(int exitCode);
bool terminationRunning();
// 0 when every step finished, ETIMEDOUT after retriesCnt rounds of warnTimeout s.
int prepareForTermination(unsigned warnTimeout, unsigned retriesCnt, unsigned flags);
// The termination asked for by SIGINT, SIGQUIT, SIGABRT or SIGTERM.
void requestTermination();
