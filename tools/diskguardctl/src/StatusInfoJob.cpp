#include "StatusInfoJob.hpp"

#include "CommonHelpers.hpp"

using namespace DGCTypes;

namespace
{
enum EState
{
    WAIT_INFO,
    DONE,
};
const char* const kStates[] = {"WAIT_INFO", "DONE"};
const char* name(unsigned state)
{
    return stateName(kStates, 2, state);
}
enum EFlags : uint32_t
{
    FLAG_POWER_CONNECTED = 0x01,
    FLAG_POWER_STATE = 0x02,
    FLAG_ADMIN_CONNECTED = 0x04,
    FLAG_PLANNED = 0x08,
    FLAG_CURRENT = 0x10,
    FLAG_KEY_REPORTED = 0x20,
    FLAGS_COMPLETE = FLAG_POWER_STATE | FLAG_PLANNED | FLAG_CURRENT,
};
const char* status(uint32_t flags, uint32_t flag)
{
    return (flags & flag) ? "connected" : "not connected";
}
} // namespace

class CStatusInfoJobWorker
{
public:
    explicit CStatusInfoJobWorker(CJobContext& context)
        : m_context(context), m_key(CSysetKeyCtl::readKey()),
          m_powerCtl(context, context.input().roleFor(CLInput::IF_ENV_PERIPHERY), m_powerListener),
          m_admin(context, context.input().roleFor(CLInput::IF_HDD_SAFEMODE_ADMIN), m_adminListener),
          m_keyCtl(context, m_keyListener)
    {
    }

    void onTimeout()
    {
        report(true);
        enter(DONE);
    }

    // The three listeners share their operation names: one adapter each.
    struct SPower : IHddPowerCtlListener
    {
        CStatusInfoJobWorker& w;
        explicit SPower(CStatusInfoJobWorker& worker) : w(worker) {}
        void onConnectionStatus(bool connected) override
        {
            if (w.m_state == DONE)
                return;
            DGC_INFO("Info: CStatusInfoJob: HddPowerCtl: connection status update: <%s>\n", connectionName(connected));
            if (connected)
                w.m_flags |= FLAG_POWER_CONNECTED;
            w.check();
        }
        void onPowerState(EHddPowerState state) override
        {
            if (w.m_state == DONE)
                return;
            DGC_INFO("Info: CStatusInfoJob: HddPowerCtl: power state update: <%s>\n", powerStateName(state));
            w.m_power = state;
            w.m_flags |= FLAG_POWER_STATE;
            w.check();
        }
    };
    struct SAdmin : IAdminClientListener
    {
        CStatusInfoJobWorker& w;
        explicit SAdmin(CStatusInfoJobWorker& worker) : w(worker) {}
        void onConnectionStatus(bool connected) override
        {
            if (w.m_state == DONE)
                return;
            DGC_INFO("Info: CStatusInfoJob: AdminClient: connection status update: <%s>\n", connectionName(connected));
            if (connected)
                w.m_flags |= FLAG_ADMIN_CONNECTED;
            w.check();
        }
        void onPlannedHddSafeMode(ESafeModeState state) override
        {
            if (w.m_state == DONE)
                return;
            DGC_INFO("Info: CStatusInfoJob: AdminClient: 'PlannedHddSafeMode' update: <%s>\n", safeModeName(state));
            w.m_planned = state;
            w.m_flags |= FLAG_PLANNED;
            w.check();
        }
        void onCurrentHddSafeMode(ESafeModeState state) override
        {
            if (w.m_state == DONE)
                return;
            DGC_INFO("Info: CStatusInfoJob: AdminClient: 'CurrentHddSafeMode' update: <%s>\n", safeModeName(state));
            w.m_current = state;
            w.m_flags |= FLAG_CURRENT;
            w.check();
        }
        void onControlHddSafeModeResponse(EControlResult) override {}
    };
    struct SKey : ISysetKeyCtlListener
    {
        CStatusInfoJobWorker& w;
        explicit SKey(CStatusInfoJobWorker& worker) : w(worker) {}
        void onConnectionStatus(bool connected) override
        {
            if (w.m_state == DONE)
                return;
            DGC_INFO("Info: CStatusInfoJob: SysetKeyCtl: connection status update: <%s>\n", connectionName(connected));
            w.m_flags |= FLAG_KEY_REPORTED; // whatever the report says
            w.check();
        }
        void onSysetKeyDataChanged(ESafeModeState) override {}
    };

private:
    void check()
    {
        if (m_state != DONE && (m_flags & FLAGS_COMPLETE) == FLAGS_COMPLETE)
        {
            report(false);
            enter(DONE);
        }
    }
    void report(bool timedOut)
    {
        m_key = CSysetKeyCtl::readKey();
        DGC_INFO("Info: CStatusInfoJob: state=%s, update flags 0x%x, isTimeoutCondition=%i\n", name(m_state),
                 unsigned(m_flags), timedOut ? 1 : 0);
        DGC_PRINT("Status info %s:\n", timedOut ? "[timed out]" : "[complete]");
        DGC_PRINT("  HddSafeMode: \t\tCurrent=<%s>, Planned=<%s> [if=DSYSHDDSafeModeAdmin,status=%s]\n",
                  safeModeName(m_current), safeModeName(m_planned), status(m_flags, FLAG_ADMIN_CONNECTED));
        DGC_PRINT("  HddSafeMode SS key: \t<%s> [status=%s]\n", safeModeName(m_key),
                  status(m_flags, FLAG_KEY_REPORTED));
        DGC_PRINT("  HDD Power state: \t<%s> [if=DSYSEnvPeriphery,status=%s]\n", powerStateName(m_power),
                  status(m_flags, FLAG_POWER_CONNECTED));
    }
    void enter(EState state)
    {
        DGC_INFO("Info: CStatusInfoJob: [%s] -> [%s]\n", name(m_state), name(state));
        m_state = state;
        if (state == DONE)
            m_context.stop();
    }

    CJobContext& m_context;
    EState m_state = WAIT_INFO;
    uint32_t m_flags = 0;
    EHddPowerState m_power = HDD_POWER_STATE_UNKNOWN;
    ESafeModeState m_planned = SAFEMODE_STATE_UNKNOWN;
    ESafeModeState m_current = SAFEMODE_STATE_UNKNOWN;
    ESafeModeState m_key;
    SPower m_powerListener{*this};
    SAdmin m_adminListener{*this};
    SKey m_keyListener{*this};
    CHddPowerCtl m_powerCtl;
    CAdminClient m_admin;
    CSysetKeyCtl m_keyCtl;
};

CStatusInfoJob::CStatusInfoJob(const CLInput::SCLInput& input) : TWorkerJob(input, "StatusInfoJob", 1500) {}

CStatusInfoJob::~CStatusInfoJob() {}
