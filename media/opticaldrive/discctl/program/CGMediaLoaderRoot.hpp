// discctl's root component: loads the drive control component on the
// framework's boot request.
#pragma once

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

class CGMediaLoaderRoot : public CZyComponent, public ZyApplication::CZyRootServiceStub
{
public:
    CGMediaLoaderRoot();
    CGMediaLoaderRoot(const CGMediaLoaderRoot&) = delete;
    CGMediaLoaderRoot& operator=(const CGMediaLoaderRoot&) = delete;

    void bootApplication(CZyBootParameter const& parameter) override;
    void componentLoaded(CZyLoadedComponentInfo const& info) override;
};

namespace discctl
{
CZyComponent* createRoot();
} // namespace discctl
