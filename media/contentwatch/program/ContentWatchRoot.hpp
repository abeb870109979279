// ContentWatch's root component "ContentWatchRoot": loads the component on
// the framework's boot request.
#pragma once

#include <contentwatch/CContentWatchTestClient.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

class CContentWatchRoot : public ZyApplication::CZyRootServiceStub, public CZyComponent
{
public:
    CContentWatchRoot();
    CContentWatchRoot(CContentWatchRoot const&) = delete;
    CContentWatchRoot& operator=(CContentWatchRoot const&) = delete;

    void bootApplication(CZyBootParameter const& parameter) override;
    void componentLoaded(CZyLoadedComponentInfo const& info) override;

private:
    // The debug commands' client, in "Main".
    CContentWatchDebug mDebug;
};

namespace contentwatch
{
CZyComponent* createRoot();
}
