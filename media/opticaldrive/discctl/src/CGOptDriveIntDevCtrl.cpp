/*
 * Builds the drive control component around a heap-allocated configuration, which is attached
 * after construction together with destroyConfig, the function that can delete it through a void
 * pointer.
 */
#include <discctl/CGOptDriveIntDevCtrl.hpp>

#include <discctl/CGOptDriveIntImpl.hpp>

#include <interfaces/ZyDaemonInterfaceStub.hpp>

#include <corekit/ZyAssert.hpp>

#include <new>

namespace
{
void destroyConfig(void* config)
{
    delete static_cast<CGOptDriveIntConfig*>(config);
}
} // namespace

CGOptDriveIntDevCtrl::CGOptDriveIntDevCtrl(CGOptDriveIntConfig const& config)
    : mpImpl(new (std::nothrow) CGOptDriveIntImpl(config)), mDaemon(new CZyDaemonInterfaceStub)
{
    // The nothrow allocation gives null instead of an exception when memory runs out, so the
    // result is checked here; the delete in the destructor accepts null.
    if (mpImpl == nullptr)
    {
        doCheapAssert(29, "CGOptDriveIntDevCtrl");
    }
}

CGOptDriveIntDevCtrl::~CGOptDriveIntDevCtrl()
{
    delete mpImpl;
    mpImpl = nullptr;
}

namespace discctl
{
CZyComponent* createDriveControl()
{
    CGOptDriveIntConfig* const config = new CGOptDriveIntConfig(60, 500, 0);
    CGOptDriveIntDevCtrl* const component = new CGOptDriveIntDevCtrl(*config);
    component->mpConfiguration = config;
    component->mpConfigurationDestructor = &destroyConfig;
    return component;
}
} // namespace discctl
