// The drive control component's settings: how often and how fast the worker
// tries to reach the drive handler, and the automatic retract (0: none).
#pragma once

#include <corekit/ZyTypes.hpp>

struct CGOptDriveIntConfig
{
    CGOptDriveIntConfig(tZyUInt16 attempts, tZyUInt32 delayMs, tZyUInt32 retractMs)
        : maxConnectAttempts(attempts), connectDelayMs(delayMs), retractTimeoutMs(retractMs)
    {
    }

    tZyUInt16 maxConnectAttempts;
    tZyUInt32 connectDelayMs;
    tZyUInt32 retractTimeoutMs;
};
