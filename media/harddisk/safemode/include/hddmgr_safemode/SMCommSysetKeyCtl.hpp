// The safe-mode key's control: follows the settings page's change id
// through DSYSSysetClientGet and writes the key through the settings store
// (DSYSSysetClientStore). Both clients live on the DSI thread.
#pragma once

#include <hddmgr_safemode/HMTCB.hpp>

#include <interfaces/DSYSSysetClientGetDSIProxy.hpp>
#include <interfaces/DSYSSysetClientStoreDSIProxy.hpp>

class ISMSysetKeyListener
{
public:
    virtual ~ISMSysetKeyListener() {}
    // The key's value in the page may have changed.
    virtual void onSysetKeyDataChanged() = 0;
    // Connected: the store is connected and the change id subscribed.
    virtual void onSysetConnection(bool connected) = 0;
};

class CSMCommSysetKeyCtl
{
public:
    enum
    {
        INTERNAL_EVENT_SET_KEY = 103,
        HBSD_VERSION = 4,
        ADJUST_VERSION = 2,
        CB_VERSION = 1566,
    };
    // Registers both clients in tcb.
    CSMCommSysetKeyCtl(HMTCB& tcb, ISMSysetKeyListener& listener, const char* roleSysetGet = "PageMirror",
                       const char* roleSysetStore = "SysetSrv");

    // Any thread; blocks a caller outside the DSI thread until the DSI
    // thread has sent. The store request's id, -1 when it was not sent.
    int setHDDSafeModeKey(bool enabled);
    // On the DSI thread.
    int doSetHDDSafeModeKey(bool enabled);
    // The store request's contents.
    static void storeRequest(bool enabled, DSYSSysetTypes::KeyValues& keyValues, DSYSSysetTypes::DataVersion& versions);
    bool connected() const { return mStoreConnected && mGetSubscribed; }

    class CGetClient : public CDSYSSysetClientGetDSIProxy
    {
    public:
        CGetClient(const char* role, CSMCommSysetKeyCtl& ctl) : CDSYSSysetClientGetDSIProxy(role), mCtl(ctl) {}
        void componentConnected() override;
        void componentDisconnected() override;
        void onChangeIdUpdate(tZyUInt32 value, DSI::DataStateType state) override;

    private:
        CSMCommSysetKeyCtl& mCtl;
    };
    class CStoreClient : public CDSYSSysetClientStoreDSIProxy
    {
    public:
        CStoreClient(const char* role, CSMCommSysetKeyCtl& ctl) : CDSYSSysetClientStoreDSIProxy(role), mCtl(ctl) {}
        void componentConnected() override;
        void componentDisconnected() override;
        void processInternalEvent(int event, void* data) override;

    private:
        CSMCommSysetKeyCtl& mCtl;
    };
    CGetClient& getClient() { return mGet; }
    CStoreClient& storeClient() { return mStore; }

private:
    struct SSetKey
    {
        bool enabled;
        int result;
    };
    void cbClientGetOnChangeIdUpdate(uint32_t changeId, bool isValid);
    void cbClientStoreConnectionState(bool isConnected);
    void doTellConnection();

    HMTCB& mTcb;
    ISMSysetKeyListener& mListener;
    CGetClient mGet;
    CStoreClient mStore;
    bool mGetSubscribed = false;
    bool mStoreConnected = false;
};

class CSMServiceImplLimited;

// Between the key control and the safe-mode service: key changes and the
// connection state become input events.
class CSMIfDsiSysetKeyCtl : public ISMSysetKeyListener
{
public:
    explicit CSMIfDsiSysetKeyCtl(CSMServiceImplLimited& service);
    void onSysetKeyDataChanged() override;
    void onSysetConnection(bool connected) override;

private:
    CSMServiceImplLimited& mService;
    int mLastState;
};
