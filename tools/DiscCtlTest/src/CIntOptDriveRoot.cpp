#include "CIntOptDriveRoot.hpp"

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
// On from the start: the boot line is the application's only sign of life.
CZyTraceScopeDef sTraceBoot("IntOptDriveRoot_CIntOptDriveRoot", "requestBoot", ZyTraceLevel::MESSAGE);
} // namespace

void CIntOptDriveRoot::bootApplication(CZyBootParameter const&)
{
    CZyTraceScope const trace(sTraceBoot);
    trace.sendMessage("Internal optical drive test application");
}

namespace discctltest
{
CZyComponent* createRoot()
{
    return new CIntOptDriveRoot();
}
} // namespace discctltest
