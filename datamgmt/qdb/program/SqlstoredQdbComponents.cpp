// The components of sqlstored_qdb on its service thread "RootTread": the
// root service "OnOff" in slot 1 and the role's service in slot 2.
#include <qdb/DmsServiceImplQDB.hpp>
#include <sqlstored/ZyRootServiceImpl.hpp>

namespace sqlstored_qdb
{
CZyComponent* createRoot()
{
    return new CZyRootServiceImpl(true);
}

CZyComponent* createService()
{
    return static_cast<CZyComponent*>(new CDmsServiceImplQDB);
}
} // namespace sqlstored_qdb
