#include <netcam/Config.hpp>
#include <drvlog/Log.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
enum Key
{
    K_networkType,
    K_networkInterface,
    K_networkBufferKb,
    K_networkBufferCount,
    K_decoderEngineName,
    K_decoderCodecName,
    K_decoderMaxBitRate,
    K_decoderMaxFrameRate,
    K_decoderMaxWidth,
    K_decoderMaxHeight,
    K_screenWindowName,
    K_screenWindowClass,
    K_screenPipeline,
    K_signalLostTimeout,
    K_threadPriority,
};

char* const kKeys[] = {
    (char*)"network_type",
    (char*)"network_interface",
    (char*)"network_buffer_kb",
    (char*)"network_buffer_count",
    (char*)"decoder_engine_name",
    (char*)"decoder_codec_name",
    (char*)"decoder_codec_max_bit_rate",
    (char*)"decoder_codec_max_frame_rate",
    (char*)"decoder_codec_max_width",
    (char*)"decoder_codec_max_height",
    (char*)"screen_window_name",
    (char*)"screen_window_class",
    (char*)"screen_pipeline",
    (char*)"signal_lost_timeout_ms",
    (char*)"thread_priority",
    nullptr,
};

// A text value into its 32-byte field; a longer one would name something
// else once cut, so it is skipped and the field keeps its value.
void text(char (&field)[32], const char* key, const char* value)
{
    if (std::strlen(value) >= sizeof field)
    {
        logError("config: the value of %s is longer than %zu characters; skipped", key, sizeof field - 1);
        return;
    }
    std::snprintf(field, sizeof field, "%s", value);
}

void item(NetcamConfig& cfg, int key, char* value)
{
    const char* name = kKeys[key];
    switch (key)
    {
    case K_networkType:
        text(cfg.networkType, name, value);
        break;
    case K_networkInterface:
        text(cfg.networkInterface, name, value);
        break;
    case K_networkBufferKb:
        cfg.networkBufferKb = uint32_t(std::atoi(value));
        break;
    case K_networkBufferCount:
        cfg.networkBufferCount = uint32_t(std::atoi(value));
        break;
    case K_decoderEngineName:
        text(cfg.decoderEngineName, name, value);
        break;
    case K_decoderCodecName:
        text(cfg.decoderCodecName, name, value);
        break;
    case K_decoderMaxBitRate:
        cfg.decoderMaxBitRate = uint32_t(std::atoi(value));
        break;
    case K_decoderMaxFrameRate:
        cfg.decoderMaxFrameRate = uint32_t(std::atoi(value));
        break;
    case K_decoderMaxWidth:
        cfg.decoderMaxWidth = uint32_t(std::atoi(value));
        break;
    case K_decoderMaxHeight:
        cfg.decoderMaxHeight = uint32_t(std::atoi(value));
        break;
    case K_screenWindowName:
        text(cfg.screenWindowName, name, value);
        break;
    case K_screenWindowClass:
        text(cfg.screenWindowClass, name, value);
        break;
    case K_screenPipeline:
        cfg.screenPipeline = std::atoi(value);
        break;
    case K_signalLostTimeout:
        cfg.signalLostTimeoutMs = uint32_t(std::atoi(value));
        break;
    case K_threadPriority:
        cfg.threadPriority = std::atoi(value);
        break;
    default:
        break;
    }
}
} // namespace

void netcamConfigDefaults(NetcamConfig& cfg)
{
    std::memset(&cfg, 0, sizeof cfg);
    cfg.screenPipeline = -1;
    cfg.signalLostTimeoutMs = 100;
    cfg.threadPriority = -1;
}

int readNetcamConfig(const char* path, NetcamConfig& cfg)
{
    FILE* f = std::fopen(path, "r");
    if (!f)
        return errno;
    char line[256];
    while (std::fgets(line, sizeof line, f))
    {
        char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0' || *p == '\n' || *p == '\r' || *p == 0x1A || *p == '#')
            continue;
        p[std::strcspn(p, "\n#;")] = '\0';
        char* options = p;
        while (*options)
        {
            char* value = nullptr;
            int key = getsubopt(&options, kKeys, &value);
            if (key < 0 || !value)
                continue; // unknown, or no value
            item(cfg, key, value);
        }
    }
    std::fclose(f);
    return 0;
}

void logNetcamConfig(const NetcamConfig& c)
{
    logVerbose("network type:            %s", c.networkType);
    logVerbose("network interface:       %s", c.networkInterface);
    logVerbose("network buffer:          %u", c.networkBufferKb);
    logVerbose("network buffer count:    %u", c.networkBufferCount);
    logVerbose("decoder engineName:      %s", c.decoderEngineName);
    logVerbose("decoder codecName:       %s", c.decoderCodecName);
    logVerbose("decoder maxBitRate:      %u", c.decoderMaxBitRate);
    logVerbose("decoder maxFrameRate:    %u", c.decoderMaxFrameRate);
    logVerbose("decoder maxWidth:        %u", c.decoderMaxWidth);
    logVerbose("decoder maxHeight:       %u", c.decoderMaxHeight);
    logVerbose("display windowName:      %s", c.screenWindowName);
    logVerbose("display windowClass:     %s", c.screenWindowClass);
    logVerbose("display pipeline:        %u", unsigned(c.screenPipeline));
    logError("thread priority:         %i", c.threadPriority);
    logError("signal lost timeout:     %u", c.signalLostTimeoutMs);
}

bool netcamUsesPcap(const NetcamConfig& cfg)
{
    return std::strcmp(cfg.networkType, "pcap") == 0;
}
