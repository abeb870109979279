#include <most_subsys/GMOSTSubSystemBase.hpp>
#include <most_subsys/GMOSTSubSystemComponent.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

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
}

CGMOSTSubSystemComponent::~CGMOSTSubSystemComponent()
{
    mBase.reset();
}
