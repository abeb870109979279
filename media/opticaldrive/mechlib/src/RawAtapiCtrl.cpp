// The raw ATAPI back end: opens the drive, reads its INQUIRY data, finds
// its model in the device-support table and lets the model's handler fill
// the interface's operations.
#include "AtapiCtrl.h"

#include "DiscMechLog.h"
#include "DriveGeneric.h"
#include "DriveModels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Brings up one drive and keeps its controller record in iface->data, where the other functions
// here find it. Init installs the generic operations, opens a command and a status descriptor,
// stores the INQUIRY data and looks for a table row; a match runs the model's init and then swaps
// in its operations. A drive without a row stays usable with the generic operations. Shutdown
// closes both descriptors, runs the model's hook and frees the controller, in that order.
extern "C" const drive_support_row_t rawatapictrl_devices[] = {
    {"FJ-TEN  ", nullptr, drive_fujitsu_init},
    {"MATSHITA", "DVD-ROMYGFD1329A", drive_matsushita_init},
    {"MATSHITA", "DVD-ROMYGFD63790", drive_matsushita_init},
    {"MATSHITA", "DVD-ROMYGFD69060", drive_matsushita_sngl_init},
    {"MATSHITA", "DVD-ROMCK-HH2970", drive_matsushita_sngl_init},
    {"Shinwa", nullptr, drive_shinwa_init},
    {" PHILIPS", "CDM-M8", drive_philips_init},
    {"Philips", "CDM-M8", drive_philips_init},
    {"PLDS AUT", "DVD-M5", drive_philips_dvdm5_init},
    {"PLDS AUT", "DVD-M7", drive_philips_dvdm7_init},
    {"ALPINE  ", "5thDVD DV53U010 ", drive_alpine_init},
    {"ALPINE  ", "DV58U110/53U11A ", drive_alpine_init},
    {"ALPINE  ", "58U110-A/53U11A ", drive_alpine_init},
    {"ALPINE  ", "DZ63G180        ", drive_alpine_init},
    {"ALPINE  ", "DV58U11N-E      ", drive_alpine_init},
    {"ALPINE  ", "DV58U110-V      ", drive_alpine_init},
    {"ALPINE  ", "6thDVD DV68V110 ", drive_alpine_init},
};
// Derived from the array, so a new row is counted without further change and no end marker is
// needed.
extern "C" const size_t rawatapictrl_device_count = sizeof rawatapictrl_devices / sizeof rawatapictrl_devices[0];

// Returns the index of the first matching row, or -1. The vendor must be equal to the last blank,
// while the product need only contain the row's string: vendor "PLDS AUT" with a product
// containing "DVD-M7" passes over the DVD-M5 row and gives 9.
extern "C" int rawatapictrl_match(const char* vendor, const char* product)
{
    if (!vendor || !product)
        return -1;
    for (size_t i = 0; i < rawatapictrl_device_count; ++i)
    {
        const drive_support_row_t& row = rawatapictrl_devices[i];
        if (std::strcmp(row.vendor, vendor) != 0)
            continue;
        // A null product accepts whatever the vendor makes, so such a row would hide later rows of
        // the same vendor.
        if (!row.product || std::strstr(product, row.product))
            return int(i);
    }
    return -1;
}

namespace
{
// The model's operations become the interface's (its own init, shutdown,
// drive info and config stay).
void fillFromGeneric(discmech_interface_t* iface, const drive_generic_t& g)
{
    // The whole table is copied and four entries are put back. Without that the generic shutdown
    // would replace the one that closes the descriptors and frees the controller. Entries the
    // model leaves null become null in the interface as well.
    discmech_ops_t ops = g.ops;
    ops.init = iface->ops.init;
    ops.shutdown = iface->ops.shutdown;
    ops.config = iface->ops.config;
    ops.driveinfo = iface->ops.driveinfo;
    iface->ops = ops;
}
} // namespace

extern "C" int rawatapictrl_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                 const discmech_config_t* config)
{
    if (!handle || !iface)
        return DISCMECH_ERR_INVALID_ARG;
    std::memset(iface, 0, sizeof *iface);
    iface->name = "rawatapi_interface";
    iface->word1 = 1;
    iface->handle = handle;
    if (config && (config->debug_flags & DISCMECH_DEBUG_INTERFACE))
        iface->debug_level = config->debug_flags;
    auto* ctrl = static_cast<AtapiCtrl*>(std::calloc(1, sizeof(AtapiCtrl)));
    if (!ctrl)
    {
        std::perror("InterfaceRawAtapi_Info");
        // The interface was cleared above, so its data is still null and a later shutdown returns
        // 0.
        return ENOMEM;
    }
    // Descriptor 0 is a valid one, so the zero left by calloc would not mean closed.
    ctrl->cmd_fd = -1;
    ctrl->status_fd = -1;
    // Attached before the steps that can fail. Their early returns do not free the controller;
    // rawatapictrl_shutdown finds it here and does.
    iface->data = ctrl;
    iface->ops.init = rawatapictrl_init;
    iface->ops.shutdown = rawatapictrl_shutdown;
    iface->ops.driveinfo = rawatapictrl_driveinfo;
    iface->ops.config = rawatapictrl_config;
    ctrl->unit = int32_t(iface->unit);
    pthread_mutex_init(&ctrl->lock, nullptr);

    drive_generic_init(&ctrl->generic);
    // These four work even if no model matches; an operation such as load stays null in that case.
    iface->ops.eject = ctrl->generic.ops.eject;
    iface->ops.stop = ctrl->generic.ops.stop;
    iface->ops.start = ctrl->generic.ops.start;
    iface->ops.retract = ctrl->generic.ops.retract;

    if (int rc = AtapiCtrlDeviceOpen(ctrl, &ctrl->cmd_fd))
        return rc;
    if (int rc = AtapiCtrlDeviceOpen(ctrl, &ctrl->status_fd))
        return rc;
    // Reads the INQUIRY data into the controller. The interface's own driveinfo later hands out
    // this stored copy without asking the drive again.
    if (int rc = ctrl->generic.ops.driveinfo(iface, &ctrl->drive_info))
        return rc;
    ctrl->drive_info_valid = 1;
    if (iface->debug_level)
        DM_LOG(":: found device (%s)", ctrl->drive_info.vendor_id);

    int const row = rawatapictrl_match(ctrl->drive_info.vendor_id, ctrl->drive_info.product_id);
    // An unknown drive is no error: init succeeds with the generic operations and sends no drive
    // notification.
    if (row < 0 || !rawatapictrl_devices[row].init)
        return 0;
    DM_LOG("::corresponding device support:vendor(%-9s),product_id(%-17s), product_version(%-5s)",
           ctrl->drive_info.vendor_id, ctrl->drive_info.product_id, ctrl->drive_info.product_revision);
    if (int rc = rawatapictrl_devices[row].init(handle, iface, config))
        return rc;
    // Must follow the model's init, which sets up the operations, slot count and drive type taken
    // over here.
    fillFromGeneric(iface, ctrl->generic);
    ctrl->drive_info.num_slots = ctrl->generic.num_slots;
    ctrl->drive_info.drive_type = ctrl->generic.drive_type;
    ctrl->drive_info.drive_class = ctrl->generic.drive_class;
    // The callback's result becomes the result of init, so a callback that returns non-zero makes
    // init fail.
    return discmech_cb_notify(iface, DISCMECH_CB_INFO_DRIVE, reinterpret_cast<uintptr_t>(&ctrl->drive_info));
}

extern "C" int rawatapictrl_shutdown(discmech_interface_t* iface)
{
    if (!iface)
        return DISCMECH_ERR_INVALID_ARG;
    auto* ctrl = static_cast<AtapiCtrl*>(iface->data);
    // Covers an interface already shut down, since data is set to null at the end.
    if (!ctrl)
        return 0;
    int rc = AtapiCtrlDeviceClose(ctrl, &ctrl->cmd_fd);
    // The second close is tried even if the first failed; the first error is the one kept.
    int const rc2 = AtapiCtrlDeviceClose(ctrl, &ctrl->status_fd);
    if (rc == 0)
        rc = rc2;
    // Only a model has a status record to free.
    int hook = 0;
    // The hook runs while iface->data still points to the controller, so it has to come before the
    // free.
    if (ctrl->generic.ops.shutdown && ctrl->generic.status)
        hook = ctrl->generic.ops.shutdown(iface);
    pthread_mutex_destroy(&ctrl->lock);
    std::free(ctrl);
    iface->data = nullptr;
    // A close error takes precedence over the hook's result.
    return rc != 0 ? rc : hook;
}

extern "C" int rawatapictrl_config(discmech_interface_t* iface, const discmech_config_t* config)
{
    if (!iface || !config)
        return DISCMECH_ERR_INVALID_ARG;
    // Without the interface flag the debug level stays as it is and the model is not told.
    if (!(config->debug_flags & DISCMECH_DEBUG_INTERFACE))
        return 0;
    // Keeps bits 16 to 23 alone, so flags whose low half is 0x00AB0012 plus the interface bit give
    // 0x00AB0000.
    iface->debug_level = config->debug_flags & 0x00FF0000u;
    auto* ctrl = static_cast<AtapiCtrl*>(iface->data);
    if (ctrl && ctrl->generic.ops.config)
        return ctrl->generic.ops.config(iface, config);
    return 0;
}

extern "C" int rawatapictrl_driveinfo(discmech_interface_t* iface, discmech_drive_info_t* info)
{
    if (!iface || !info || !iface->data)
        return DISCMECH_ERR_INVALID_ARG;
    auto* ctrl = static_cast<AtapiCtrl*>(iface->data);
    // Set once the INQUIRY data has been read; until then there is nothing to copy.
    if (!ctrl->drive_info_valid)
        return DISCMECH_ERR_NOT_AVAILABLE;
    *info = ctrl->drive_info;
    return 0;
}
