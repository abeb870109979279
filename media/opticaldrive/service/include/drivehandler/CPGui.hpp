// The drive handler's settings from its command line.
#pragma once

#include <cstdint>

// Holds the settings taken from the command line and hands them out through getters; there are no
// setters, so the values stay as the constructor leaves them.
class CPGui
{
public:
    static constexpr const char* VERSION = "3.23";
    static constexpr const char* DATE = "03 Sep 2013";
    static constexpr const char* TIME = "15:19:00";
    static constexpr uint32_t DEFAULT_PERIOD_MS = 500;
    static constexpr uint8_t MAX_RETRIES = 5;

    CPGui(int argc, char** argv);

    void printVersion() const;
    void printCurrentSettings() const;

    int getArgc() const { return mArgc; }
    char** getArgv() const { return mArgv; }
    bool getVerbose() const { return mVerbose; }
    uint8_t getDeviceNumber() const { return mDeviceNumber; }
    // Points into this object's own buffer, so the pointer is good only as long as the object
    // lives.
    const char* getLibraryPath() const { return mLibraryPath; }
    const char* getResourceManagerName() const { return mResourceManagerName; }
    uint32_t getPollingPeriod() const { return mPollingPeriod; }
    uint8_t getRetryBehavior() const { return mRetryBehavior; }

private:
    int mArgc;
    char** mArgv;
    bool mVerbose = false;
    uint8_t mDeviceNumber = 0;
    char mLibraryPath[256] = {};
    char mResourceManagerName[80] = {};
    // In milliseconds, starting at 500.
    uint32_t mPollingPeriod = DEFAULT_PERIOD_MS;
    uint8_t mRetryBehavior = 0;
};
