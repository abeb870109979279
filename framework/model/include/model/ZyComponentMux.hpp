#ifndef MODEL_ZYCOMPONENTMUX_HPP
#define MODEL_ZYCOMPONENTMUX_HPP

// The one consumer of component events in a service thread: the table of
// consumers by component index, creation of components by their first
// event, parked notification requests, controlled registrations and load
// notifications. Belongs to its thread; no lock.
#include <model/ZyComponentEvent.hpp>
#include <model/ZyComponentRegistry.hpp>

#include <corekit/ZyVector.hpp>

class CZyComponent;

namespace ZyApplication
{
struct SZyDSIConfig;
}

class CZyComponentMux : public IZyComponentConsumer
{
public:
    typedef CZyComponent* (*tCreator)();

    struct CRegisterInfo
    {
        bool registered = true;
        bool controlled = false;
        TZyVector<CZyProxyAddress> connectedProxies;
    };

    static void registerComponents(tCreator const* creators, int count, CZyComponentAddress const& loadNotification,
                                   CZyComponentRegistry const& registry, ZyApplication::SZyDSIConfig const* config);
    static void unregisterComponents();
    static CZyComponentMux* getMux();
    // -2 without a mux, else the index being loaded or served (-1 none).
    static int activeComponent();

    // From the constructor of a component being created.
    static CZyComponentAddress registerComponent(char const* name, IZyComponentConsumer& consumer);
    static void registerLoadedComponent(char const* name, IZyComponentConsumer* consumer);

    static bool getInterfaceRegistrationStatus(unsigned int index);
    static void setInterfaceRegistration(unsigned int index, bool on);

    static unsigned short getDSISenderThreadID();
    static bool isDSISenderThread(unsigned short contextId);
    static bool useDSISenderThread(CZyComponentAddress const& address);
    static CZyString getDSIExportName(char const* interfaceName);
    static void startConnectSB();

    void processEvent(CZyComponentEvent const& event) override;
    void loadId(int id);
    bool handleConnectRegistration(CZyComponentEvent const& event, bool answer);

    CZyComponentMux(tCreator const* creators, int count, CZyComponentAddress const& loadNotification,
                    CZyComponentRegistry const& registry, ZyApplication::SZyDSIConfig const* config);
    ~CZyComponentMux() override;

private:
    CZyComponentMux(CZyComponentMux const&) = delete;
    CZyComponentMux& operator=(CZyComponentMux const&) = delete;

    void deliver(CZyComponentEvent const& event, IZyComponentConsumer& consumer, int index);
    CZyComponentAddress install(char const* name, IZyComponentConsumer& consumer);
    char const* interfaceName(int index) const;
    void sendState(CZyProxyAddress const& target, bool on, std::uint32_t sequence) const;

    tCreator const* mpCreators;
    int mLoadingIndex;
    TZyPtrVector<IZyComponentConsumer> mConsumers;
    TZyPtrVector<CZyComponent> mComponents;
    CZyComponentAddress mLoadNotification;
    char const* mpLoadedBy;
    CZyComponentRegistry mRegistry;
    TZyVector<TZyPtrVector<CZyComponentEvent>> mParked;
    TZyVector<CRegisterInfo> mRegisterInfos;
    ZyApplication::SZyDSIConfig const* mpConfig;
    unsigned short mContextId;
    int mCount;
};

#endif
