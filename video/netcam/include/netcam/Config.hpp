// The camera stream driver's configuration record and its file: lines of
// comma-separated key=value items.
#pragma once

#include <cstdint>

struct NetcamConfig
{
    char networkType[32];
    char networkInterface[32];
    uint32_t networkBufferKb;
    uint32_t networkBufferCount;
    char decoderEngineName[32];
    char decoderCodecName[32];
    uint32_t decoderMaxBitRate;
    uint32_t decoderMaxFrameRate;
    uint32_t decoderMaxWidth;
    uint32_t decoderMaxHeight;
    char screenWindowName[32];
    char screenWindowClass[32];
    int32_t screenPipeline;
    uint32_t signalLostTimeoutMs;
    int32_t threadPriority;
};

void netcamConfigDefaults(NetcamConfig& cfg);
// Reads path into cfg (over what is there): 0, or the errno of the open.
int readNetcamConfig(const char* path, NetcamConfig& cfg);
// Logs the record as the program starts.
void logNetcamConfig(const NetcamConfig& cfg);
// "network_type" "pcap": the AVTP stream over the packet capture library.
bool netcamUsesPcap(const NetcamConfig& cfg);
