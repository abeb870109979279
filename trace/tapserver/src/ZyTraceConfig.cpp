#include <tapserver/ZyTraceConfig.hpp>

#include <plat/slog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>

namespace
{
char* copyText(const char* text)
{
    return text != nullptr ? strdup(text) : nullptr;
}
} // namespace

CZyTraceConfig::CZyTraceConfig() : mMountPoint(nullptr), mLimiterFile(nullptr)
{
    reset();
}

CZyTraceConfig::~CZyTraceConfig()
{
    free(mMountPoint);
    free(mLimiterFile);
}

void CZyTraceConfig::reset()
{
    mSocketPort = 65200;
    setMulticoredMountPoint(nullptr);
    mConnectTimeout = 500;
    mDataTimeout = 500;
    mBufferSize = 1000;
    mServeDelay = 0;
    mStreamType = STREAM_SOCKET;
    mWaitForTraceClient = true;
    mProcessListInterval = 0;
    mTimeSyncInterval = 0;
    mCallbacksDisabled = false;
    mScopeFlagResetInterval = 0;
    setLimiterConfigFile(nullptr);
}

void CZyTraceConfig::setMulticoredMountPoint(const char* text)
{
    char* copy = copyText(text);
    free(mMountPoint);
    mMountPoint = copy;
}

void CZyTraceConfig::setLimiterConfigFile(const char* text)
{
    char* copy = copyText(text);
    free(mLimiterFile);
    mLimiterFile = copy;
}

CZyTraceConfig ZySystemConfig::sTraceConfig;

CZyTraceConfig& ZySystemConfig::getTraceConfig()
{
    return sTraceConfig;
}

SZyTraceConfig g_opts;
const CZyVersion gTraceServerVersion(1, 9, 2);

int ts_verbosity()
{
    return g_opts.verbosity;
}

bool ts_diag_wanted(int minVerbosity)
{
    return minVerbosity <= 0 || (g_opts.verbosity != 0 && g_opts.verbosity >= minVerbosity);
}

void ts_diag(int minVerbosity, const char* format, ...)
{
    if (!ts_diag_wanted(minVerbosity))
    {
        return;
    }
    char text[512];
    int n = snprintf(text, sizeof text, "%s: ", "libtapserver");
    va_list args;
    va_start(args, format);
    vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
    va_end(args);
    fputs(text, stdout);
    fflush(stdout);
    plat_slogf(10000, 2, "%06d %s: %s", static_cast<int>(getpid()), "", text);
}

void parseOptions(SZyTraceConfig& options, const char* text)
{
    options.verbosity = 1;
    if (text == nullptr || *text == 0)
    {
        return;
    }
    char* copy = strdup(text);
    if (copy == nullptr)
    {
        return;
    }
    auto number = [](const char* v) { return static_cast<int>(strtol(v, nullptr, 10)); };
    // Echoed by the options' own verbosity (the first key may have set it).
    auto echo = [&options](const char* format, auto value)
    {
        if (options.verbosity > 2)
        {
            ts_diag(0, format, value);
        }
    };
    char* save = nullptr;
    for (char* field = strtok_r(copy, ":", &save); field != nullptr; field = strtok_r(nullptr, ":", &save))
    {
        auto is = [field](const char* key) { return strncmp(field, key, strlen(key)) == 0; };
        const char* v = strchr(field, '=') != nullptr ? strchr(field, '=') + 1 : field;
        if (is("verbosity="))
        {
            options.verbosity = static_cast<unsigned char>(number(v) & 255);
            echo("verbosity=%d\n", options.verbosity);
        }
        else if (is("buffersize="))
        {
            const int n = number(v);
            if (n > 0)
            {
                options.bufferSize = n;
            }
        }
        else if (is("forced="))
        {
            options.waitForTraceClient = number(v) == 0 ? 1 : 0;
            echo("waitForTraceClient=%d\n", options.waitForTraceClient);
        }
        else if (is("cycle="))
        {
            options.processListInterval = number(v);
            echo("sendProcessInfoInterval=%d\n", options.processListInterval);
        }
        else if (is("scopecycle="))
        {
            options.scopeFlagResetInterval = number(v);
            echo("scopeInfoResetInterval=%d\n", options.scopeFlagResetInterval);
        }
        else if (is("timesync="))
        {
            options.timeSyncInterval = number(v);
            echo("timeSyncInterval=%d\n", options.timeSyncInterval);
        }
        else if (is("callbacks="))
        {
            options.callbacksDisabled = number(v) == 0 ? 1 : 0;
            echo("disableCallbacks=%d\n", options.callbacksDisabled);
        }
        else if (is("limits="))
        {
            // The record points at a copy that lives as long as the process.
            static std::deque<std::string> copies;
            copies.emplace_back(v);
            options.limiterFile = copies.back().c_str();
            echo("limits_filename=%s\n", options.limiterFile);
        }
    }
    free(copy);
}

void ts_config(SZyTraceConfig* options)
{
    if (options == nullptr)
    {
        return;
    }
    CZyTraceConfig& config = ZySystemConfig::sTraceConfig;
    if (options->socketPort >= 0)
    {
        config.setSocketPort(options->socketPort);
    }
    if (options->mountPoint != nullptr)
    {
        config.setMulticoredMountPoint(options->mountPoint);
    }
    if (options->serveDelay >= 0)
    {
        config.setServeDelay(static_cast<unsigned>(options->serveDelay));
    }
    if (options->bufferSize >= 0)
    {
        config.setBufferSize(static_cast<unsigned>(options->bufferSize));
    }
    if (options->connectTimeout > 0)
    {
        config.setConnectTimeout(options->connectTimeout);
    }
    switch (options->streamType)
    {
    case 'i':
        config.setStreamType(CZyTraceConfig::STREAM_INTERNAL);
        break;
    case 'm':
        config.setStreamType(CZyTraceConfig::STREAM_MULTICORE);
        break;
    case 'd':
        config.setStreamType(CZyTraceConfig::STREAM_D);
        break;
    default:
        config.setStreamType(CZyTraceConfig::STREAM_SOCKET);
        break;
    }
    config.setDoWaitForTraceClient(options->waitForTraceClient != 0);
    config.setProcessListSendInterval(static_cast<unsigned>(options->processListInterval));
    config.setScopeSentFlagResetInterval(static_cast<unsigned>(options->scopeFlagResetInterval));
    config.setTimeSyncSendInterval(static_cast<unsigned>(options->timeSyncInterval));
    config.setDisableCallbacks(options->callbacksDisabled != 0);
    if (options->limiterFile != nullptr)
    {
        config.setLimiterConfigFile(options->limiterFile);
    }
}
