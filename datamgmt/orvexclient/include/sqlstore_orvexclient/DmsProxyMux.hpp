#ifndef SQLSTORE_ORVEXCLIENT_DMSPROXYMUX_HPP
#define SQLSTORE_ORVEXCLIENT_DMSPROXYMUX_HPP

// The facades of one framework thread by role, in a slot of a framework
// thread-local storage key: each thread has its own map or none. The map
// holds plain pointers; a facade unregisters itself when it ends.
#include <runtime/ZyThreadLocalStorage.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyString.hpp>

template <class T> class TDmsProxyMux
{
public:
    typedef TZyMap<CZyString, T*> tMap;

    // Null outside a framework thread (no slot) and for an unknown role; the
    // thread's map is made when it has none.
    static T* findProxy(CZyString const& role)
    {
        if (sProxyTLS.getEntry() == nullptr)
        {
            return nullptr;
        }
        tMap* map = sProxyTLS.get();
        if (map == nullptr)
        {
            map = new tMap(10);
            sProxyTLS.set(map);
        }
        int const index = map->find(role);
        return index >= 0 ? (*map)[static_cast<std::size_t>(index)].second : nullptr;
    }
    static void registerProxy(T* proxy, CZyString const& role)
    {
        if (tMap* const map = sProxyTLS.get())
        {
            map->set(role, proxy);
        }
    }
    static void unregisterProxy(T* proxy, CZyString const& role)
    {
        tMap* const map = sProxyTLS.get();
        if (map == nullptr)
        {
            return;
        }
        int const index = map->find(role);
        if (index >= 0 && (*map)[static_cast<std::size_t>(index)].second == proxy)
        {
            map->erase(index);
        }
        if (map->empty())
        {
            delete map;
            sProxyTLS.set(nullptr);
        }
    }
    // Whether the calling thread holds a map (tests).
    static bool hasMap() { return sProxyTLS.get() != nullptr; }

    static TZyThreadLocalPtr<tMap> sProxyTLS;
};

// The facades' key, defined once in the library.
class IDmsClientFacadeImpl;
template <> TZyThreadLocalPtr<TDmsProxyMux<IDmsClientFacadeImpl>::tMap> TDmsProxyMux<IDmsClientFacadeImpl>::sProxyTLS;

#endif
