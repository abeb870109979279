// The components of sqlstored on its service thread "RootTread": the root
// service "OnOff" in slot 1 and the role's service "Dms" in slot 2.
#include <sqlstored/DmsServiceImpl.hpp>
#include <sqlstored/ZyRootServiceImpl.hpp>

namespace sqlstored
{
CZyComponent* createRoot()
{
    return new CZyRootServiceImpl;
}

CZyComponent* createService()
{
    return static_cast<CZyComponent*>(new CDmsServiceImpl);
}
} // namespace sqlstored
