/*
 * Keeps the settings in two forms: a plain options record with a default for each field, and a
 * class that hands its values out through the IZyTraceConfig getters. parseOptions() fills the
 * record from text; the class is changed through its setters and put back by reset(). The inline
 * setters store what they are given, with no range check and no lock, so a change made while other
 * threads read needs ordering by the caller.
 */
#ifndef TAPSERVER_ZYTRACECONFIG_HPP
#define TAPSERVER_ZYTRACECONFIG_HPP

// The trace server's configuration: the options record filled from the
// configuration string, and the configuration object every part reads.
#include <tapclient/ZyTraceHelper.hpp>

#include <corekit/ZyVersion.hpp>

// The two text fields are bare pointers that the record does not free, so the text they point to
// has to live as long as the record is read.
struct SZyTraceConfig
{
    unsigned char verbosity = 1;
    // -1 lies outside the port numbers 0 to 65535, so an unset port can be told from a given one.
    int socketPort = -1;
    const char* mountPoint = nullptr;
    int serveDelay = -1;
    int bufferSize = -1;
    // A letter, while StreamTypes runs from 0 to 3: 'i' is 105 in ASCII, so a plain cast yields
    // none of the enumerators.
    char streamType = 'i';
    unsigned char waitForTraceClient = 1;
    int processListInterval = 0;
    int timeSyncInterval = 0;
    int connectTimeout = 0;
    int callbacksDisabled = 0;
    int scopeFlagResetInterval = 0;
    const char* limiterFile = nullptr;
};

class CZyTraceConfig : public IZyTraceConfig
{
public:
    enum StreamTypes
    {
        STREAM_SOCKET = 0,
        STREAM_MULTICORE = 1,
        STREAM_INTERNAL = 2,
        STREAM_D = 3
    };

    CZyTraceConfig();
    ~CZyTraceConfig() override;
    // A member-by-member copy would leave two objects pointing at the same mMountPoint and
    // mLimiterFile text.
    CZyTraceConfig(const CZyTraceConfig&) = delete;
    CZyTraceConfig& operator=(const CZyTraceConfig&) = delete;

    int getSocketPort() const override { return mSocketPort; }
    const char* getMulticoredMountPoint() const override { return mMountPoint; }
    int getConnectTimeout() const override { return mConnectTimeout; }
    int getDataTimeout() const override { return mDataTimeout; }
    // Stored unsigned, returned signed: with 32-bit integers setServeDelay(-1) keeps 4294967295
    // and the cast gives -1 again.
    int getServeDelay() const override { return static_cast<int>(mServeDelay); }
    int getBufferSize() const override { return static_cast<int>(mBufferSize); }
    int getStreamType() const override { return mStreamType; }
    bool getDoWaitForTraceClient() const override { return mWaitForTraceClient; }
    int getProcessListSendInterval() const override { return static_cast<int>(mProcessListInterval); }
    int getTimeSyncSendInterval() const override { return static_cast<int>(mTimeSyncInterval); }
    bool getDisableCallbacks() const override { return mCallbacksDisabled; }
    int getScopeSentFlagResetInterval() const override { return static_cast<int>(mScopeFlagResetInterval); }
    const char* getLimiterConfigFile() const override { return mLimiterFile; }

    void setSocketPort(int v) { mSocketPort = v; }
    void setConnectTimeout(int v) { mConnectTimeout = v; }
    void setDataTimeout(int v) { mDataTimeout = v; }
    void setBufferSize(unsigned v) { mBufferSize = v; }
    void setServeDelay(unsigned v) { mServeDelay = v; }
    void setStreamType(int v) { mStreamType = v; }
    void setDoWaitForTraceClient(bool v) { mWaitForTraceClient = v; }
    void setDisableCallbacks(bool v) { mCallbacksDisabled = v; }
    void setProcessListSendInterval(unsigned v) { mProcessListInterval = v; }
    void setTimeSyncSendInterval(unsigned v) { mTimeSyncInterval = v; }
    void setScopeSentFlagResetInterval(unsigned v) { mScopeFlagResetInterval = v; }
    void setMulticoredMountPoint(const char* text);
    void setLimiterConfigFile(const char* text);
    // Back to the constructor's values.
    void reset();

private:
    int mSocketPort;
    char* mMountPoint;
    int mConnectTimeout;
    int mDataTimeout;
    unsigned mBufferSize;
    unsigned mServeDelay;
    int mStreamType;
    bool mWaitForTraceClient;
    unsigned mProcessListInterval;
    unsigned mTimeSyncInterval;
    bool mCallbacksDisabled;
    unsigned mScopeFlagResetInterval;
    char* mLimiterFile;
};

namespace ZySystemConfig
{
// Built by a constructor at program start, so static initializers in other source files cannot
// count on it being ready.
extern CZyTraceConfig sTraceConfig;
CZyTraceConfig& getTraceConfig();
} // namespace ZySystemConfig

extern SZyTraceConfig g_opts;
extern const CZyVersion gTraceServerVersion;

// Fills options from a ":"-separated configuration string. Diagnostics of
// verbosity 3 and above go to the diagnostic output.
void parseOptions(SZyTraceConfig& options, const char* text);
void ts_config(SZyTraceConfig* options);

// Diagnostics of the resource-manager side: stdout and the system log, when
// the verbosity is at least minVerbosity.
void ts_diag(int minVerbosity, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether ts_diag prints at that verbosity (for lines whose arguments cost).
bool ts_diag_wanted(int minVerbosity);
int ts_verbosity();

#endif
