#ifndef SWDL_SLAVE_SWDLCOREROOTSERVICE_HPP
#define SWDL_SLAVE_SWDLCOREROOTSERVICE_HPP

// FlashAgent's root component: takes the repository options out of the
// process's arguments and hands them to the device-controller configuration.
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

class CSwdlCoreRootService : public CZyComponent, public ZyApplication::CZyRootServiceStub
{
public:
    CSwdlCoreRootService();
    ~CSwdlCoreRootService() override;

    void bootApplication(CZyBootParameter const& parameter) override;

    // Each argument in order: "-RepositoryPath=" and "-SecureScriptPath="
    // anywhere in it set the value after its first "="; later ones win.
    using ZyApplication::CZyRootServiceStub::requestBoot;
    void requestBoot(CZyBootParameter const& parameter);
};

// FlashAgent's creators (in the program).
namespace swdlslave
{
CZyComponent* createRootService();
// The controller on a new CPSwdlDevCtrlConfig, which the component's
// configuration deleter destroys after it.
CZyComponent* createDeviceController();
} // namespace swdlslave

#endif
