#include "SafeModeCtlJob.hpp"

#include "CommonHelpers.hpp"

using namespace DGCTypes;
using CommonHelpers::exitTool;

namespace
{
enum EState
{
    STATE_WAIT_CONNECTION,
    STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE,
    STATE_JOB_DONE,
};
const char* const kStates[] = {"STATE_WAIT_CONNECTION", "STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE", "STATE_JOB_DONE"};
const char* name(unsigned state)
{
    return stateName(kStates, 3, state);
}
} // namespace

class CSafeModeCtlJobWorker : public IAdminClientListener
{
public:
    explicit CSafeModeCtlJobWorker(CJobContext& context)
        : m_context(context),
          m_target(context.input().command == CLInput::CMD_SAFEMODE_ENABLE ? SAFEMODE_STATE_ENABLED
                                                                           : SAFEMODE_STATE_DISABLED),
          m_admin(context, context.input().roleFor(CLInput::IF_HDD_SAFEMODE_ADMIN), *this)
    {
    }

    void onConnectionStatus(bool connected) override
    {
        if (m_state == STATE_JOB_DONE)
            return;
        DGC_INFO("Info: CSafeModeCtlJob: connection status update: <%s>\n", connectionName(connected));
        if (m_state == STATE_WAIT_CONNECTION && connected)
        {
            DGC_INFO("Info: CSafeModeCtlJob: requestControlHddSafeMode(<%s>)\n", safeModeName(m_target));
            m_admin.requestControlHddSafeMode(m_target);
            enter(STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE);
        }
        else if (m_state == STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE && !connected)
        {
            DGC_ERROR("Error: CSafeModeCtlJob: No response, DSYSHDDSafeModeAdmin not available!\n");
            exitTool(CommonHelpers::EXIT_CONNECTION_LOST);
        }
    }
    void onPlannedHddSafeMode(ESafeModeState state) override
    {
        if (m_state != STATE_JOB_DONE)
            DGC_INFO("Info: CSafeModeCtlJob: 'PlannedHddSafeMode' update: <%s>\n", safeModeName(state));
    }
    void onCurrentHddSafeMode(ESafeModeState state) override
    {
        if (m_state != STATE_JOB_DONE)
            DGC_INFO("Info: CSafeModeCtlJob: 'CurrentHddSafeMode' update: <%s>\n", safeModeName(state));
    }
    void onControlHddSafeModeResponse(EControlResult result) override
    {
        if (m_state != STATE_WAIT_RESPONSE_CONTROLHDDSAFEMODE)
        {
            DGC_ERROR("Warning: CSafeModeCtlJob: job state <%s>, responseControlHddSafeMode(<%s>) - not expected\n",
                      name(m_state), resultName(result));
            return;
        }
        DGC_INFO("Info: CSafeModeCtlJob: responseControlHddSafeMode(<%s>)\n", resultName(result));
        if (result == RESULT_SUCCESS)
        {
            enter(STATE_JOB_DONE);
            return;
        }
        DGC_ERROR("Error: CSafeModeCtlJob: failed to change HDD Safe Mode to <%s>, result <%s>\n",
                  safeModeName(m_target), resultName(result));
        exitTool(CommonHelpers::EXIT_SERVICE_FAILED);
    }
    void onTimeout()
    {
        DGC_ERROR("Error: CSafeModeCtlJob: timeout, state=%s\n", name(m_state));
        exitTool(CommonHelpers::EXIT_TIMEOUT);
    }

private:
    void enter(EState state)
    {
        DGC_INFO("Info: CSafeModeCtlJob: [%s] -> [%s]\n", name(m_state), name(state));
        m_state = state;
        if (state == STATE_JOB_DONE)
            m_context.stop();
    }

    CJobContext& m_context;
    ESafeModeState m_target;
    EState m_state = STATE_WAIT_CONNECTION;
    CAdminClient m_admin;
};

CSafeModeCtlJob::CSafeModeCtlJob(const CLInput::SCLInput& input) : TWorkerJob(input, "SafeModeCtlJob", 7000) {}

CSafeModeCtlJob::~CSafeModeCtlJob() {}
