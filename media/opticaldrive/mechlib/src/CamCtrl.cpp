// The CAM back end: the drive's device and the platform's medium devctls.
#include "AtapiCtrl.h"

#include <plat/cam.h>
#include <plat/fd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Controls the drive through the platform's CAM medium devctls rather than through command blocks.
// camctrl_init fills the interface's slots, hangs a CamCtrl on iface->data and opens the same
// device twice. Eject, retract, stop and start all go through camDevctl on cmd_fd, while status_fd
// is only opened and closed. camctrl_shutdown closes both and frees the data, so it has to be the
// last call.
struct CamCtrl
{
    int32_t unit;
    char path[128];
    int cmd_fd;
    int status_fd;
    uint8_t drive_info_valid; // nothing fills it
    discmech_drive_info_t drive_info;
};

int camDevctl(discmech_interface_t* iface, int dcmd)
{
    if (!iface || !iface->data)
        return DISCMECH_ERR_INVALID_ARG;
    auto* c = static_cast<CamCtrl*>(iface->data);
    // The request carries no data: its code alone says what to do, and the result goes back to the
    // caller unchanged.
    return plat_devctl(c->cmd_fd, dcmd, nullptr, 0, nullptr);
}
} // namespace

extern "C" int camctrl_init(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t*)
{
    if (!handle || !iface)
        return DISCMECH_ERR_INVALID_ARG;
    std::memset(iface, 0, sizeof *iface);
    iface->name = "cam_interface";
    iface->word1 = 1;
    iface->handle = handle;
    iface->ops.init = camctrl_init;
    iface->ops.shutdown = camctrl_shutdown;
    iface->ops.eject = camctrl_eject;
    iface->ops.stop = camctrl_stop;
    iface->ops.start = camctrl_start;
    iface->ops.retract = camctrl_retract;
    iface->ops.driveinfo = camctrl_driveinfo;
    auto* c = static_cast<CamCtrl*>(std::calloc(1, sizeof(CamCtrl)));
    if (!c)
        return ENOMEM;
    c->cmd_fd = -1;
    c->status_fd = -1;
    // The memset above has cleared iface->unit, so this gives 0 and the path becomes
    // /dev/cam0/000.
    c->unit = int32_t(iface->unit);
    // Stored before the opens, so that after a failed one camctrl_shutdown can still find the data
    // and free it.
    iface->data = c;
    std::snprintf(c->path, sizeof c->path, ATAPI_DEVICE_FORMAT, c->unit);
    if (atapi_device_open(c->path, &c->cmd_fd) != 0 || atapi_device_open(c->path, &c->status_fd) != 0)
    {
        std::perror("camctrl_deviceopen");
        return -1;
    }
    return 0;
}

extern "C" int camctrl_shutdown(discmech_interface_t* iface)
{
    if (!iface || !iface->data)
        return DISCMECH_ERR_INVALID_ARG;
    auto* c = static_cast<CamCtrl*>(iface->data);
    int rc = atapi_device_close(&c->cmd_fd);
    // Runs even when the first close failed; of two errors the first is returned.
    int const rc2 = atapi_device_close(&c->status_fd);
    // Its data goes with the handle.
    std::free(c);
    // A second shutdown then stops at the null check instead of freeing twice.
    iface->data = nullptr;
    return rc != 0 ? rc : rc2;
}

extern "C" int camctrl_eject(discmech_interface_t* iface)
{
    return camDevctl(iface, PLAT_DCMD_CAM_EJECT_MEDIA);
}

extern "C" int camctrl_retract(discmech_interface_t* iface)
{
    return camDevctl(iface, PLAT_DCMD_CAM_LOAD_MEDIA);
}

extern "C" int camctrl_stop(discmech_interface_t* iface)
{
    return camDevctl(iface, PLAT_DCMD_CAM_STOP_UNIT);
}

extern "C" int camctrl_start(discmech_interface_t* iface)
{
    return camDevctl(iface, PLAT_DCMD_CAM_START_UNIT);
}

extern "C" int camctrl_driveinfo(discmech_interface_t* iface, discmech_drive_info_t* info)
{
    if (!iface || !info || !iface->data)
        return DISCMECH_ERR_INVALID_ARG;
    auto* c = static_cast<CamCtrl*>(iface->data);
    if (!c->drive_info_valid)
        return DISCMECH_ERR_NOT_AVAILABLE;
    *info = c->drive_info;
    return 0;
}
