/*
 * Links the environment controller with the persistency mapper. Delivered data goes to the
 * controller, and the controller's current data goes out when the service collects it or the core
 * triggers a store. A store requested before an operation id is known is remembered as a flag and
 * made up for once the environment scope is delivered. The outer class forwards events and
 * attachment to the mapper inside it.
 */
#include <hddmgr_dsi/HDDMgrDataPersHolder.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <svclink/DSIConnection.hpp>

namespace NHDDMgrDSI
{

using HMCommon::LOG_ERROR;
using HMCommon::LOG_NOTICE;
using HMCommon::LOG_TRACE;

CHDDMgrDataPersHolder::CMapper::CMapper(const char* clientName, const char* appPath, const char* role,
                                        NHddMgrGeneral::CEnvironmentController* env)
    : CHDDMgrDataPersMapper(clientName, appPath, role), mEnv(env)
{
}

void CHDDMgrDataPersHolder::CMapper::onConnected()
{
    HM_LOG(LOG_NOTICE, "Persistency component connected...");
    // The base class doesn't log in by itself when it connects. A disconnect clears the login id,
    // so this also works after a reconnect.
    login();
}

void CHDDMgrDataPersHolder::CMapper::onDisconnected()
{
    HM_LOG(LOG_NOTICE, "Persistency component disconnected...");
}

void CHDDMgrDataPersHolder::CMapper::onStoreCollect(uint32_t scope)
{
    HDDMgrData::EnvironmentData data;
    // When the controller has nothing to save, the data set stays as it is. Otherwise setData
    // marks it changed, and the store that called this hook packs it.
    if (scope != SCOPE_ENVIRONMENT || !mEnv || !mEnv->getDataToSave(data))
        return;
    HM_LOG(LOG_NOTICE, "Save environment data to persistency on persistency component request...");
    setData(data, true);
}

void CHDDMgrDataPersHolder::CMapper::onInvalidate(uint32_t)
{
    HM_LOG(LOG_TRACE, "Ignore persistency data sets invalidation request");
}

void CHDDMgrDataPersHolder::CMapper::onScopeDelivered(uint32_t scope)
{
    // The mapper calls this after onDataSetReceived for the same delivery, so real data has
    // already reached the controller by the time it is told that none is coming.
    if (scope != SCOPE_ENVIRONMENT)
        return;
    // Leaves start-up mode when no data reached the controller.
    if (mEnv)
        mEnv->reportNoPersistencyData();
    // Several triggers during the wait end in a single store, filled with the data that is current
    // now and not with that of the first trigger.
    if (mPostponed && hasOperationId())
    {
        HM_LOG(LOG_NOTICE, "Send postponed environment data to persistency...");
        mPostponed = false;
        HDDMgrData::EnvironmentData data;
        if (mEnv && mEnv->getDataToSave(data))
        {
            setData(data, true);
            doStoreData(SCOPE_ENVIRONMENT, false);
        }
    }
}

void CHDDMgrDataPersHolder::CMapper::onScopeMissing(uint32_t scope)
{
    if (scope == SCOPE_ENVIRONMENT && mEnv)
        mEnv->reportNoPersistencyData();
}

void CHDDMgrDataPersHolder::CMapper::onDataSetReceived(const HDDMgrData::EnvironmentData& data)
{
    if (mEnv)
        mEnv->reportPersistencyData(data);
}

void CHDDMgrDataPersHolder::CMapper::storeNow()
{
    // Only the wish to store is kept, without any data, since onScopeDelivered asks the controller
    // again.
    if (!hasOperationId())
    {
        mPostponed = true;
        HM_LOG(LOG_NOTICE, "Persistency is not ready to receive data, postpone...");
        return;
    }
    mPostponed = false;
    HDDMgrData::EnvironmentData data;
    if (!mEnv || !mEnv->getDataToSave(data))
        return;
    HM_LOG(LOG_NOTICE, "Send environment data to persistency...");
    setData(data, true);
    // No collecting here: the data has just been set, and onStoreCollect would only fetch it a
    // second time.
    doStoreData(SCOPE_ENVIRONMENT, false);
}

void CHDDMgrDataPersHolder::CMapper::processInternalEvent(int type, void*)
{
    switch (type)
    {
    // Comes from triggerService(0) in the core; the shutdown notice below comes from
    // CHDDMgrDSIManager::stop.
    case EVENT_TRIGGER:
        storeNow();
        break;
    case EVENT_SHUTDOWN:
        logout();
        break;
    default:
        HM_LOG(LOG_ERROR, "Unexpected event code '%i'!", type);
        break;
    }
}

CHDDMgrDataPersHolder::CHDDMgrDataPersHolder(const char* clientName, const char* appPath,
                                             NHddMgrGeneral::CEnvironmentController* env, const char* role)
    : IDSIServiceImpl(1), mMapper(clientName, appPath, role, env)
{
}

void CHDDMgrDataPersHolder::sendInternalEvent(int type, void* data)
{
    mMapper.sendInternalEvent(type, data);
}

void CHDDMgrDataPersHolder::postInternalEvent(int type, void* data)
{
    mMapper.postInternalEvent(type, data);
}

bool CHDDMgrDataPersHolder::attach(CDSIConnection& connection)
{
    return connection.add(mMapper);
}

} // namespace NHDDMgrDSI
