#ifndef TAPCLIENT_ZYTRACEHELPER_HPP
#define TAPCLIENT_ZYTRACEHELPER_HPP

// The process-wide centre of the trace client: process identity, channel,
// output handlers, trace options, registration and command execution.
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>
#include <corekit/ZyVersion.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <atomic>
#include <cstdarg>

class IZyTraceChannel;
class IZyTracePersistence;
class CZyTraceScopeManager;
class CZyTraceCallbackManager;
class CZyTraceMessageData;
class CZyTraceCommand;

// The trace server's configuration, implemented by the trace server library.
class IZyTraceConfig
{
public:
    virtual ~IZyTraceConfig() {}
    virtual int getSocketPort() const = 0;
    virtual const char* getMulticoredMountPoint() const = 0;
    virtual int getConnectTimeout() const = 0;
    virtual int getDataTimeout() const = 0;
    virtual int getServeDelay() const { return 0; }
    virtual int getBufferSize() const { return 1000; }
    virtual int getStreamType() const { return 0; }
    virtual bool getDoWaitForTraceClient() const { return true; }
    virtual int getProcessListSendInterval() const { return 0; }
    virtual int getTimeSyncSendInterval() const { return 0; }
    virtual bool getDisableCallbacks() const { return false; }
    virtual int getScopeSentFlagResetInterval() const { return 0; }
    virtual const char* getLimiterConfigFile() const { return nullptr; }
};

class CZyTraceHelper
{
public:
    struct tTraceMessageInfo
    {
        unsigned char level;
        const char* text;
        tZyUInt32 time;
        tZyUInt32 pid;
        tZyUInt32 tid;
        const CZyTraceScopeDef* scope;
    };
    typedef void (*tOutputHandler)(const tTraceMessageInfo& info, const char* name);
    typedef void (*tErrorHandler)(const CZyTraceScopeDef& def, void* user);
    typedef int (*tIdFunction)();

    enum
    {
        LOG_SETTINGS_STORED = 256,
        LOG_SETTINGS_LOADED = 257,
        LOG_SETTINGS_DELETED = 258,
        LOG_SETTINGS_LOAD_FAILED = 259
    };

    static CZyTraceHelper* getInstancePtr();
    static CZyTraceHelper* getInstance() { return getInstancePtr(); }
    static void destroy();

    CZyTraceHelper(CZyTraceScopeManager& scopes, CZyTraceCallbackManager& callbacks);
    ~CZyTraceHelper();
    CZyTraceHelper(const CZyTraceHelper&) = delete;
    CZyTraceHelper& operator=(const CZyTraceHelper&) = delete;

    // Identity and channel.
    void setProcessName(const char* name);
    const char* getProcessName() const { return mProcessName; }
    tZyUInt32 getProcessId() const { return mPid; }
    void setChannel(IZyTraceChannel* channel) { mChannel = channel; }
    IZyTraceChannel* getChannel() const { return mChannel; }
    void setPersistence(IZyTracePersistence* persistence) { mPersistence = persistence; }
    IZyTracePersistence* getPersistence() const { return mPersistence; }
    void setThreadIdFunction(tIdFunction f) { mTidFunction = f != nullptr ? f : mTidFunction; }
    unsigned getStartupDelay() const { return mStartupDelay; }
    const CZyVersion& getServerVersion() const { return mServerVersion; }
    const TZyVector<CZyString>& getKeptOptions() const { return mKeptOptions; }

    // Options and stored settings.
    int initialize(int argc, const char* const* argv, bool keep);
    int reloadPersistence();
    void loadPersistent();
    void storePersistent();
    void killPersistent();

    // Registration.
    void requestRegister(const char* name);
    int requestRegister2();
    bool isServerCompatible() const;
    bool isServerCompatibleWith(const CZyVersion& required);
    void setBufferSize(unsigned size);

    // Records.
    static void setSIDIdentInfo(const char* text) { spSIDIdentInfo = text; }
    static const char* getSIDIdentInfo() { return spSIDIdentInfo; }
    CZyTraceMessageData createSIDIdentMessage() const;
    void sendSIDIdentInfo();
    // Once connected again after a lost connection: every scope and the
    // identification are announced again, as after command 18.
    void announceAgain();
    void sendProgressMsg(unsigned char phase, unsigned number);
    void sendLogMessage(unsigned char level, unsigned short code, const char* text);
    void sendTraceMessage(CZyTraceMessageData& msg);
    void setTraceScopeDefChangeHandler(void (*handler)());
    void resetScopeList();

    // Emission.
    void sendFormattedMsg(const char* text, const CZyTraceScopeDef* def);
    void sendFormattedWarning(const char* text, const CZyTraceScopeDef* def);
    void sendFormattedError(const char* text, const CZyTraceScopeDef* def);
    void sendTraceMsg(unsigned char level, const char* text, const CZyTraceScopeDef* def);
    void sendTraceMsg(unsigned char level, const char* text);
    // A formatted text of a scope whose one output is the trace client,
    // formatted straight into its record (with the error handler as
    // sendFormattedError calls it); false, with args untouched, for any
    // other scope.
    bool sendFormattedToTraceClient(unsigned char level, const char* format, va_list args, const CZyTraceScopeDef* def);
    void sendTraceMsgEx(unsigned char level, const char* identifier, const char* text, const CZyTraceScopeDef* def);
    void sendScopeInfo(const CZyTraceScopeDef* def);
    void setHandler(unsigned bit, tOutputHandler function, const char* name);
    tOutputHandler getHandler(unsigned bit, const char** name = nullptr) const;
    void setErrorHandler(tErrorHandler function, void* user);
    void callErrorHandler(const CZyTraceScopeDef* def);
    static const char* getPrefix(unsigned char level);

    static void sendToTraceClient(const tTraceMessageInfo& info, const char* name);
    static void sendToKernelTrace(const tTraceMessageInfo& info, const char* name);
    static void sendToSysLog(const tTraceMessageInfo& info, const char* name);
    static void sendToConsole(const tTraceMessageInfo& info, const char* name);
    static void sendToNirvana(const tTraceMessageInfo& info, const char* name);

    // The anonymous scope (registered on first use with that use's level).
    static CZyTraceScopeDef* getAnonymousScope(unsigned char level);

    // Commands.
    void execute(const CZyTraceCommand& cmd);
    void executeCmd(unsigned code, int value);
    void executeCallback(const CZyTraceCommand& cmd);
    void replyProcessInfo();
    void replyScopeList();
    void replyCallbackCount();
    void replyCallbackList();
    void replyOutputList();

    // Made once by the first caller of getInstancePtr(); other threads may
    // trace meanwhile.
    static std::atomic<CZyTraceHelper*> spThis;
    static const CZyVersion sRequiredServerVersion;

private:
    void setRoot(const char* root);
    void addScopeInfo(CZyTraceMessageData& msg, const CZyTraceScopeDef* def, unsigned index) const;
    // A message of this thread, now.
    tTraceMessageInfo messageInfo(unsigned char level, const char* text, const CZyTraceScopeDef* def) const;

    struct SOutput
    {
        tOutputHandler function;
        const char* name;
    };

    char* mProcessName;
    tZyUInt32 mPid;
    IZyTraceChannel* volatile mChannel;
    CZyVersion mServerVersion;
    SOutput mOutputs[4];
    CZyTraceScopeManager& mScopes;
    CZyTraceCallbackManager& mCallbacks;
    IZyTracePersistence* mPersistence;
    TZyVector<CZyString> mKeptOptions;
    tIdFunction mPidFunction;
    tIdFunction mTidFunction;
    tErrorHandler mErrorHandler;
    void* mErrorUser;
    unsigned mStartupDelay;

    static const char* spSIDIdentInfo;
};

#endif
