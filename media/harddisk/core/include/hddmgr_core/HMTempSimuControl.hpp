// The simulated drive temperature: a curve of straight segments from the
// command line ("-s" or "--tempsimu-cfg" = start:end:step:delay,...; 0.1 degC
// and seconds) that replaces the drive's temperature while it exists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace NHddMgrGeneral
{

class CHMTempSimuControl
{
public:
    struct Interval
    {
        enum
        {
            FG_CONSTANT = 0x1,
            FG_NO_DELAY = 0x2,
        };
        uint32_t flags = 0;
        int32_t start = 0;
        int32_t step = 0;
        int32_t steps = 0;
        int32_t delay = 0; // seconds
    };

    // Milliseconds of a monotonic clock.
    typedef std::function<int64_t()> Clock;

    explicit CHMTempSimuControl(Clock clock);

    // Parses a curve text into the intervals; false when it is not valid.
    bool parse(const char* text);
    const std::vector<Interval>& intervals() const { return mIntervals; }
    // The curve's temperature now (0.1 degC).
    int32_t temperature();
    bool finished() const { return (mFlags & FG_SIMU_FINISHED) != 0; }

    // Reads the option once; ends the process with -1 for a bad one.
    static void hmTempSimu_Init();
    // True with the temperature while a control exists.
    static bool getSimulatedTemperature(int32_t& out);
    // The clock of the controls made from now on (default: the monotonic clock).
    static void setClock(Clock clock);
    // Drops the process's control.
    static void hmTempSimu_Release();

private:
    enum
    {
        FG_SIMU_STARTED = 0x1,
        FG_SIMU_FINISHED = 0x2,
        FG_SIMU_INT_ACTIVE = 0x4,
        FG_POINT_START_SET = 0x10,
        FG_POINT_UNTIMED = 0x80,
    };
    bool addInterval(int32_t start, int32_t end, int32_t step, int32_t delay);
    // The next point (of this interval or the next): false when none is left.
    bool nextPoint(int64_t now);
    bool beginInterval(int64_t now);

    Clock mClock;
    std::vector<Interval> mIntervals;
    uint32_t mFlags = 0;
    int mInterval = -1;
    int mStep = -1;
    int64_t mPointStart = 0;
    int32_t mTemp = 0;
};

} // namespace NHddMgrGeneral
