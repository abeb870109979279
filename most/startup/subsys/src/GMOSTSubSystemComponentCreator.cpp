// The configuration object lives in a one-element array that the component
// owns: the framework deletes it after the component.
#include <most_subsys/GMOSTSubSystemComponent.hpp>
#include <most_subsys/GMOSTSubSystemComponentCreator.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

namespace
{
void deleteConfiguration(void** array)
{
    if (array == nullptr)
        return;
    delete static_cast<CGMostSubsystemDefaultConfig*>(array[0]);
    delete[] array;
}
} // namespace

namespace mostsubsys
{
CZyComponent* createSubSystemComponent(CGMostSubsystemConfig* configuration,
                                       std::function<void(CGQNXNalConfig&)> const& adjustNal)
{
    void** const array = new void*[1];
    array[0] = static_cast<CGMostSubsystemDefaultConfig*>(configuration);
    CGMOSTSubSystemComponent* const component = new CGMOSTSubSystemComponent(*configuration, adjustNal);
    component->mpArrayConfiguration = array;
    component->mpArrayConfigurationDestructor = &deleteConfiguration;
    return component;
}
} // namespace mostsubsys
