#ifndef MOST_SERVER_GMOSTCLIENT_HPP
#define MOST_SERVER_GMOSTCLIENT_HPP

// One client of the MOST server: a local application, the server of another
// subnet or a static subnet. It keeps the FBlocks its client serves and
// controls, registers and withdraws them at the name registry, and tells its
// own client only (one active session of the stub) which instances it may
// talk to. With a dispatch database it is the property proxy of its client.
#include <interfaces/DSYSMOSTServer.hpp>
#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CDSYSMOSTServerStub;
class CGDispatchDataBase;
class CGMOSTNameRegistryImpl;

// The instance id last given to each FBlock name, kept sorted by name.
struct SGMOSTNameRecord
{
    CZyString name;
    tZyUInt8 instance;
};
typedef std::vector<SGMOSTNameRecord> tGMOSTNameList;

class CGMOSTClient
{
public:
    static constexpr tZyInt32 NO_SESSION = -1;

    CGMOSTClient(tZyInt32 clientID, CDSYSMOSTServerStub& server, CGMOSTNameRegistryImpl& nameRegistry,
                 tZyUInt16 deviceAddress, tZyUInt16 subnet, tZyUInt16 ownAddress, tGMOSTNameList* nameList,
                 CZyString const& name, bool directRegistration);
    virtual ~CGMOSTClient();
    CGMOSTClient(CGMOSTClient const&) = delete;
    CGMOSTClient& operator=(CGMOSTClient const&) = delete;

    void addDevice(DSYSMOSTTypes::FBlockKeyStringVector const& devices, bool usePersistency, bool persistencyReady);
    void removeDevice(DSYSMOSTTypes::FBlockKeyVector const& keys);
    void addDeviceController(DSYSMOSTTypes::FBlockKeyVector const& keys);
    void removeDeviceController(DSYSMOSTTypes::FBlockKeyVector const& keys);
    void getDeviceControllerKeys(DSYSMOSTTypes::FBlockKeyVector& keys) const;
    void changeDevice(tZyUInt16 oldKey, tZyUInt8 newInstance);
    bool checkForDeviceChange(tZyUInt16 key, tZyUInt8 newInstance);
    void updateRegistry(DSYSMOSTServer::DeviceInfoVector const& connectList,
                        DSYSMOSTServer::DeviceInfoVector const& disconnectList);
    // False when the record has no client session yet.
    bool deliverMessage(DSYSMOSTTypes::MessageType const& message);
    void addPropertyProxy();
    void setRegistryFilter(DSYSMOSTTypes::FBlockKeyVector const& keys) { mRegistryFilter = keys; }
    void dumpDebugInfo() const;

    tZyInt32 getClientID() const { return mClientID; }
    void setClientID(tZyInt32 clientID) { mClientID = clientID; }
    tZyUInt16 getDeviceAddress() const { return mDeviceAddress; }
    tZyUInt16 getSubnet() const { return mSubnet; }
    bool isRemote() const { return mRemote; }
    bool isStatic() const { return mStatic; }
    bool isDirectRegistration() const { return mDirectRegistration; }
    bool isPendingSubnetRegistration() const { return mPendingSubnetRegistration; }
    void setPendingSubnetRegistration(bool pending) { mPendingSubnetRegistration = pending; }
    CGDispatchDataBase* getDispatchDataBase() const { return mDispatchDataBase.get(); }
    DSYSMOSTTypes::FBlockKeyStringVector const& getPersistencyQueue() const { return mPersistencyQueue; }
    std::map<tZyUInt16, CZyString> const& getDevices() const { return mDevices; }
    std::map<tZyUInt16, tZyUInt32> const& getDeviceControllers() const { return mDeviceControllers; }

private:
    // An information to this record's client alone.
    template <class F> void toClient(F const& send);
    bool filtered(tZyUInt16 key);
    // The stored instance of the name; false when none was stored (it is then stored).
    bool loadInstance(tZyUInt8 instance, CZyString const& name, tZyUInt8& stored);
    void storeInstance(tZyUInt8 instance, CZyString const& name);
    // Sets the registry-changed flag for a filtered key; a served key joins devices.
    void noteListEntry(tZyUInt16 key, DSYSMOSTTypes::FBlockKeyVector& devices);
    void informDeactivate(DSYSMOSTTypes::FBlockKeyVector const& keys);
    void informDisconnect(DSYSMOSTTypes::FBlockKeyVector const& keys);
    void informConnect(DSYSMOSTServer::DeviceInfoVector const& devices, std::string const& text);
    void processDisconnects(DSYSMOSTServer::DeviceInfoVector const& list);
    void processConnects(DSYSMOSTServer::DeviceInfoVector const& list);
    char const* prefix() const { return mTracePrefix.c_str(); }

    std::map<tZyUInt16, CZyString> mDevices;
    DSYSMOSTTypes::FBlockKeyStringVector mPersistencyQueue;
    std::map<tZyUInt16, tZyUInt32> mDeviceControllers; // key -> any-instance flag
    tZyInt32 mClientID;
    tZyUInt16 mDeviceAddress;
    tZyUInt16 mSubnet;
    tZyUInt16 mOwnAddress;
    bool mRemote;
    DSYSMOSTTypes::FBlockKeyVector mRegistryFilter;
    bool mRegistryChanged;
    tGMOSTNameList* mNameList;
    CZyString mName;
    std::unique_ptr<CGDispatchDataBase> mDispatchDataBase;
    CDSYSMOSTServerStub& mServer;
    CGMOSTNameRegistryImpl& mNameRegistry;
    std::string mTracePrefix;
    bool mPendingSubnetRegistration;
    bool mDirectRegistration;
    bool mStatic;
};

#endif
