// The configuration object lives in a one-element array that the component
// owns: the framework deletes it after the component.
#include <most_power/GMostPowerComponent.hpp>
#include <most_power/GMostPowerComponentCreator.hpp>

#include <most_config/GMostPowerConfig.hpp>

namespace
{
void deleteConfiguration(void** array)
{
    if (array == nullptr)
    {
        return;
    }
    delete static_cast<CGMostPowerDefaultConfig*>(array[0]);
    delete[] array;
}
} // namespace

namespace mostpower
{
CZyComponent* createPowerComponent()
{
    void** const array = new void*[1];
    CGMostPowerDefaultConfig* const configuration = new CGMostPowerConfig;
    array[0] = configuration;
    CGMostPowerComponent* const component = new CGMostPowerComponent(*configuration);
    component->mpArrayConfiguration = array;
    component->mpArrayConfigurationDestructor = &deleteConfiguration;
    return component;
}
} // namespace mostpower
