#ifndef PACKAGES_PACKAGEMANAGERCOMPONENT_HPP
#define PACKAGES_PACKAGEMANAGERCOMPONENT_HPP

// RpmKeeper's two components: the package manager on "RpmKeeperApp" and the
// root with the built-in test client on "RpmKeeperTest".
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

#include <memory>

class CPackageManagerService;
class CPackageManagerTestClient;

class CPackageManagerComponent : public CZyComponent
{
public:
    CPackageManagerComponent();
    ~CPackageManagerComponent() override;

    CPackageManagerService& getService() { return *mService; }

private:
    std::unique_ptr<CPackageManagerService> mService;
};

class CPackageManagerTestComponent : public CZyComponent
{
public:
    CPackageManagerTestComponent();
    ~CPackageManagerTestComponent() override;

private:
    // The application's root service; booting needs nothing more here.
    class CRootService : public ZyApplication::CZyRootServiceStub
    {
    public:
        void bootApplication(CZyBootParameter const&) override {}
    };

    std::unique_ptr<CRootService> mRoot;
    std::unique_ptr<CPackageManagerTestClient> mClient;
};

namespace rpmkeeper
{
CZyComponent* createPackageManagerComponent();
CZyComponent* createPackageManagerTestComponent();
} // namespace rpmkeeper

#endif
