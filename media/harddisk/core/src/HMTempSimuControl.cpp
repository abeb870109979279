/*
 * Computes temperatures from a curve of intervals given on the command line, moving along the
 * curve as values are read. hmTempSimu_Init() parses the option and installs the one shared
 * control; getSimulatedTemperature() reads from it and returns false while none is installed.
 * gMutex guards both the control and the clock, and it also serialises the reads, since each read
 * may advance the curve. A clock given to setClock() is picked up when a control is created, so it
 * has to be set before the init.
 */
#include <hddmgr_core/HMTempSimuControl.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace NHddMgrGeneral
{

namespace
{
const int32_t kMinTemp = -800;
const int32_t kMaxTemp = 1250;
// In seconds: temperature() multiplies the delay by 1000 and compares it with a millisecond clock,
// so 900 becomes 900000 ms.
const int32_t kMaxDelay = 900;
// Nine digits give at most 999999999, which fits an int32_t, so the cast in parse() loses nothing.
const int kMaxDigits = 9;

// The monotonic clock keeps changes of the wall clock from moving the curve.
int64_t monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::mutex gMutex;
std::unique_ptr<CHMTempSimuControl> gControl;
CHMTempSimuControl::Clock gClock;
} // namespace

CHMTempSimuControl::CHMTempSimuControl(Clock clock) : mClock(clock ? std::move(clock) : Clock(monotonicMs)) {}

// Turns one descriptor into a start value, a signed step and a step count. The step is given as a
// magnitude and takes its sign from the direction: 100 to 0 with step 25 is stored as step -25 and
// 4 steps, giving 100, 75, 50, 25, 0. Values out of range return false and add nothing.
bool CHMTempSimuControl::addInterval(int32_t start, int32_t end, int32_t step, int32_t delay)
{
    HM_CHECK(!(mFlags & FG_SIMU_STARTED));
    if (start < kMinTemp || start > kMaxTemp || end < kMinTemp || end > kMaxTemp || delay < 0 || delay > kMaxDelay ||
        step < 0)
        return false;
    Interval in;
    in.start = start;
    in.delay = delay;
    int32_t const span = end - start;
    if (span == 0)
        in.flags |= Interval::FG_CONSTANT;
    else if (step == 0)
    {
        // A step of 0 means one jump: 200 to -100 becomes a single step of -300.
        in.step = span;
        in.steps = 1;
    }
    else
    {
        int32_t const mag = span < 0 ? -span : span;
        // The end must be hit exactly, so 0 to 100 with step 30 is refused.
        if (mag % step != 0)
            return false;
        in.steps = mag / step;
        in.step = span < 0 ? -step : step;
    }
    if (delay == 0)
        in.flags |= Interval::FG_NO_DELAY;
    HMCommon::logMsg(0, HMCommon::LOG_NOTICE,
                     "temp_simu:config: add interval [start=%i,step=%i,stepsCnt=%i,delay=%i,flags=0x%x]\n", in.start,
                     in.step, in.steps, in.delay, in.flags);
    mIntervals.push_back(in);
    return true;
}

// Reads descriptors of the form start:end:step:delay, separated by commas, without blanks or plus
// signs. "-100:0:50:2,0:0:0:5" gives -100, -50 and 0 for 2 s each, then a constant 0 for 5 s. On
// false, intervals parsed before the error remain in the list, so the caller has to discard the
// object.
bool CHMTempSimuControl::parse(const char* text)
{
    if (!text || !*text)
        return false;
    const char* p = text;
    for (;;)
    {
        int32_t v[4];
        for (int n = 0; n < 4; ++n)
        {
            bool neg = false;
            if (*p == '-')
            {
                neg = true;
                ++p;
            }
            int digits = 0;
            int64_t x = 0;
            while (*p >= '0' && *p <= '9')
            {
                if (++digits > kMaxDigits)
                    return false;
                x = x * 10 + (*p++ - '0');
            }
            if (digits == 0)
                return false;
            v[n] = int32_t(neg ? -x : x);
            char const end = *p;
            if (n < 3 ? end != ':' : (end != ',' && end != '\0'))
                return false;
            if (n < 3)
                ++p;
        }
        if (!addInterval(v[0], v[1], v[2], v[3]))
            return false;
        if (*p == '\0')
            return true;
        ++p; // ','; a descriptor must follow
    }
}

bool CHMTempSimuControl::beginInterval(int64_t now)
{
    // The body returns on its first pass, so this is a test for a further interval. Without one
    // the curve is finished and mTemp keeps its last value for later reads.
    while (mInterval + 1 < int(mIntervals.size()))
    {
        ++mInterval;
        const Interval& in = mIntervals[size_t(mInterval)];
        HMCommon::logMsg(0, HMCommon::LOG_NOTICE,
                         "temp_simu:interval: id=%i,temp_start=%i,step=%i,step_cnt=%i,delay=%i,fg=0x%x", mInterval,
                         in.start, in.step, in.steps, in.delay, in.flags);
        mFlags |= FG_SIMU_INT_ACTIVE | FG_POINT_START_SET;
        mFlags &= ~uint32_t(FG_POINT_UNTIMED);
        mStep = 0;
        mTemp = in.start;
        mPointStart = now;
        return true;
    }
    mFlags = (mFlags | FG_SIMU_FINISHED) & ~uint32_t(FG_SIMU_INT_ACTIVE);
    HMCommon::logMsg(0, HMCommon::LOG_NOTICE, "temp_simu:interval: simulation finished, last_temp=%i", mTemp);
    return false;
}

bool CHMTempSimuControl::nextPoint(int64_t now)
{
    const Interval& in = mIntervals[size_t(mInterval)];
    if (mStep < in.steps)
    {
        ++mStep;
        // Computed from the start value and the step number, so the last step lands on the
        // configured end.
        mTemp = in.start + mStep * in.step;
        mPointStart = now;
        return true;
    }
    return beginInterval(now);
}

// Advances by one point at most per read, however late the read is. With a delay of 2 s, a read
// after 1500 ms repeats the point; one after 2300 ms moves on and counts the extra 300 ms towards
// the new point; one after 4000 ms or more moves on without carrying time over. With a delay of 0
// each read moves on.
int32_t CHMTempSimuControl::temperature()
{
    int64_t const now = mClock();
    if (mFlags & FG_SIMU_FINISHED)
        return mTemp;
    // The curve starts at the first read and not at creation, and that read returns the first
    // start value.
    if (!(mFlags & FG_SIMU_STARTED))
    {
        mFlags |= FG_SIMU_STARTED;
        beginInterval(now);
    }
    else
    {
        const Interval& in = mIntervals[size_t(mInterval)];
        int64_t const delay = int64_t(in.delay) * 1000;
        int64_t const elapsed = now - mPointStart;
        if (mFlags & FG_POINT_UNTIMED)
        {
            // The point after an overdue one is timed from this read.
            mFlags &= ~uint32_t(FG_POINT_UNTIMED);
            nextPoint(now);
        }
        else if (delay == 0)
            nextPoint(now);
        else if (elapsed >= 2 * delay)
        {
            // The flag makes the next read advance whatever time has passed. It is not set when
            // the curve has just ended, as no further point follows.
            if (nextPoint(now))
                mFlags |= FG_POINT_UNTIMED;
        }
        else if (elapsed >= delay)
        {
            // The overshoot counts into the next point's time.
            int64_t const start = mPointStart + delay;
            if (nextPoint(now))
                mPointStart = start;
        }
    }
    HMCommon::logMsg(0, HMCommon::LOG_TRACE, "temp_simu:get_temp:temp=%i", mTemp);
    return mTemp;
}

void CHMTempSimuControl::hmTempSimu_Init()
{
    static const char* const kLong = "--tempsimu-cfg";
    static const char* const kShort = "-s";
    bool const hasLong = ZyCommandLineOptions::isOptionSet("tempsimu-cfg");
    bool const hasShort = ZyCommandLineOptions::isOptionSet("s");
    if (hasLong && hasShort)
    {
        HMCommon::logMsg(0, HMCommon::LOG_ERROR,
                         "%s : ERROR: Error: Both <%s, %s> CL options set! Not allowed, exit...", "hmTempSimu_Init",
                         kLong, kShort);
        HMCommon::terminate(-1);
    }
    if (!hasLong && !hasShort)
    {
        HMCommon::logMsg(0, HMCommon::LOG_MILESTONE, "temp_simu: extension available, but not activated");
        return;
    }
    const char* const name = hasLong ? kLong : kShort;
    const char* const arg = ZyCommandLineOptions::getOptionArg(hasLong ? "tempsimu-cfg" : "s");
    if (!arg || !*arg)
    {
        HMCommon::logMsg(0, HMCommon::LOG_ERROR, "%s : ERROR: Error: <%s> CL option required an argument! Exit...",
                         "hmTempSimu_Init", name);
        HMCommon::terminate(-1);
    }
    std::unique_ptr<CHMTempSimuControl> control;
    {
        std::lock_guard<std::mutex> g(gMutex);
        // Parsing happens on a private object without the lock, and the control is installed once
        // it is complete, so a reader cannot meet a half-built curve.
        control.reset(new CHMTempSimuControl(gClock));
    }
    if (!control->parse(arg))
    {
        HMCommon::logMsg(0, HMCommon::LOG_ERROR,
                         "%s : ERROR: Error: <%s> definition of temperature curve is not valid! Exit...",
                         "hmTempSimu_Init", name);
        HMCommon::terminate(-1);
    }
    std::lock_guard<std::mutex> g(gMutex);
    gControl = std::move(control);
    HMCommon::logMsg(0, HMCommon::LOG_MILESTONE, "temp_simu: extension activated (arg=%s)", arg);
}

bool CHMTempSimuControl::getSimulatedTemperature(int32_t& out)
{
    std::lock_guard<std::mutex> g(gMutex);
    // Without a control, out is left untouched and the caller has to use its own source.
    if (!gControl)
        return false;
    out = gControl->temperature();
    return true;
}

void CHMTempSimuControl::setClock(Clock clock)
{
    std::lock_guard<std::mutex> g(gMutex);
    gClock = std::move(clock);
}

void CHMTempSimuControl::hmTempSimu_Release()
{
    std::lock_guard<std::mutex> g(gMutex);
    gControl.reset();
}

} // namespace NHddMgrGeneral
