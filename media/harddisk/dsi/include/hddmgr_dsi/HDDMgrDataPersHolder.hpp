// Entry 6 of the service table: the persistence mapper on the DSI thread,
// with the environment controller behind its hooks. Takes the store-now
// trigger and the shutdown notice.
#pragma once

#include <hddmgr_dsi/DSIServiceImpl.hpp>
#include <hddmgr_dsi/HDDMgrDataPersMapper.hpp>

namespace NHDDMgrDSI
{

class CHDDMgrDataPersHolder : public IDSIServiceImpl
{
public:
    CHDDMgrDataPersHolder(const char* clientName, const char* appPath, NHddMgrGeneral::CEnvironmentController* env,
                          const char* role = "Persistency");

    void sendInternalEvent(int type, void* data) override;
    void postInternalEvent(int type, void* data) override;
    bool attach(CDSIConnection& connection) override;

    CHDDMgrDataPersMapper& mapper() { return mMapper; }

private:
    class CMapper : public CHDDMgrDataPersMapper
    {
    public:
        CMapper(const char* clientName, const char* appPath, const char* role,
                NHddMgrGeneral::CEnvironmentController* env);
        void processInternalEvent(int type, void* data) override;

    protected:
        void onConnected() override;
        void onDisconnected() override;
        void onStoreCollect(uint32_t scope) override;
        void onInvalidate(uint32_t scope) override;
        void onScopeDelivered(uint32_t scope) override;
        void onScopeMissing(uint32_t scope) override;
        void onDataSetReceived(const HDDMgrData::EnvironmentData& data) override;

    private:
        void storeNow();

        NHddMgrGeneral::CEnvironmentController* mEnv;
        bool mPostponed = false;
    };

    CMapper mMapper;
};

} // namespace NHDDMgrDSI
