// The components of sqlstored on its service thread "RootTread": the root
// service "OnOff" in slot 1 and the role's service "Dms" in slot 2.
#include <sqlstored/DmsServiceImpl.hpp>
#include <sqlstored/ZyRootServiceImpl.hpp>

#include <malloc.h>

namespace sqlstored
{
CZyComponent* createRoot()
{
    // Every select builds and frees its whole result on the worker; without
    // a fixed trim threshold its heap is given back and faulted in again on
    // each one.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TOP_PAD, 4 * 1024 * 1024);
    return new CZyRootServiceImpl;
}

CZyComponent* createService()
{
    return static_cast<CZyComponent*>(new CDmsServiceImpl);
}
} // namespace sqlstored
