#ifndef MOST_ZYMOSTCONFIG_HPP
#define MOST_ZYMOSTCONFIG_HPP

// The system's MOST configuration: virtual queries, so that a derived
// configuration overrides single answers. The defaults are in one place,
// CZyMOSTConfig::sDefaults.
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class CZyByteStream;

// Told of a message that could not be delivered (the message dispatcher's
// error codes: 1 FBlock not available, 2 instance does not match).
class IZyMOSTErrorHandler
{
public:
    virtual ~IZyMOSTErrorHandler();
    virtual void error(tZyUInt16 targetAddress, tZyUInt16 fblockKey, tZyInt32 code, CZyByteStream const& data) = 0;
};

class CZyMOSTConfig
{
public:
    struct SDefaults
    {
        // 1: NewExt configurations, system availability, shutdown reasons and
        // OwnConfigInvalid results; 0: plain New configurations without them.
        tZyUInt32 variant;
        // Whether instance id 0 is a real instance (else it asks for a new one).
        bool instanceZeroReal;
        // Whether a conflicting external device that times out is rescanned.
        bool rescanOnExternalTimeout;
        // The two values every function method takes from the configuration.
        tZyUInt32 methodValue1;
        tZyUInt32 methodValue2;
    };
    static SDefaults const sDefaults;

    CZyMOSTConfig() = default;
    virtual ~CZyMOSTConfig();

    virtual tZyUInt32 getMOSTVariant() const;
    virtual bool isInstanceZeroReal() const;
    virtual bool isRescanOnExternalTimeout() const;
    virtual tZyUInt32 getMethodValue1() const;
    virtual tZyUInt32 getMethodValue2() const;

    // Filled at start-up, before the threads that notify run; the handlers
    // belong to whoever adds them. Null entries are skipped by callers.
    TZyVector<IZyMOSTErrorHandler*> const& getErrorHandlers() const { return mErrorHandlers; }
    void addErrorHandler(IZyMOSTErrorHandler* handler);
    void removeErrorHandler(IZyMOSTErrorHandler* handler);

    CZyMOSTConfig(CZyMOSTConfig const&) = delete;
    CZyMOSTConfig& operator=(CZyMOSTConfig const&) = delete;

private:
    TZyVector<IZyMOSTErrorHandler*> mErrorHandlers;
};

namespace ZySystemConfig
{
// The configuration installed with setMOSTConfig, else the process's own
// one with the defaults.
CZyMOSTConfig& getMOSTConfig();
// null: back to the default configuration. The caller keeps ownership.
void setMOSTConfig(CZyMOSTConfig* config);
} // namespace ZySystemConfig

#endif
