/* The model handlers of the device-support table: each initialisation with
 * its operations and its poll. */
#ifndef DISCMECH_DRIVEMODELS_H
#define DISCMECH_DRIVEMODELS_H

#include "DriveModel.hpp"

/* Gives the model handlers C linkage and one signature per role, so that the rows of the
   device-support table can hold any init behind a single pointer type. rawatapictrl_init calls the
   matched row's init after both descriptors are open and the INQUIRY data is read. When the init
   succeeds, the operations standing in the controller's generic record are copied to the
   interface, which is how a model's poll and loader functions become reachable. */
extern "C"
{
    /* The table row for this init has a null product string, so the vendor match alone selects it. */
    int drive_fujitsu_init(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config);
    int drive_fujitsu_status(discmech_interface_t* iface, discmech_reported_state_t* old);
    int drive_fujitsu_drivespeed_set(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode);
    int drive_fujitsu_laserontime(discmech_interface_t* iface, discmech_laserontime_info_t* info);

    /* The Shinwa and Philips CD-ROM handlers share one poll and one init body; their status
       functions differ in how they examine a medium that has just appeared. */
    int drive_shinwa_init(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config);
    int drive_shinwa_status(discmech_interface_t* iface, discmech_reported_state_t* old);
    int drive_philips_init(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config);
    int drive_philips_status(discmech_interface_t* iface, discmech_reported_state_t* old);

    /* Besides the slot set-up this init sends two vendor commands to the drive. A failure of
       either is returned and makes rawatapictrl_init fail too. */
    int drive_philips_dvdm5_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                 const discmech_config_t* config);
    int drive_philips_dvdm5_status(discmech_interface_t* iface, discmech_reported_state_t* old);
    int drive_philips_dvdm7_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                 const discmech_config_t* config);
    int drive_philips_dvdm7_status(discmech_interface_t* iface, discmech_reported_state_t* old);

    /* Two MATSHITA product strings lead here; the other two lead to drive_matsushita_init, so a
       new product of that vendor needs a row naming the right family. */
    int drive_matsushita_sngl_init(discmech_handle_t* handle, discmech_interface_t* iface,
                                   const discmech_config_t* config);
    int drive_matsushita_sngl_status(discmech_interface_t* iface, discmech_reported_state_t* old);
    int drive_matsushita_sngl_setdvdspeed(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode);
    int drive_matsushita_sngl_laserlightningtime(discmech_interface_t* iface, discmech_laserontime_info_t* info);

    /* Seven ALPINE rows share this init, told apart by nothing but their product strings. */
    int drive_alpine_init(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config);
    int drive_alpine_status(discmech_interface_t* iface, discmech_reported_state_t* old);
    int drive_alpine_drivespeed_set(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode);
    int drive_alpine_laserlightningtime(discmech_interface_t* iface, discmech_laserontime_info_t* info);
    int drive_alpine_checksensecode(discmech_interface_t* iface, uint32_t sense, uint8_t* valid, uint8_t* retry);
    int drive_alpine_load(discmech_interface_t* iface);
    int drive_alpine_selectslot(discmech_interface_t* iface, uint8_t slot);
    int drive_alpine_ejectslot(discmech_interface_t* iface, uint8_t slot);
    int drive_alpine_closedoor(discmech_interface_t* iface);
    int drive_alpine_retract(discmech_interface_t* iface);
    int drive_alpine_initmech(discmech_interface_t* iface);

    int drive_matsushita_init(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config);
    int drive_matsushita_status(discmech_interface_t* iface, discmech_reported_state_t* old);
    int drive_matsushita_setdvdspeed(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode);
    int drive_matsushita_laserlightningtime(discmech_interface_t* iface, discmech_laserontime_info_t* info);
    int drive_matsushita_load(discmech_interface_t* iface);
    int drive_matsushita_selectslot(discmech_interface_t* iface, uint8_t slot);
    int drive_matsushita_ejectslot(discmech_interface_t* iface, uint8_t slot);
    int drive_matsushita_closedoor(discmech_interface_t* iface);
    int drive_matsushita_retract(discmech_interface_t* iface);
    int drive_matsushita_initmech(discmech_interface_t* iface);
}

#endif
