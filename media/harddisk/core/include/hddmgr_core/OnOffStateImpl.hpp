// The on/off state logic between the unit's on/off master and the service:
// collects the reports of the state machine and the environment, decides
// which operating state is published, whether a requested switch is
// accepted, and what the service must do next.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace NHddMgrGeneral
{

class CEnvironmentController;

class COnOffStateImpl
{
public:
    enum EOperatingState
    {
        STATE_UNLOADED = 0,
        STATE_OPERABLE = 1,
        STATE_FULLY_OPERABLE = 2,
        STATE_SHUTDOWN = 3,
        STATE_PREPARE_SHUTDOWN = 4,
        STATE_ERROR = 5,
    };
    enum : uint32_t
    {
        FG_ACT_POST_STATE = 0x00000001,
        FG_ACT_PERMIT_FULLY_OPERABLE = 0x00000002,
        FG_ACT_PARTIAL_SHUTDOWN = 0x00000004,
        FG_ACT_SHUTDOWN = 0x00000008,
        FG_ACT_FORCE_FULLY_OPERABLE = 0x00000010,
        FG_REQ_SHUTDOWN = 0x00020000,
        FG_REQ_PREPARE_SHUTDOWN = 0x00040000,
        FG_REQ_FULLY_OPERABLE = 0x00080000,
        FG_FULLY_OPERABLE_PERMITTED = 0x00100000,
        FG_INF_EIDE_WAIT = 0x08000000,
        FG_INF_STANDBY = 0x10000000,
        FG_INF_EIDE_AVAILABLE = 0x20000000,
        FG_INF_STRICT_MODEL = 0x40000000,
        FG_INF_ENV_CRITICAL = 0x80000000,
        MASK_ACTION_FLAGS = 0x1f,
        MASK_REQUEST_FLAGS = 0xe0000,
    };

    // env receives the normal-operation, shutdown and partial-shutdown asks.
    COnOffStateImpl(bool strictModel, CEnvironmentController& env);
    ~COnOffStateImpl();
    COnOffStateImpl(const COnOffStateImpl&) = delete;
    COnOffStateImpl& operator=(const COnOffStateImpl&) = delete;

    void reportDsiSetupDone();
    // A switch request of the master: whether it is accepted.
    bool reportSwitchOnOffState(int requested);
    void reportEideConnectionState(bool up);
    void reportEideWaitTimeout();
    void reportPartitionMount();
    void reportStandby();
    void reportTermination();
    void reportEnvConditions(bool critical);

    uint32_t flags();
    int state();

    // A test's leftover action bits, to see the check at a report's entry.
    void setFlagsForTests(uint32_t flags);

private:
    void enter();
    void leave(const char* report);
    void setState(int state);
    void grantFullyOperable();

    CEnvironmentController& mEnv;
    pthread_mutex_t mMutex;
    uint32_t mFlags;
    int mState = STATE_UNLOADED;
};

} // namespace NHddMgrGeneral
