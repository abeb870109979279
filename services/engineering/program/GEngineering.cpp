#include "GEngineering.hpp"

#include "GEngineeringAppIf.hpp"
#include "GEngineeringHmiIf.hpp"

#include <techmenu/GCfgSplit.hpp>

#include <interfaces/ZyDaemonInterfaceStub.hpp>

#include <model/ZyApplication.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
char const* const kSource = "CGEngineering";

void destroyHolder(void* holder)
{
    delete static_cast<CGEngineeringCfgHolder*>(holder);
}
} // namespace

CGEngineering::CGEngineering(CGEngineeringCfgHolder const& config)
    : mpApp(new CGEngineeringAppIf(config)), mpHmi(new CGEngineeringHmiIf(mpApp)), mpDaemon(new CZyDaemonInterfaceStub)
{
    if (mpApp == nullptr || mpHmi == nullptr || mpDaemon == nullptr)
    {
        doCheapAssert(__LINE__, kSource);
    }
    if (mpApp != nullptr)
    {
        mpApp->setHmi(mpHmi);
    }
    CZyTerminateRequestEvent::addListener(*this);
}

CGEngineering::~CGEngineering()
{
    CZyTerminateRequestEvent::removeListener(*this);
    if (mpApp != nullptr)
    {
        mpApp->setHmi(nullptr);
    }
    delete mpApp;
    delete mpHmi;
    delete mpDaemon;
    mpApp = nullptr;
    mpHmi = nullptr;
    mpDaemon = nullptr;
}

void CGEngineering::processEvent(CZyTerminateRequestEvent const&)
{
    ZyApplication::shutdown(0);
}

namespace techmenu
{
CZyComponent* createEngineering()
{
    CGEngineeringCfgHolder* const holder = new CGEngineeringCfgHolder;
    CGEngineering* const component = new CGEngineering(*holder);
    component->mpConfiguration = holder;
    component->mpConfigurationDestructor = &destroyHolder;
    return component;
}
} // namespace techmenu
