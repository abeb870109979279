#ifndef TECHMENU_GENGINEERING_HPP
#define TECHMENU_GENGINEERING_HPP

// The service's one component: it owns the two menu interface
// implementations and the loader interface's stub.
#include <model/ZyApplicationEvents.hpp>
#include <model/ZyComponent.hpp>

class CGEngineeringAppIf;
class CGEngineeringHmiIf;
class CGEngineeringCfgHolder;
class CZyDaemonInterfaceStub;

// As the process's root component it also ends the process on a terminate
// request (SIGTERM), with exit code 0.
class CGEngineering : public CZyComponent, private IZyTerminateRequestEventConsumer
{
public:
    explicit CGEngineering(CGEngineeringCfgHolder const& config);
    ~CGEngineering() override;

private:
    void processEvent(CZyTerminateRequestEvent const& event) override;

    CGEngineeringAppIf* mpApp;
    CGEngineeringHmiIf* mpHmi;
    CZyDaemonInterfaceStub* mpDaemon;
};

namespace techmenu
{
// Slot 1 of the service thread's creators.
CZyComponent* createEngineering();
} // namespace techmenu

#endif
