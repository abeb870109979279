#ifndef SQLSTORE_CLIENT_DMSPROXYMUX_HPP
#define SQLSTORE_CLIENT_DMSPROXYMUX_HPP

// A process-wide registry from role name to one object per role (the
// facades, and the per-role proxies of each interface). The map is made on
// the first lookup and never freed; its lock lets a caller find and create
// an entry as one step.
#include <corekit/ZyMap.hpp>
#include <corekit/ZyString.hpp>

#include <mutex>

namespace NDmsFacadeDSI
{
template <class P> class TDmsProxyMux
{
public:
    typedef TZyMap<CZyString, P> Map;

    static std::recursive_mutex& lock() { return sLock; }

    // The role's entry, or an empty P.
    static P findProxy(CZyString const& role)
    {
        std::lock_guard<std::recursive_mutex> const guard(sLock);
        if (sProxyTLS == nullptr)
        {
            sProxyTLS = new Map(10);
        }
        return find(*sProxyTLS, role);
    }
    static void registerProxy(P const& proxy, CZyString const& role)
    {
        std::lock_guard<std::recursive_mutex> const guard(sLock);
        if (sProxyTLS != nullptr)
        {
            add(*sProxyTLS, proxy, role);
        }
    }
    // Removes the role's entry when it is this one.
    static void unregisterProxy(P const& proxy, CZyString const& role)
    {
        std::lock_guard<std::recursive_mutex> const guard(sLock);
        if (sProxyTLS != nullptr && find(*sProxyTLS, role) == proxy)
        {
            remove(*sProxyTLS, role);
        }
    }

    static void add(Map& map, P const& proxy, CZyString const& role) { map.insert(role, proxy); }
    static void remove(Map& map, CZyString const& role)
    {
        int const index = map.find(role);
        if (index >= 0)
        {
            map.erase(index);
        }
    }
    static P find(Map const& map, CZyString const& role)
    {
        int const index = map.find(role);
        return index >= 0 ? map[static_cast<std::size_t>(index)].second : P();
    }

private:
    // A plain global (one map per process), despite the name.
    static inline Map* sProxyTLS = nullptr;
    static inline std::recursive_mutex sLock;
};
} // namespace NDmsFacadeDSI

#endif
