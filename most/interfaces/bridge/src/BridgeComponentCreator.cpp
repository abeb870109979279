// The creator of the bridge component: its configuration object lives in a
// one-element array that the component owns and deletes with itself.
#include <most_bridge/BridgeComponentCreator.hpp>
#include <most_bridge/DSYSMOSTServerDSIIPCBridgeStub.hpp>

namespace
{
void deleteConfiguration(void** array)
{
    if (array == nullptr)
        return;
    delete static_cast<CDSYSMOSTServerDSIIPCBridgeConfigObject*>(array[0]);
    delete[] array;
}
} // namespace

namespace mostbridge
{
CZyComponent* createBridgeComponent()
{
    void** const array = new void*[1];
    CDSYSMOSTServerDSIIPCBridgeConfigObject* const configuration = new CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW;
    array[0] = configuration;
    CDSYSMOSTServerDSIIPCBridgeStub* const component = new CDSYSMOSTServerDSIIPCBridgeStub(configuration);
    component->mpArrayConfiguration = array;
    component->mpArrayConfigurationDestructor = &deleteConfiguration;
    return component;
}
} // namespace mostbridge
