#ifndef SWDLJOBS_SRC_EXEC_ZYSWDLRPMOUTPUT_HPP
#define SWDLJOBS_SRC_EXEC_ZYSWDLRPMOUTPUT_HPP

// What the rpm worker reads of the tool's joined output: lines of at most
// 256 bytes (a longer line is read as several), "%% <percent>" progress of
// each package in turn, and the messages that decide a result.
#include <corekit/ZyTypes.hpp>

#include <functional>
#include <string>

class CZySwdlRpmOutput
{
public:
    enum
    {
        MAX_LINE = 256
    };
    // The worker states the event carries.
    enum EState
    {
        IDLE = 0,
        BUSY = 1,
        WORKING = 2,
        FINISHED = 3,
        ERROR = 4
    };
    // What a line was.
    enum EKind
    {
        PROGRESS,     // a percentage below 100 of the current package
        PACKAGE_DONE, // a package's 100 %
        AFTER_LAST,   // a percentage after the last package's 100 (removal of old versions)
        BAD_PERCENT,  // a percentage above 99 that is not 100
        ALREADY,      // "is already installed"
        NEWER,        // a newer version is installed
        DEPENDENCIES, // failed dependencies
        PROBLEM,      // "error: Install/Erase problems", more follows
        UNKNOWN       // anything else
    };

    explicit CZySwdlRpmOutput(tZyUInt8 packageCount);
    // Splits bytes into lines and takes each; onLine sees every line and its kind.
    void feed(char const* bytes, size_t length);
    // The rest of a last line without end of line.
    void endOfOutput();
    EKind takeLine(std::string const& line);

    tZyUInt8 getProgress() const { return mProgress; }
    tZyUInt8 getCurrent() const { return mCurrent; }
    tZyUInt8 getCount() const { return mCount; }
    bool allDone() const { return mCurrent > mCount; }
    bool sawAlreadyInstalled() const { return mAlready; }
    bool sawError() const { return mError; }
    // True once since the last call when a new percentage came.
    bool takeHeartbeat();

    std::function<void(std::string const&, EKind)> onLine;

private:
    tZyUInt8 mCount;
    tZyUInt8 mCurrent;
    tZyUInt8 mProgress;
    bool mAlready;
    bool mError;
    bool mHeartbeat;
    bool mHavePercent;
    float mLastPercent;
    std::string mPending;
};

#endif
