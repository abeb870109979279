// FlashAgent's components: the creators of the start-up description's slots.
#include <swdl_slave/PSwdlDevCtrlConfig.hpp>
#include <swdl_slave/SwdlCoreRootService.hpp>
#include <swdl_slave/ZySWDLDeviceController.hpp>

namespace
{
void deleteConfiguration(void** list)
{
    if (list != nullptr)
    {
        delete static_cast<CGSwdlDevCtrlConfig*>(list[0]);
        delete[] list;
    }
}
} // namespace

namespace swdlslave
{
CZyComponent* createRootService()
{
    return static_cast<CZyComponent*>(new CSwdlCoreRootService);
}

CZyComponent* createDeviceController()
{
    CPSwdlDevCtrlConfig* const config = new CPSwdlDevCtrlConfig();
    CZySWDLDeviceController* const controller = new CZySWDLDeviceController(config);
    // One configuration, deleted through its virtual destructor after the
    // component.
    controller->mpArrayConfiguration = new void* [1] { static_cast<CGSwdlDevCtrlConfig*>(config) };
    controller->mpArrayConfigurationDestructor = &deleteConfiguration;
    return static_cast<CZyComponent*>(controller);
}
} // namespace swdlslave
