// storeinfo's root component: loads the component "MediaInfo" of
// DSYSMediaInfo (mapped to "StoreInfo") on the framework's boot request.
#pragma once

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

class CMediaInfoRoot : public CZyComponent, public ZyApplication::CZyRootServiceStub
{
public:
    CMediaInfoRoot();
    CMediaInfoRoot(const CMediaInfoRoot&) = delete;
    CMediaInfoRoot& operator=(const CMediaInfoRoot&) = delete;

    void bootApplication(CZyBootParameter const& parameter) override;
    void componentLoaded(CZyLoadedComponentInfo const& info) override;
};
