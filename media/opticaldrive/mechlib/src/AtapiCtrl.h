/* The raw ATAPI back end's data and the ATAPI command layer: CDBs sent to
 * the drive through the CAM pass-through devctl of its device. */
#ifndef DISCMECH_ATAPICTRL_H
#define DISCMECH_ATAPICTRL_H

#include <discmech/discmech.h>

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* AtapiCtrlCmd flags */
#define ATAPI_FLAG_DATA_IN 1u
#define ATAPI_FLAG_DATA_OUT 4u
#define ATAPI_FLAG_START_STOP 8u /* the pass-through's 0x10000 */
#define ATAPI_FLAG_PHYS 16u      /* data by physical address: not available */

#define ATAPI_PT_FLAG_START_STOP 0x00010000u
#define ATAPI_SENSE_SIZE 32
#define ATAPI_CDB_MAX 12
#define ATAPI_DEVICE_FORMAT "/dev/cam0/00%d"

/* Sense codes 0xKKAAQQ with names in the logs. */
#define ATAPI_ERR_BECOMING_READY 0x020401u
#define ATAPI_ERR_NOTREADY_INITIALIZING_REQUIRED 0x020402u
#define ATAPI_ERR_MEDIA_LOAD_EJECT_FAILURE 0x045300u
#define ATAPI_ERR_INTERNAL_TARGET_FAILURE 0x044400u

    /* The operations a drive has, generic or a model's own, with the
     * model's status record. */
    typedef struct drive_generic
    {
        const char* name; /* "Generic", or the model's vendor id */
        const char* model1;
        const char* model2;
        const char* model3;
        uint32_t drive_type;
        uint32_t drive_class;
        uint8_t num_slots;
        discmech_ops_t ops;                  /* init unused: the interface's own */
        void* status;                        /* the model's status record */
        struct drive_generic_status* common; /* its common part (after a changer's prefix) */
        uint32_t cmd_trace;
    } drive_generic_t;

    typedef struct AtapiCtrl
    {
        int32_t unit;
        char path[128];
        int cmd_fd;    /* every command goes here; -1 when closed */
        int status_fd; /* opened and closed with it */
        drive_generic_t generic;
        uint32_t cmd_trace; /* debug flags AND 0x0000FF00 */
        uint8_t drive_info_valid;
        discmech_drive_info_t drive_info;
        uint8_t last_cam_status; /* of the last command that reached the device */
        pthread_mutex_t lock;    /* the command lock; stop and eject bypass it */
    } AtapiCtrl;

    /* A model's initialisation, as a row of the device-support table names it. */
    typedef int (*drive_model_init_t)(discmech_handle_t* handle, discmech_interface_t* iface,
                                      const discmech_config_t* config);
    typedef struct drive_support_row
    {
        const char* vendor;  /* compared in full */
        const char* product; /* a substring of the product id; NULL: any */
        drive_model_init_t init;
    } drive_support_row_t;

    extern const drive_support_row_t rawatapictrl_devices[];
    extern const size_t rawatapictrl_device_count;
    /* The first row that matches (from 0), or -1. */
    int rawatapictrl_match(const char* vendor, const char* product);

    /* ---- back ends ---- */
    int rawatapictrl_init(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config);
    int rawatapictrl_shutdown(discmech_interface_t* iface);
    int rawatapictrl_config(discmech_interface_t* iface, const discmech_config_t* config);
    int rawatapictrl_driveinfo(discmech_interface_t* iface, discmech_drive_info_t* info);

    int camctrl_init(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config);
    int camctrl_shutdown(discmech_interface_t* iface);
    int camctrl_eject(discmech_interface_t* iface);
    int camctrl_retract(discmech_interface_t* iface);
    int camctrl_stop(discmech_interface_t* iface);
    int camctrl_start(discmech_interface_t* iface);
    int camctrl_driveinfo(discmech_interface_t* iface, discmech_drive_info_t* info);

    /* ---- command layer: 0 when the command reached the drive (*sense then
     * tells its answer, 0 = none), a positive errno or 260 when it did not,
     * -1101 for null pointers ---- */
    int AtapiCtrlCmd(AtapiCtrl* ctrl, int* fd, uint32_t flags, const uint8_t* cdb, size_t cdb_len, void* data,
                     size_t data_len, size_t* transferred, uint8_t* sense /* 32 bytes or NULL */);
    uint32_t AtapiCtrlGetSenseErrorCode(const uint8_t* sense /* 16 bytes */);
    int AtapiCtrlOpTestUnitReady(AtapiCtrl* ctrl, int* fd, uint32_t* sense, uint8_t* sense_data /* 32 or NULL */);
    int AtapiCtrlOpRequestSense(AtapiCtrl* ctrl, int* fd, uint8_t* data /* 32 */, uint32_t* sense);
    int AtapiCtrlOpRequestSenseSpec(AtapiCtrl* ctrl, int* fd, uint8_t* data, uint8_t length, uint32_t* sense);
    int AtapiCtrlOpInquiry(AtapiCtrl* ctrl, int* fd, discmech_drive_info_t* info, uint32_t* sense);
    /* The drive info of 96 INQUIRY bytes (the model-specific layouts too). */
    void AtapiCtrlInquiryToDriveInfo(const uint8_t* inquiry, discmech_drive_info_t* info);
    int AtapiCtrlOpStart(AtapiCtrl* ctrl, int* fd, uint32_t* sense);
    int AtapiCtrlOpStop(AtapiCtrl* ctrl, int* fd, uint32_t* sense);
    int AtapiCtrlOpEject(AtapiCtrl* ctrl, int* fd, uint32_t* sense);
    int AtapiCtrlOpRetract(AtapiCtrl* ctrl, int* fd, uint32_t* sense);
    int AtapiCtrlOpReadCapacity(AtapiCtrl* ctrl, int* fd, uint32_t* last_lba, uint32_t* sense);
    int AtapiCtrlOpRead10(AtapiCtrl* ctrl, int* fd, uint32_t* sense);
    int AtapiCtrlOpMediaStatus(AtapiCtrl* ctrl, int* fd, uint8_t* present, uint8_t* tray_open, uint32_t* sense);
    int AtapiCtrlOpMechStatus(AtapiCtrl* ctrl, int* fd, uint8_t* data /* 48 */, uint32_t* sense);

    typedef struct atapi_dvd_physical
    {
        uint8_t part_version;
        uint8_t book_type;
        uint8_t layer_type;
        uint8_t track_path;
        uint8_t layers_minus_one;
        uint32_t start_sector;
        uint32_t end_sector;
        uint32_t layer0_end_sector;
    } atapi_dvd_physical_t;
    int AtapiCtrlOpReadDvdStructPhysicalInfo(AtapiCtrl* ctrl, int* fd, uint8_t layer, atapi_dvd_physical_t* info,
                                             uint32_t* sense);
    int AtapiCtrlOpReadDvdStructBCA(AtapiCtrl* ctrl, int* fd, uint8_t layer, uint8_t* bca /* 188 */, uint32_t* sense);
    int AtapiCtrlOpReadBDDataFormatPAC(AtapiCtrl* ctrl, int* fd, uint8_t layer, uint8_t* data /* 8 or NULL */,
                                       uint32_t* sense);
    int AtapiCtrlOpSetCdSpeed(AtapiCtrl* ctrl, int* fd, uint32_t speed_factor, uint32_t* sense);
    int AtapiCtrlOpSetCdDvdSpeed(AtapiCtrl* ctrl, int* fd, uint8_t rotation, uint32_t speed_kbs, uint32_t* sense);
    int AtapiCtrlOpSendCmdOneByteData(AtapiCtrl* ctrl, int* fd, uint8_t opcode, uint8_t position, uint8_t value,
                                      uint32_t* sense);
    int AtapiCtrlOpSendPreparedCmd(AtapiCtrl* ctrl, int* fd, const uint8_t* cdb /* 12 */, uint32_t* sense);
    int AtapiCtrlOpSendPreparedCmdDataOut(AtapiCtrl* ctrl, int* fd, const uint8_t* cdb /* 12 */, void* data,
                                          size_t length, uint32_t* sense);
    int AtapiCtrlDeviceOpen(AtapiCtrl* ctrl, int* fd);
    int AtapiCtrlDeviceClose(AtapiCtrl* ctrl, int* fd);
    int AtapiCtrlDevctl(AtapiCtrl* ctrl, int* fd, int dcmd, void* data, size_t size);

    /* The devices of the CAM back end and their path (unit 0). */
    int atapi_device_open(const char* path, int* fd);
    int atapi_device_close(int* fd);

#ifdef __cplusplus
}
#endif

#endif
