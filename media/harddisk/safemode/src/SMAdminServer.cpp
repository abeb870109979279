/*
 * Takes safe-mode control requests from DSI, hands them to mImpl and publishes the current and
 * planned state. A request is unblocked in exchange for a cookie, and respond() later uses that
 * cookie to answer it. Responses and state changes go through output(), which carries them out at
 * once on the thread of mTcb or sends them there as an internal event.
 */
#include <hddmgr_safemode/SMAdminServer.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <hddmgr_common/HMCommon.hpp>

#define SMA_LOG(...) HM_DEBUG(::HMCommon::MOD_SAFEMODE, __VA_ARGS__)

using E = CSMEngineLimited;

CSMAdminServer::CSMAdminServer(const char* role, HMTCB& tcb)
    : CDSYSHDDSafeModeAdminDSIStub(role, false, false, false), mTcb(tcb)
{
    mTcb.addDSIParty(*this, nullptr);
}

uint32_t CSMAdminServer::wireState(int state)
{
    // The numbers on the wire are separate from the engine's enum and must be mapped both ways: 1
    // is enabled, 2 is disabled and 0 covers the rest.
    switch (state)
    {
    case E::SAFEMODE_STATE_ENABLED:
        return 1;
    case E::SAFEMODE_STATE_DISABLED:
        return 2;
    default:
        return 0;
    }
}

int CSMAdminServer::internalState(uint32_t wire)
{
    switch (wire)
    {
    case 1:
        return E::SAFEMODE_STATE_ENABLED;
    case 2:
        return E::SAFEMODE_STATE_DISABLED;
    // A number such as 3 becomes UNKNOWN, which the engine answers with RESULT_FAILED_EINVAL, so
    // the client receives result 2.
    default:
        return E::SAFEMODE_STATE_UNKNOWN;
    }
}

uint32_t CSMAdminServer::wireResult(int result)
{
    switch (result)
    {
    case E::RESULT_SUCCESS:
        return 0;
    case E::RESULT_FAILED_EINVAL:
        return 2;
    // Results without a number of their own are reported as the general failure 1.
    default:
        return 1;
    }
}

void CSMAdminServer::requestControlHddSafeMode(tZyUInt32 state)
{
    // Unblocking lets the answer come later and out of order; prepareResponse() picks the request
    // again by its cookie.
    const int cookie = unblockRequest();
    SMA_LOG("requestControlHddSafeMode [cookie=%i, state=%u]", cookie, unsigned(state));
    // With no implementation set, nobody would answer the cookie, so the request fails right here.
    if (!mImpl)
    {
        prepareResponse(cookie);
        responseControlHddSafeMode(1);
        return;
    }
    mImpl->postAdminRequest(cookie, internalState(state));
}

void CSMAdminServer::respond(int cookie, int result)
{
    output(SOutput{OUT_RESPONSE, cookie, result});
}

void CSMAdminServer::setCurrent(int state)
{
    output(SOutput{OUT_CURRENT, state, 0});
}

void CSMAdminServer::setPlanned(int state)
{
    output(SOutput{OUT_PLANNED, state, 0});
}

void CSMAdminServer::output(const SOutput& o)
{
    if (mTcb.isOwnThread() == HMTCB::OWN_THREAD)
        return doOutput(o);
    // The record lives on this stack until the DSI thread is done with it.
    SOutput copy = o;
    // If the event can't be sent the output is lost, not queued for later.
    if (sendInternalEvent(INTERNAL_EVENT_OUTPUT, &copy) != 0)
        HM_WARNING(::HMCommon::MOD_SAFEMODE, "WARNING: output %i not sent: no DSI thread", o.operation);
}

void CSMAdminServer::processInternalEvent(int event, void* data)
{
    if (event != INTERNAL_EVENT_OUTPUT || data == nullptr)
    {
        HM_LOG(::HMCommon::LOG_ERROR, "CSMAdminServer: unknown internal event %i", event);
        return;
    }
    doOutput(*static_cast<const SOutput*>(data));
}

void CSMAdminServer::doOutput(const SOutput& o)
{
    // The meaning of the fields depends on the operation: a is the cookie and b the result for a
    // response, while a is the state for the other two.
    switch (o.operation)
    {
    case OUT_RESPONSE:
        prepareResponse(o.a);
        responseControlHddSafeMode(wireResult(o.b));
        break;
    case OUT_CURRENT:
        setCurrentHddSafeMode(wireState(o.a));
        break;
    case OUT_PLANNED:
        setPlannedHddSafeMode(wireState(o.a));
        break;
    default:
        HM_LOG(::HMCommon::LOG_ERROR, "CSMAdminServer: unknown output %i", o.operation);
        break;
    }
}
