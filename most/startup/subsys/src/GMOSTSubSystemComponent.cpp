#include <most_subsys/GMOSTSubSystemBase.hpp>
#include <most_subsys/GMOSTSubSystemComponent.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_console/MOSTServerConsole.hpp>

CGMOSTSubSystemComponent::CGMOSTSubSystemComponent(CGMostSubsystemConfig& config)
    : CGMOSTSubSystemComponent(config, std::function<void(CGQNXNalConfig&)>())
{
}

CGMOSTSubSystemComponent::CGMOSTSubSystemComponent(CGMostSubsystemConfig& config,
                                                   std::function<void(CGQNXNalConfig&)> const& adjustNal)
    : CZyMOSTComponent(), mFactory(config)
{
    if (adjustNal)
        adjustNal(mFactory.getRecord());
    mBase.reset(new CGMOSTSubSystemBase(config, *this));
    // The trace console's clients of the process's own services live in
    // this thread.
    mostconsole::attach();
}

CGMOSTSubSystemComponent::~CGMOSTSubSystemComponent()
{
    // The console's clients go before the services they use.
    mostconsole::detach();
    mBase.reset();
}
