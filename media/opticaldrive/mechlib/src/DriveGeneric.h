/* The generic drive handler: the operations every drive has, the common
 * part of a model's status record, the sense-code mapping with the load and
 * eject retry budget, media detection and the events of a poll. */
#ifndef DISCMECH_DRIVEGENERIC_H
#define DISCMECH_DRIVEGENERIC_H

#include "AtapiCtrl.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define DRIVE_GENERIC_MEDIA 5
#define DRIVE_GENERIC_SPEED_MODES 18
/* Request values in the retry byte of drive_generic_checksensecode; 0 means no retry, and
   drive_generic_retryloadretract refuses it. */
#define DRIVE_RETRY_EJECT 1
#define DRIVE_RETRY_RETRACT 2

    typedef struct drive_speed_entry
    {
        /* While this is 0, drive_generic_drivespeed_get answers out of range for the medium. */
        uint32_t enabled;
        uint32_t mode;
        uint32_t table[DRIVE_GENERIC_SPEED_MODES][2]; /* model code, speed */
    } drive_speed_entry_t;

    /* The first part of every model's status record: the fresh state. */
    typedef struct drive_generic_status
    {
        discmech_slot_info_t slot;
        discmech_disc_info_t disc;
        int32_t disc_status;
        int32_t door_status;
        int32_t mechanical_status;
        /* current holds INT32_MIN while there is no reading. */
        discmech_temperature_info_t temperature;
        int32_t error_code;
        drive_speed_entry_t speed[DRIVE_GENERIC_MEDIA];
        /* During drive_generic_checksensecode this is still the code of the previous call, which
           selects the retry. */
        uint32_t last_sense;
        uint32_t sense_trace;
        /* Attempts allowed for each direction; 0 makes a load or eject failure final at once. */
        uint8_t retry_budget;
        /* Both counters run down from retry_budget and are refilled after a final failure or a
           code that shows the movement has ended. */
        uint8_t eject_attempts;
        uint8_t load_attempts;
    } drive_generic_status_t;

    int drive_generic_init(drive_generic_t* drive);
    int drive_generic_initfn(drive_generic_t* drive);
    int drive_generic_initdata(const drive_generic_t* drive, drive_generic_status_t* status,
                               const discmech_config_t* config);
    int drive_generic_drivespeed_get(drive_generic_status_t* status, uint32_t medium, uint32_t* mode);
    int drive_generic_checksensecode(drive_generic_status_t* status, uint32_t sense, uint8_t* valid, uint8_t* retry);
    int drive_generic_retryloadretract(discmech_interface_t* iface, uint8_t request);
    int drive_generic_detectmediatype(discmech_interface_t* iface, drive_generic_status_t* status);
    /* Call this once the poll has finished updating status, because it reports the differences
       from reported. emitevent handles a single event in between. */
    int drive_generic_genevent(discmech_interface_t* iface, discmech_reported_state_t* reported,
                               drive_generic_status_t* status);
    int drive_generic_emitevent(discmech_interface_t* iface, discmech_reported_state_t* reported,
                                drive_generic_status_t* status, uint32_t event);
    int drive_generic_driveinfo(discmech_interface_t* iface, discmech_drive_info_t* info);
    int drive_generic_driveaccess_get(discmech_interface_t* iface, int* access);
    int drive_generic_driveaccess_set(discmech_interface_t* iface, int access);
    int drive_generic_shutdown(discmech_interface_t* iface);
    int drive_generic_eject(discmech_interface_t* iface);
    int drive_generic_retract(discmech_interface_t* iface);
    int drive_generic_start(discmech_interface_t* iface);
    int drive_generic_stop(discmech_interface_t* iface);

#ifdef __cplusplus
}
#endif

#endif
