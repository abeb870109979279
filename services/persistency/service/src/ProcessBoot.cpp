#include <persistency/IntfGate.hpp>
#include <persistency/OnOff.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/ProcessBoot.hpp>

CProcessBoot::CProcessBoot() : CProcess(kKind)
{
    setName("Boot!");
    setMasks(0u, 0x4FFFFu);
    setTimeout(0u);
}

void CProcessBoot::doStart()
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    CPersConfiguration const* const config = CPersServiceImpl::getConfiguration();
    if (gate == nullptr || config == nullptr)
    {
        done(false);
        return;
    }
    gate->setState(0);
    gate->setProfile(config->getDefaultProfile());
    gate->setNumOfProfile(config->getProfileCount());
    if (!config->getStartupState().isEmpty() && CPersServiceImpl::getOnOff() != nullptr)
        CPersServiceImpl::getOnOff()->setStartupState(config->getStartupState());
    done(true);
}
