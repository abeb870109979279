#include "SafeModeKeyCtlJob.hpp"

#include "CommonHelpers.hpp"

using namespace DGCTypes;
using CommonHelpers::exitTool;

namespace
{
enum EState
{
    STATE_WAIT_CONNECTION,
    STATE_WAIT_KEYUPDATE,
    STATE_JOB_DONE,
};
const char* const kStates[] = {"STATE_WAIT_CONNECTION", "STATE_WAIT_KEYUPDATE", "STATE_JOB_DONE"};
const char* name(unsigned state)
{
    return stateName(kStates, 3, state);
}
} // namespace

class CSafeModeKeyCtlJobWorker : public ISysetKeyCtlListener
{
public:
    explicit CSafeModeKeyCtlJobWorker(CJobContext& context)
        : m_context(context),
          m_target(context.input().command == CLInput::CMD_SAFEMODE_SYSETKEY_ENABLE ? SAFEMODE_STATE_ENABLED
                                                                                    : SAFEMODE_STATE_DISABLED),
          m_key(context, *this)
    {
        ESafeModeState const now = CSysetKeyCtl::readKey();
        if (now == m_target)
        {
            DGC_INFO("Info: CSafeModeKeyCtlJob: Requested HDD Safe mode key is already set, nothing to do (<%s>)\n",
                     safeModeName(now));
            enter(STATE_JOB_DONE);
            exitTool(CommonHelpers::EXIT_OK); // before the connection starts
        }
    }

    void onConnectionStatus(bool connected) override
    {
        if (m_state == STATE_JOB_DONE)
            return;
        DGC_INFO("Info: CSafeModeKeyCtlJob: connection status update: <%s> \n", connectionName(connected));
        if (m_state == STATE_WAIT_CONNECTION && connected)
        {
            DGC_INFO("Info: CSafeModeKeyCtlJob: request HDD Safe mode syset key change: <%s> -> <%s>\n",
                     safeModeName(CSysetKeyCtl::readKey()), safeModeName(m_target));
            m_key.setHDDSafeModeKey(m_target == SAFEMODE_STATE_ENABLED);
            enter(STATE_WAIT_KEYUPDATE);
        }
        else if (m_state == STATE_WAIT_KEYUPDATE)
        {
            DGC_ERROR("Error: SystemSettings server disconnected, unable to confirm key change!\n");
            exitTool(CommonHelpers::EXIT_CONNECTION_LOST);
        }
    }
    void onSysetKeyDataChanged(ESafeModeState state) override
    {
        if (m_state == STATE_JOB_DONE)
            return;
        DGC_INFO("Info: CSafeModeKeyCtlJob: safe mode state update: <%s>\n", safeModeName(state));
        if (state == m_target)
        {
            DGC_INFO("Info: CSafeModeKeyCtlJob: <%s> safe mode state value has been confirmed\n", safeModeName(state));
            enter(STATE_JOB_DONE);
        }
    }
    void onTimeout()
    {
        DGC_ERROR("Error: CSafeModeKeyCtlJob: timeout, state=%s\n", name(m_state));
        exitTool(CommonHelpers::EXIT_TIMEOUT);
    }

private:
    void enter(EState state)
    {
        DGC_INFO("Info: CSafeModeKeyCtlJob: [%s] -> [%s]\n", name(m_state), name(state));
        m_state = state;
        if (state == STATE_JOB_DONE)
            m_context.stop();
    }

    CJobContext& m_context;
    ESafeModeState m_target;
    EState m_state = STATE_WAIT_CONNECTION;
    CSysetKeyCtl m_key;
};

CSafeModeKeyCtlJob::CSafeModeKeyCtlJob(const CLInput::SCLInput& input) : TWorkerJob(input, "SafeModeKeyCtlJob", 3000) {}

CSafeModeKeyCtlJob::~CSafeModeKeyCtlJob() {}
