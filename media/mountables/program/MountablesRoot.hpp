// Mountables' root component "MountablesRoot" and the holder of the device
// control component, the two creators of the thread "Main".
#pragma once

#include <mountables/CGMountablesDevCtrl.hpp>
#include <mountables/MountablesDebug.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

#include <memory>

class CGMountablesRoot : public CZyComponent, public ZyApplication::CZyRootServiceStub
{
public:
    CGMountablesRoot();
    CGMountablesRoot(CGMountablesRoot const&) = delete;
    CGMountablesRoot& operator=(CGMountablesRoot const&) = delete;

    void bootApplication(CZyBootParameter const& parameter) override;
    void componentLoaded(CZyLoadedComponentInfo const& info) override;

private:
    CMountablesDebug mDebug;
};

// Owns the device control component and destroys it with itself.
class CGMountablesDevCtrlHolder : public CZyComponent
{
public:
    CGMountablesDevCtrlHolder() : mDevCtrl(new CGMountablesDevCtrl) {}

private:
    std::unique_ptr<CGMountablesDevCtrl> mDevCtrl;
};

namespace mountables
{
CZyComponent* createDevCtrlHolder();
CZyComponent* createRoot();
} // namespace mountables
