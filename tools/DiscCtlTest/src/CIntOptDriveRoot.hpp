// DiscCtlTest's root component: announces the test application on the boot
// request; the framework creates the drive control component when a request
// first addresses it.
#pragma once

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

class CIntOptDriveRoot : public CZyComponent, public ZyApplication::CZyRootServiceStub
{
public:
    CIntOptDriveRoot() = default;
    CIntOptDriveRoot(const CIntOptDriveRoot&) = delete;
    CIntOptDriveRoot& operator=(const CIntOptDriveRoot&) = delete;

    void bootApplication(CZyBootParameter const& parameter) override;
};

namespace discctltest
{
CZyComponent* createRoot();
} // namespace discctltest
