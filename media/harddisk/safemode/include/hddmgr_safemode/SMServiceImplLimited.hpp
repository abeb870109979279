// The disk safe-mode service. Declares the inputs the hard-disk manager's
// early start-up posts to it.
#pragma once

class CSMServiceImplLimited
{
public:
    enum ETempState
    {
        TEMP_STATE_UNKNOWN = 0,
        TEMP_STATE_TOO_LOW = 1,
        TEMP_STATE_NORMAL = 2,
        TEMP_STATE_SENSOR_ERROR = 3,
    };
    // Started by the state machine's start-up.
    void start();
    // The drive became accessible or inaccessible.
    void postHddAvailable();
    void postHddUnavailable();
    // The early temperature evaluation: TEMP_STATE_TOO_LOW, _NORMAL or _SENSOR_ERROR.
    void postHddTempState(ETempState state);
};
