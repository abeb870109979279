#ifndef MODEL_ZYPROXYMUX_HPP
#define MODEL_ZYPROXYMUX_HPP

// The proxies of one service thread by proxy index: indices by stub address
// or wildcard role, role names resolved through the registry, proxy events
// delivered to the proxy of their index. Belongs to its thread; no lock.
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyProxyEvent.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

namespace ZyApplication
{
struct SZyDSIConfig;
}

class CZyProxyMux : public IZyProxyConsumer
{
public:
    struct ProxyEntry
    {
        CZyComponentAddress address;
        int index; // -1 in a key: any
        bool operator==(ProxyEntry const& o) const
        {
            return address == o.address && (index == -1 || o.index == -1 || index == o.index);
        }
    };

    struct ProxyDSIEntry
    {
        CZyComponentAddress address;
        CZyString name;
        int index; // -1 in a key: any
        bool operator==(ProxyDSIEntry const& o) const
        {
            return name == o.name && (index == -1 || o.index == -1 || index == o.index);
        }
    };

    struct CZyProxyMuxPrivate;

    CZyProxyMux(CZyComponentRegistry const& registry, ZyApplication::SZyDSIConfig const* config);
    ~CZyProxyMux() override;

    static void setCurrent(CZyProxyMux& mux);
    static CZyProxyMux* getMux();
    static CZyProxyAddress registerProxy(IZyProxyConsumer& proxy, char const* fullName);
    static CZyProxyAddress registerProxy(IZyProxyConsumer& proxy);
    static void unregisterProxy(IZyProxyConsumer const& proxy);
    static void unregisterProxies();
    static IZyProxyConsumer* findProxy(char const* fullName, CZyComponentAddress& address);
    static IZyProxyConsumer* findProxy(char const* fullName, bool& known);
    static IZyProxyConsumer* findProxy(char const* fullName);
    static void removeConsumer(char const* interfaceName, void* consumer);
    static void replaceDSIStar(IZyProxyConsumer& proxy, char const* fullName, CZyComponentAddress const& address);
    static char const* getComponentName(CZyComponentAddress const& address);
    static void getAvailableRoles(CZyString const& interfaceName, TZyVector<CZyString>& roles);
    static void loadComponentInternal(char const* role);
    static bool isComponentImported(CZyComponentAddress const& address);
    // Registered at start (true without mux or entry).
    static bool isToBeRegistered(CZyComponentAddress const& address);
    static bool componentImported(CZyProxyMux const& mux, CZyComponentAddress const& address);
    static bool isDSISenderThread(unsigned short contextId);
    static bool useDSISenderThread(CZyComponentAddress const& address);
    static void getComponentRegistryDump(CZyString& out);

    void processEvent(CZyProxyEvent const& event) override;
    void clearConsumer(void*) override {}

    CZyProxyAddress add(IZyProxyConsumer& proxy, char const* fullName);
    CZyProxyAddress add(IZyProxyConsumer& proxy);
    void remove(IZyProxyConsumer const& proxy);
    IZyProxyConsumer* find(char const* fullName, CZyComponentAddress* address, bool* known);
    void doLoadComponentInternal(char const* role);

private:
    CZyProxyMux(CZyProxyMux const&) = delete;
    CZyProxyMux& operator=(CZyProxyMux const&) = delete;

    int newIndex(IZyProxyConsumer& proxy);
    IZyProxyConsumer* mapped(int index, bool* present) const;
    int findWildcard(CZyString const& name) const;

    CZyComponentRegistry mRegistry;
    TZyVector<ProxyEntry> mEntries;
    TZyVector<ProxyDSIEntry> mDSIEntries;
    CZyProxyMuxPrivate* mpPrivate;
    unsigned short mContextId;
    ZyApplication::SZyDSIConfig const* mpConfig;
};

#endif
