#include <packages/PackageManagerComponent.hpp>
#include <packages/PackageManagerService.hpp>
#include <packages/PackageManagerTestClient.hpp>

CPackageManagerComponent::CPackageManagerComponent() : mService(new CPackageManagerService(*this)) {}

CPackageManagerComponent::~CPackageManagerComponent()
{
    mService.reset();
}

CPackageManagerTestComponent::CPackageManagerTestComponent()
    : mRoot(new CRootService), mClient(new CPackageManagerTestClient(*this, "RpmKeeper"))
{
    CPackageManagerTestClient::spInstance = mClient.get();
}

CPackageManagerTestComponent::~CPackageManagerTestComponent()
{
    CPackageManagerTestClient::spInstance = nullptr;
    mClient.reset();
    mRoot.reset();
}

namespace rpmkeeper
{
CZyComponent* createPackageManagerComponent()
{
    return new CPackageManagerComponent;
}

CZyComponent* createPackageManagerTestComponent()
{
    return new CPackageManagerTestComponent;
}
} // namespace rpmkeeper
