#include "HddPowerCtlJob.hpp"

#include "CommonHelpers.hpp"

using namespace DGCTypes;
using CommonHelpers::exitTool;

namespace
{
enum EState
{
    STATE_WAIT_CONNECTION,
    STATE_WAIT_CURRENT_PWR_STATE,
    STATE_WAIT_REQUESTED_PWR_STATE,
    STATE_JOB_DONE,
};
const char* const kStates[] = {"STATE_WAIT_CONNECTION", "STATE_WAIT_CURRENT_PWR_STATE",
                               "STATE_WAIT_REQUESTED_PWR_STATE", "STATE_JOB_DONE"};
const char* name(unsigned state)
{
    return stateName(kStates, 4, state);
}
} // namespace

class CHddPowerCtlJobWorker : public IHddPowerCtlListener
{
public:
    explicit CHddPowerCtlJobWorker(CJobContext& context)
        : m_context(context),
          m_target(context.input().command == CLInput::CMD_HDD_POWER_DISABLE ? HDD_POWER_OFF : HDD_POWER_ON),
          m_power(context, context.input().roleFor(CLInput::IF_ENV_PERIPHERY), *this)
    {
    }

    void onConnectionStatus(bool connected) override
    {
        if (m_state == STATE_JOB_DONE)
            return;
        DGC_INFO("Info: CHddPowerCtlJob: connection status update: <%s>\n", connectionName(connected));
        if (m_state == STATE_WAIT_CONNECTION && connected)
            enter(STATE_WAIT_CURRENT_PWR_STATE);
        else if (m_state == STATE_WAIT_CURRENT_PWR_STATE && !connected)
            enter(STATE_WAIT_CONNECTION);
        else if (m_state == STATE_WAIT_REQUESTED_PWR_STATE && !connected)
        {
            enter(STATE_JOB_DONE);
            DGC_FATAL(CommonHelpers::EXIT_CONNECTION_LOST,
                      "CHddPowerCtlJob: can`t confirm HDD power state change, lost connection to DSYSEnvPeriphery\n");
        }
    }
    void onPowerState(EHddPowerState state) override
    {
        if (m_state == STATE_JOB_DONE)
            return;
        DGC_INFO("Info: CHddPowerCtlJob: power state update: <%s>\n", powerStateName(state));
        if (m_state == STATE_WAIT_CURRENT_PWR_STATE)
        {
            if (state == m_target)
            {
                DGC_INFO("Info: CHddPowerCtlJob: requested HDD power state is already set\n");
                enter(STATE_JOB_DONE);
                return;
            }
            DGC_INFO("Info: CHddPowerCtlJob: request %s of HDD power pin\n",
                     m_target == HDD_POWER_ON ? "activation" : "deactivation");
            m_power.setHddPower(m_target);
            enter(STATE_WAIT_REQUESTED_PWR_STATE);
        }
        else if (m_state == STATE_WAIT_REQUESTED_PWR_STATE)
        {
            if (state == m_target)
            {
                DGC_INFO("Info: CHddPowerCtlJob: requested HDD power state has been confirmed\n");
                enter(STATE_JOB_DONE);
                return;
            }
            DGC_FATAL(CommonHelpers::EXIT_TIMEOUT, "CHddPowerCtlJob: HDD power state switch request failed!\n");
        }
    }
    void onTimeout()
    {
        DGC_ERROR("Error: CHddPowerCtlJob: timeout, state=%s\n", name(m_state));
        exitTool(CommonHelpers::EXIT_TIMEOUT);
    }

private:
    void enter(EState state)
    {
        DGC_INFO("Info: CHddPowerCtlJob: [%s] -> [%s]\n", name(m_state), name(state));
        m_state = state;
        if (state == STATE_JOB_DONE)
            m_context.stop();
    }

    CJobContext& m_context;
    EHddPowerState m_target;
    EState m_state = STATE_WAIT_CONNECTION;
    CHddPowerCtl m_power;
};

CHddPowerCtlJob::CHddPowerCtlJob(const CLInput::SCLInput& input) : TWorkerJob(input, "HddPowerCtlJob", 1500) {}

CHddPowerCtlJob::~CHddPowerCtlJob() {}
