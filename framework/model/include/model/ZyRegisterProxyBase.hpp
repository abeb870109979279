#ifndef MODEL_ZYREGISTERPROXYBASE_HPP
#define MODEL_ZYREGISTERPROXYBASE_HPP

// The proxy base with register sessions: besides plain notifications a
// client subscribes response ids within numbered sessions, and the stub's
// answers of those sessions reach their registry listeners.
#include <model/ZyProxyBase.hpp>

class CZyRegisterProxyBase : public CZyProxyBase
{
public:
    // Update id -1 and a null consumer: any, in a key.
    class RegistryListener
    {
    public:
        RegistryListener() : mUpdateId(0), mSequence(0), mConsumer(nullptr) {}
        RegistryListener(int updateId, int sequence, void* consumer)
            : mUpdateId(updateId), mSequence(sequence), mConsumer(consumer)
        {
        }
        bool operator>(RegistryListener const& other) const;
        bool operator==(RegistryListener const& other) const;

        int mUpdateId;
        int mSequence;
        void* mConsumer;
    };
    typedef TZySortedVector<RegistryListener, TZyBefore<RegistryListener>> tRegistryTable;

    CZyRegisterProxyBase(char const* name, CZyComponentAddress const& stub, int capacity,
                         ZyServices::SZyServiceInterfaceData& data, ZyServices::DataStateType* states);

    void clearConsumer(void* consumer) override;
    void clearConnect() override;
    virtual void sendGenericRegisterRequestEvent(ZyServices::RequestType kind, int updateId, int sequence);

    void startRegistryNotification(int updateId, int session);
    void setRegistryNotification(int updateId, void* consumer, int session);
    void stopRegistryNotification(int updateId, int session);
    void stopRegistryNotification(int session);
    bool existsRegistryListener(int updateId, int session) const;
    bool addRegistryListener(int updateId, int session, void* consumer);
    bool removeRegistryListener(int updateId, int session, void* consumer);
    void clearRegistryNotification(int updateId, int session, bool tellStub, void* consumer);
    void clearRegistryNotification(int updateId, int session, bool tellStub);
    void clearSequenceRegistryNotifications(int session, bool tellStub);
    void clearSinkRegistryNotifications(void* consumer, bool tellStub);
    void clearRegistryConsumer(void* consumer) { clearSinkRegistryNotifications(consumer, true); }
    void clearAllRegistryNotifications(bool tellStub);
    void notifyRegistryListeners(int listenerId, int eventId, ZyServices::ResultType result, int session,
                                 bool countResponse);

    tRegistryTable const& getRegistryListeners() const { return mRegistryListeners; }

protected:
    tRegistryTable mRegistryListeners;
};

#endif
