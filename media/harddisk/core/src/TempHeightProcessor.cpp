/*
 * Sorts height and temperature into normal, warning and critical zones, by each quantity's own
 * limits and by a sloped limit on both together. After init, a first sample is accepted at once,
 * while a later change of zone stays a candidate until enough ticks confirm it. Whenever a value
 * is accepted, the other quantity is judged again, since the sloped limit depends on both. Callers
 * poll the update flags and then fetch the zones. No lock is taken here, so calls from several
 * threads must be serialised outside.
 */
#include <hddmgr_core/TempHeightProcessor.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <algorithm>

namespace NHddMgrGeneral
{

namespace
{
bool between(int32_t v, int32_t low, int32_t high)
{
    // Both bounds are excluded, so a value exactly on a limit already belongs to the worse zone:
    // 80 against a warning limit of 80 is no longer normal.
    return low < v && v < high;
}
} // namespace

CTempHeightProcessor::SConfig CTempHeightProcessor::defaultConfig()
{
    SConfig c;
    c.heightMonitoring = true;
    c.maxCritHeight = 5650;
    c.maxWarnHeight = 5450;
    c.minWarnHeight = -100;
    c.minCritHeight = -300;
    c.tempMonitoring = true;
    // The temperature limits are compared with the result of decisionValue, not with the raw
    // sample.
    c.maxCritTemp = 85;
    c.maxWarnTemp = 80;
    c.minWarnTemp = -27;
    c.minCritTemp = -30;
    // With these defaults the slope point lies beyond the critical limits (7000 over 5650, 100
    // over 85), so init switches both combined rules off.
    c.slope1Temp = 100;
    c.slope1Height = 7000;
    return c;
}

void CTempHeightProcessor::init(const SConfig& config, int heightConfirmCount, int tempConfirmCount)
{
    const SConfig& mCfg = config;
    HM_ASSERT(mCfg.maxCritHeight > mCfg.maxWarnHeight && mCfg.maxWarnHeight > mCfg.minWarnHeight &&
              mCfg.minWarnHeight > mCfg.minCritHeight);
    HM_ASSERT(mCfg.maxCritTemp > mCfg.maxWarnTemp && mCfg.maxWarnTemp > mCfg.minWarnTemp &&
              mCfg.minWarnTemp > mCfg.minCritTemp);
    // Starting from a fresh SQuantity discards earlier samples, pending candidates and flags.
    mQ[HEIGHT] = SQuantity();
    mQ[HEIGHT].monitoring = config.heightMonitoring;
    mQ[HEIGHT].limits = {config.maxCritHeight, config.maxWarnHeight, config.minWarnHeight, config.minCritHeight};
    mQ[HEIGHT].confirmCount = heightConfirmCount;
    mQ[TEMP] = SQuantity();
    mQ[TEMP].monitoring = config.tempMonitoring;
    mQ[TEMP].limits = {config.maxCritTemp, config.maxWarnTemp, config.minWarnTemp, config.minCritTemp};
    mQ[TEMP].confirmCount = tempConfirmCount;
    mSlopeHeight = config.slope1Height;
    mSlopeTemp = config.slope1Temp;
    mCriticalRule = true;
    mWarningRule = true;
    if (config.heightMonitoring && config.tempMonitoring)
    {
        // A combined rule makes sense only if its slope point lies strictly inside the limits it
        // cuts across. A slope height of 5500 with default limits is inside the critical range but
        // above the warning limit of 5450, so at a slope temperature of 50 only the critical rule
        // stays on.
        if (!between(mSlopeHeight, config.minCritHeight, config.maxCritHeight) ||
            !between(mSlopeTemp, config.minCritTemp, config.maxCritTemp))
        {
            mCriticalRule = false;
            mWarningRule = false;
        }
        else if (!between(mSlopeHeight, config.minWarnHeight, config.maxWarnHeight) ||
                 !between(mSlopeTemp, config.minWarnTemp, config.maxWarnTemp))
        {
            mWarningRule = false;
        }
    }
}

bool CTempHeightProcessor::sameZone(const SZone& a, const SZone& b)
{
    if (a.zone != b.zone)
        return false;
    // Direction counts only in the warning and critical zones. In the others it may hold a
    // leftover value and must not make two equal zones differ.
    return (a.zone != ZONE_WARNING && a.zone != ZONE_CRITICAL) || a.direction == b.direction;
}

void CTempHeightProcessor::classify(int q, int32_t value, SZone& zone) const
{
    const SLimits& l = mQ[q].limits;
    const int32_t v = decisionValue(q, value);
    if (between(v, l.minWarn, l.maxWarn))
    {
        zone.zone = ZONE_NORMAL;
    }
    else if (between(v, l.minCrit, l.maxCrit))
    {
        zone.zone = ZONE_WARNING;
        // Direction 0 is the upper side and 1 the lower. With the default limits a decision value
        // of 82 gives warning with 0, and -28 gives warning with 1.
        zone.direction = v < l.maxWarn ? 1 : 0;
    }
    else
    {
        zone.zone = ZONE_CRITICAL;
        zone.direction = v < l.maxCrit ? 1 : 0;
    }
}

// Tests whether a point lies on or above the line that runs from height hx at the slope
// temperature down to the slope height at temperature tx. Take hx 5650, tx 85 and a slope point of
// 3000 at 50: at temperature 70 the line is at about 4136, so 4200 meets the test and 4100
// doesn't.
bool CTempHeightProcessor::slopeTest(int32_t h, int32_t t, int32_t hx, int32_t tx) const
{
    if (t < mSlopeTemp || h < mSlopeHeight)
        return false;
    // Values beyond a limit count as lying on it, so the line isn't extended past its end.
    const int64_t h1 = std::min(h, hx);
    const int64_t t1 = std::min(t, tx);
    const int64_t d = int64_t(tx) - mSlopeTemp;
    // Both sides are multiplied by d to avoid a rounding division, which keeps the comparison
    // valid because a slope point accepted by init makes d positive. The 64-bit type keeps the
    // products from overflowing.
    return d * hx + (int64_t(mSlopeHeight) - hx) * (t1 - mSlopeTemp) <= d * h1;
}

void CTempHeightProcessor::applyCombined(int32_t h, int32_t t, SZone& zone) const
{
    const SLimits& hl = mQ[HEIGHT].limits;
    const SLimits& tl = mQ[TEMP].limits;
    // Critical is tested first, so it wins when both rules apply. If neither does, the zone from
    // classify stays.
    if (mCriticalRule && slopeTest(h, t, hl.maxCrit, tl.maxCrit))
        zone = {ZONE_CRITICAL, 0};
    else if (mWarningRule && slopeTest(h, t, hl.maxWarn, tl.maxWarn))
        zone = {ZONE_WARNING, 0};
}

void CTempHeightProcessor::applyCombinedFor(int q, int32_t value, SZone& zone) const
{
    // The other quantity enters with its accepted value, so a change there that still awaits
    // confirmation has no influence yet.
    if (q == HEIGHT)
        applyCombined(value, decisionValue(TEMP, mQ[TEMP].acceptedValue), zone);
    else
        applyCombined(mQ[HEIGHT].acceptedValue, decisionValue(TEMP, value), zone);
}

void CTempHeightProcessor::sample(int q, int32_t value, bool provisional)
{
    SQuantity& s = mQ[q];
    SQuantity& other = mQ[1 - q];
    SZone z{ZONE_UNKNOWN, 0};
    if (value != s.latestValue || s.candidate.zone == ZONE_UNKNOWN || s.candidate.zone == ZONE_NOT_AVAILABLE)
    {
        s.latestValue = value;
        s.flags |= FG_VALUE_UPDATED;
        if (!provisional)
            s.flags |= FG_REAL_SAMPLE;
    }
    classify(q, value, z);

    if (s.accepted.zone == ZONE_UNKNOWN || s.accepted.zone == ZONE_NOT_AVAILABLE)
    {
        // The first value, or the first after "not available": at once.
        reevaluate(1 - q, value);
        applyCombinedFor(q, value, z);
        s.acceptedValue = value;
        s.accepted = z;
        s.candidate = z;
        s.flags |= FG_ZONE_CHANGED;
    }
    else
    {
        // Until the other quantity has delivered a real sample, this one is judged by its own
        // limits only.
        if (other.flags & FG_REAL_SAMPLE)
            applyCombinedFor(q, value, z);
        // A provisional value never has to be outvoted: the next sample replaces its zone
        // directly, without waiting for ticks.
        if (s.flags & FG_PROVISIONAL)
        {
            if (!sameZone(z, s.accepted))
                s.flags |= FG_ZONE_CHANGED;
            s.accepted = z;
            s.candidate = z;
        }
        // A return to the accepted zone cancels a pending change, so a short excursion leaves no
        // zone change behind.
        if (sameZone(z, s.accepted))
        {
            reevaluate(1 - q, value);
            s.acceptedValue = value;
            s.flags &= ~unsigned(FG_PENDING);
            s.candidate = s.accepted;
        }
        else if (!sameZone(z, s.candidate))
        {
            // Only a candidate in a new zone restarts the count. Further samples in the same
            // candidate zone leave the counter alone, so they don't delay the confirmation.
            s.counter = 0;
            s.candidate = z;
            s.flags |= FG_PENDING;
        }
    }
    s.flags &= ~unsigned(FG_PROVISIONAL);
}

void CTempHeightProcessor::tick(int q)
{
    SQuantity& s = mQ[q];
    if (!(s.flags & FG_PENDING))
        return;
    // With a confirmCount of 3, the first two ticks return here and the third accepts the
    // candidate. A count of 0 or 1 accepts on the first tick.
    if (++s.counter < s.confirmCount)
        return;
    // The latest value is taken, not the one that first raised the candidate, as it may have moved
    // on within the same zone.
    s.acceptedValue = s.latestValue;
    s.accepted = s.candidate;
    s.flags &= ~unsigned(FG_PENDING);
    s.flags |= FG_ZONE_CHANGED;
    reevaluate(1 - q, s.acceptedValue);
}

void CTempHeightProcessor::notAvailable(int q)
{
    SQuantity& s = mQ[q];
    if (!s.monitoring || s.accepted.zone == ZONE_NOT_AVAILABLE || s.accepted.zone == ZONE_UNKNOWN)
        return;
    s.flags &= ~unsigned(FG_PENDING);
    s.flags |= FG_VALUE_UPDATED | FG_ZONE_CHANGED;
    // The next sample then goes through the immediate branch of sample(). FG_REAL_SAMPLE stays
    // set, so provisional values remain refused.
    s.accepted = {ZONE_NOT_AVAILABLE, 0};
    s.candidate = s.accepted;
}

// Quantity q against the other's new value.
void CTempHeightProcessor::reevaluate(int q, int32_t otherValue)
{
    SQuantity& s = mQ[q];
    if (s.accepted.zone == ZONE_UNKNOWN || s.accepted.zone == ZONE_NOT_AVAILABLE)
        return;
    const SZone before = s.accepted;
    // Both zones are rebuilt from the quantity's own limits before the combined rule is applied,
    // so a zone that was raised only by the other quantity can fall back. This changes the
    // accepted zone without waiting for ticks.
    classify(q, s.acceptedValue, s.accepted);
    classify(q, s.latestValue, s.candidate);
    const int32_t h = q == HEIGHT ? s.acceptedValue : otherValue;
    const int32_t t = decisionValue(TEMP, q == TEMP ? s.acceptedValue : otherValue);
    applyCombined(h, t, s.accepted);
    const int32_t hLatest = q == HEIGHT ? s.latestValue : otherValue;
    const int32_t tLatest = decisionValue(TEMP, q == TEMP ? s.latestValue : otherValue);
    applyCombined(hLatest, tLatest, s.candidate);
    // The other quantity's move may have brought candidate and accepted zone together; then there
    // is nothing left to confirm, and the latest value is accepted.
    if ((s.flags & FG_PENDING) && sameZone(s.candidate, s.accepted))
    {
        s.flags &= ~unsigned(FG_PENDING);
        s.flags |= FG_VALUE_UPDATED;
        s.acceptedValue = s.latestValue;
    }
    if (!sameZone(before, s.accepted))
        s.flags |= FG_ZONE_CHANGED;
}

void CTempHeightProcessor::heightSample(int32_t metres)
{
    if (mQ[HEIGHT].monitoring)
        sample(HEIGHT, metres, false);
}

void CTempHeightProcessor::heightProvisional(int32_t metres)
{
    SQuantity& s = mQ[HEIGHT];
    if (!s.monitoring || (s.flags & FG_REAL_SAMPLE))
        return;
    sample(HEIGHT, metres, true);
    // Set after the call, because sample() clears this flag at its end.
    s.flags |= FG_PROVISIONAL;
}

void CTempHeightProcessor::heightNotAvailable()
{
    notAvailable(HEIGHT);
}

void CTempHeightProcessor::heightTick()
{
    tick(HEIGHT);
}

void CTempHeightProcessor::tempSample(int32_t decidegrees)
{
    if (mQ[TEMP].monitoring)
        sample(TEMP, decidegrees, false);
}

void CTempHeightProcessor::tempProvisional(int32_t decidegrees)
{
    SQuantity& s = mQ[TEMP];
    if (!s.monitoring || (s.flags & FG_REAL_SAMPLE))
        return;
    sample(TEMP, decidegrees, true);
    s.flags |= FG_PROVISIONAL;
}

void CTempHeightProcessor::tempNotAvailable()
{
    notAvailable(TEMP);
}

void CTempHeightProcessor::tempTick()
{
    tick(TEMP);
}

// Translates the internal flags without clearing them, so repeated calls give the same answer
// until clearValueUpdateFlags or a state getter runs.
unsigned CTempHeightProcessor::getUpdateFlags() const
{
    unsigned out = 0;
    if (mQ[HEIGHT].flags & FG_VALUE_UPDATED)
        out |= UPD_HEIGHT_VALUE;
    if (mQ[HEIGHT].flags & FG_ZONE_CHANGED)
        out |= UPD_HEIGHT_ZONE;
    if (mQ[TEMP].flags & FG_VALUE_UPDATED)
        out |= UPD_TEMP_VALUE;
    if (mQ[TEMP].flags & FG_ZONE_CHANGED)
        out |= UPD_TEMP_ZONE;
    return out;
}

void CTempHeightProcessor::clearValueUpdateFlags()
{
    mQ[HEIGHT].flags &= ~unsigned(FG_VALUE_UPDATED);
    mQ[TEMP].flags &= ~unsigned(FG_VALUE_UPDATED);
}

// Fetching the zone acknowledges its change, so getUpdateFlags has to be read first.
CTempHeightProcessor::SZone CTempHeightProcessor::heightState()
{
    mQ[HEIGHT].flags &= ~unsigned(FG_ZONE_CHANGED);
    return mQ[HEIGHT].accepted;
}

CTempHeightProcessor::SZone CTempHeightProcessor::tempState()
{
    mQ[TEMP].flags &= ~unsigned(FG_ZONE_CHANGED);
    return mQ[TEMP].accepted;
}

} // namespace NHddMgrGeneral
