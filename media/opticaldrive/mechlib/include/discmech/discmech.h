/* libdiscmech: the optical disc mechanism library. A flat C API: one handle
 * per drive, back ends in the exported table `interfaces`, callbacks for
 * every change found while polling. Every function returns an int: 0,
 * a negative DISCMECH_ERR_* code, a positive errno or DISCMECH_ERR_TIMEOUT.
 * The records that cross the library keep fixed sizes and offsets. */
#ifndef DISCMECH_DISCMECH_H
#define DISCMECH_DISCMECH_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
/* C linkage keeps the function names unmangled, so C and C++ callers link to the same symbols. */
extern "C"
{
#endif

    /* ---- enumerations ---- */
    enum
    {
        /* These enumerations have no tag, because records and callbacks carry the values as plain
           32-bit integers. The numbers are therefore part of the interface: append new values
           instead of renumbering old ones. */
        DISCMECH_MECHANICAL_STATUS_UNKNOWN = 0,
        DISCMECH_MECHANICAL_STATUS_INITIALISING = 1,
        DISCMECH_MECHANICAL_STATUS_LOADING = 2,
        DISCMECH_MECHANICAL_STATUS_EJECTING = 3,
        DISCMECH_MECHANICAL_STATUS_CHANGINGSLOT = 4,
        DISCMECH_MECHANICAL_STATUS_CLOSINGDOOR = 5,
        DISCMECH_MECHANICAL_STATUS_STEADY = 6
    };
    enum
    {
        DISCMECH_DISC_STATUS_UNKNOWN = 0,
        DISCMECH_DISC_STATUS_INITIALISING = 1,
        DISCMECH_DISC_STATUS_NO_DISC = 2,
        DISCMECH_DISC_STATUS_INSERTED = 3,
        DISCMECH_DISC_STATUS_LOADED = 4,
        DISCMECH_DISC_STATUS_EJECTED = 5,
        DISCMECH_DISC_STATUS_LOAD_EJECT_FAILURE = 6
    };
    enum
    {
        DISCMECH_DOOR_STATUS_UNKNOWN = 0,
        DISCMECH_DOOR_STATUS_OPEN = 1,
        DISCMECH_DOOR_STATUS_CLOSED = 2
    };
    enum
    {
        /* One of these values stands in each element of slot_status. */
        DISCMECH_SLOT_STATUS_UNKNOWN = 0,
        DISCMECH_SLOT_STATUS_DISCIN = 1,
        DISCMECH_SLOT_STATUS_EMPTY = 2,
        DISCMECH_SLOT_STATUS_UNAVAILABLE = 3
    };
    enum
    {
        DISCMECH_MEDIUM_UNKNOWN = 0,
        DISCMECH_MEDIUM_DVD = 1,
        DISCMECH_MEDIUM_CD = 2,
        DISCMECH_MEDIUM_BD = 3,
        DISCMECH_MEDIUM_INVALID = 4
    };
    enum
    {
        DISCMECH_DRIVE_UNKNOWN = 0,
        DISCMECH_DRIVE_SINGLESLOT = 1,
        DISCMECH_DRIVE_CHANGER = 2,
        DISCMECH_DRIVE_CARTRIDGE = 3
    };
    enum
    {
        DISCMECH_CLASS_UNKNOWN = 0,
        DISCMECH_CLASS_CD_ROM = 1,
        DISCMECH_CLASS_DVD_ROM = 2,
        DISCMECH_CLASS_BD_ROM = 3
    };
    enum
    {
        DISCMECH_ERROR_NONE = 0,
        DISCMECH_ERROR_MECHANICAL = 1,
        DISCMECH_ERROR_NON_CLAMPED = 2,
        DISCMECH_ERROR_SW_RESET = 3,
        DISCMECH_ERROR_TEMPERATURE = 4,
        DISCMECH_ERROR_DOUBLEDISCINSERTION = 5,
        DISCMECH_ERROR_SPINDLE = 6
    };
    enum
    {
        DISCMECH_TEMPERATURE_UNKNOWN = 0,
        DISCMECH_TEMPERATURE_OK = 1,
        DISCMECH_TEMPERATURE_ERROR = 2,
        DISCMECH_TEMPERATURE_LOW = 3,
        DISCMECH_TEMPERATURE_HIGH = 4
    };
    enum
    {
        DISCMECH_ACCESS_DISABLE = 0,
        DISCMECH_ACCESS_ENABLE = 1
    };
    enum
    {
        DISCMECH_SPEEDMODE_STANDARD = 0,
        DISCMECH_SPEEDMODE_HIGH = 1
    };
    enum
    {
        /* The numbers run in the same order as the function pointers in discmech_callbacks_t, from
           mechanical_status (1) to error_code (8). Keep the two lists in step. */
        DISCMECH_CB_STATUS_MECHANICAL = 1,
        DISCMECH_CB_STATUS_DOOR = 2,
        DISCMECH_CB_STATUS_DISC = 3,
        DISCMECH_CB_INFO_SLOT = 4,
        DISCMECH_CB_INFO_DISC = 5,
        DISCMECH_CB_INFO_DRIVE = 6,
        DISCMECH_CB_INFO_TEMPERATURE = 7,
        DISCMECH_CB_ERROR_CODE = 8
    };

/* ---- result codes ---- */
#define DISCMECH_OK 0
/* Test results against 0, not for being negative: errno values and DISCMECH_ERR_TIMEOUT are
   positive and would slip past a "less than zero" check. */
#define DISCMECH_ERR_INVALID_ARG (-1101)
#define DISCMECH_ERR_OUT_OF_RANGE (-1102)
#define DISCMECH_ERR_NOT_AVAILABLE (-1103)
#define DISCMECH_ERR_SKIP_INTERFACE (-1105)
#define DISCMECH_ERR_NO_MEMORY (-1106)
#define DISCMECH_ERR_NOT_SUPPORTED (-1001)
/* The command functions of the ATAPI layer do not return this. They return the transport result
   and hand the sense code back through a separate pointer. */
#define DISCMECH_ERR_SENSE (-1200)
/* AtapiCtrlCmd returns this when the CAM status ends as a selection timeout, a command timeout or
   a request that is still aborted after its resend. */
#define DISCMECH_ERR_TIMEOUT 260

/* ---- configuration ---- */
#define DISCMECH_CFG_RESERVED 0x01u
/* Bits of discmech_config_t.valid_mask. The fields cam_device and retry_count have no bit of their
   own here. */
#define DISCMECH_CFG_OPMODE 0x02u
#define DISCMECH_CFG_POLL_THREAD 0x10u
#define DISCMECH_CFG_POLL_PERIOD 0x20u
#define DISCMECH_CFG_DEBUG 0x40u

/* Masks over debug_flags. The three cover separate bits, so one word can switch API, interface and
   command tracing independently. */
#define DISCMECH_DEBUG_API 0xF0000000u
#define DISCMECH_DEBUG_INTERFACE 0x02000000u
#define DISCMECH_DEBUG_COMMANDS 0x0000FF00u

/* These values match the ids in the table `interfaces`. A further back end also needs a larger
   DISCMECH_INTERFACES, which sizes both that table and the iface array in the handle. */
#define DISCMECH_OPMODE_RAWATAPI 0
#define DISCMECH_OPMODE_CAM 1
#define DISCMECH_OPMODE_NONE 2
#define DISCMECH_INTERFACES 3
#define DISCMECH_MAX_RETRIES 10
/* Sizes slot_status and so the slot record: 4 + 10 * 4 = 44 bytes. Changing it breaks the size
   assertion below. */
#define DISCMECH_MAX_SLOTS 10

    /* The zero members spell out the padding the compiler would insert anyway: cam_device takes
       byte 0, three filler bytes follow, and valid_mask starts at 4. This keeps the 32-byte layout
       visible and free of unnamed gaps. */
    typedef struct discmech_config
    {
        uint8_t cam_device; /* stored and returned only */
        uint8_t zero1[3];
        uint32_t valid_mask; /* DISCMECH_CFG_*: which fields below are taken */
        uint32_t reserved;   /* stored and returned only */
        uint32_t opmode;     /* the active back end */
        uint8_t poll_thread; /* non-zero: the library polls every 500 ms */
        uint8_t zero17[3];
        uint32_t poll_period_ms; /* stored and returned only */
        uint32_t debug_flags;
        uint8_t retry_count; /* automatic load/eject retries, at most 10 */
        uint8_t zero29[3];
    } discmech_config_t;

    /* ---- records ---- */
    typedef struct discmech_slot_info
    {
        /* The record always has room for ten slots, whatever this count says. Use it as the bound
           when reading slot_status, and keep it at or below DISCMECH_MAX_SLOTS. */
        uint8_t num_slots;
        uint8_t current_slot; /* from 1 */
        uint8_t zero[2];
        uint32_t slot_status[DISCMECH_MAX_SLOTS];
    } discmech_slot_info_t;

    typedef struct discmech_disc_info
    {
        uint32_t medium;
        uint8_t zero4[2];
        /* 188 bytes is also what AtapiCtrlOpReadDvdStructBCA writes: its 192-byte answer less the
           4-byte header. The two sizes have to change together. */
        uint8_t bca[188]; /* a DVD's burst cutting area, zero otherwise */
        uint8_t zero194[2];
    } discmech_disc_info_t;

    /* AtapiCtrlInquiryToDriveInfo clears the whole record and then fills the texts. It leaves
       num_slots, drive_type and drive_class at 0, so those have to be set after that call, not
       before it. */
    typedef struct discmech_drive_info
    {
        uint8_t num_slots;
        uint8_t zero1[3];
        uint32_t drive_type;
        uint32_t drive_class;
        /* Each INQUIRY text gets one byte more than the drive sends (8 + 1 here, 16 + 1 for the
           product, 4 + 1 for the revision). The spare byte stays zero and ends the string, which
           the searches with strstr depend on. */
        char vendor_id[9];
        char product_id[17];
        char product_revision[5];
        char vendor_specific[21];
        /* Only the first 38 bytes are filled from INQUIRY data, so the rest of the field stays
           zero. */
        char additional_vendor_data[128];
        char model_data[21];
        char version_digits[9];
        uint8_t zero222[2];
    } discmech_drive_info_t;

    typedef struct discmech_temperature_info
    {
        int32_t status;
        int32_t current; /* INT32_MIN: not measured */
        int32_t highest;
        int32_t lowest;
    } discmech_temperature_info_t;

    /* Groups of four bytes: byte 0 unused, 1-3 a 24-bit big-endian time; the
     * sum is 32-bit big-endian. */
    typedef struct discmech_laserontime_info
    {
        /* Byte arrays keep the layout independent of the host's byte order, so a reader has to
           assemble the numbers. For example, the bytes 00 01 02 03 in this group mean 0x010203, or
           66051. */
        uint8_t dvd[4];
        uint8_t cd[4];
        uint8_t bd_high[4];
        uint8_t bd_low[4];
        uint8_t sum[4];
    } discmech_laserontime_info_t;

    typedef struct discmech_version_info
    {
        uint16_t major;
        uint16_t minor;
        char build_date[32];
        char build_time[32];
    } discmech_version_info_t;

    /* Declared ahead of their definitions because the callbacks and the operation table below take
       pointers to both types. */
    struct discmech_handle;
    struct discmech_interface;
    typedef struct discmech_handle discmech_handle_t;
    typedef struct discmech_interface discmech_interface_t;

    /* ---- callbacks ---- */
    typedef int (*discmech_status_cb_t)(discmech_handle_t* handle, uint32_t value);
    typedef struct discmech_callbacks
    {
        /* Tells how many callback pointers follow. It has to grow when a callback is added. */
        uint32_t count; /* 8 */
        discmech_status_cb_t mechanical_status;
        discmech_status_cb_t door_status;
        discmech_status_cb_t disc_status;
        /* Records are passed by const pointer, unlike the plain status values, which travel in the
           uint32_t argument itself. */
        int (*slot_info)(discmech_handle_t* handle, const discmech_slot_info_t* info);
        int (*disc_info)(discmech_handle_t* handle, const discmech_disc_info_t* info);
        int (*drive_info)(discmech_handle_t* handle, const discmech_drive_info_t* info);
        int (*temperature_info)(discmech_handle_t* handle, const discmech_temperature_info_t* info);
        discmech_status_cb_t error_code;
    } discmech_callbacks_t;

    /* The last value reported through each callback (-1 before the first). */
    typedef struct discmech_reported_state
    {
        /* Signed, so that -1 can mean "nothing reported yet". No enumeration value is -1, so even
           a first status of 0 (unknown) differs from it. Note the order here: disc comes before
           door, while the callbacks have door before disc. */
        int32_t mechanical_status;
        int32_t disc_status;
        int32_t door_status;
        int32_t error_code;
        discmech_slot_info_t slot;
        discmech_disc_info_t disc;
        discmech_drive_info_t drive;
        discmech_temperature_info_t temperature;
    } discmech_reported_state_t;

    /* ---- back-end interfaces: an empty slot is an unsupported operation ---- */
    typedef struct discmech_ops
    {
        /* Takes the handle because the interface is only being set up at this point. The other
           operations receive just the interface and can reach the handle through its handle
           member. */
        int (*init)(discmech_handle_t* handle, discmech_interface_t* iface, const discmech_config_t* config);
        int (*shutdown)(discmech_interface_t* iface);
        int (*config)(discmech_interface_t* iface, const discmech_config_t* config);
        int (*driveaccess_set)(discmech_interface_t* iface, int access);
        int (*driveaccess_get)(discmech_interface_t* iface, int* access);
        /* Both speed operations name the medium, so a back end can treat the speed mode separately
           for each kind of disc. Setting reads the mode through the pointer, and getting writes
           it. */
        int (*drivespeed_set)(discmech_interface_t* iface, uint32_t medium, const uint32_t* mode);
        int (*drivespeed_get)(discmech_interface_t* iface, uint32_t medium, uint32_t* mode);
        int (*eject)(discmech_interface_t* iface);
        int (*stop)(discmech_interface_t* iface);
        int (*start)(discmech_interface_t* iface);
        int (*retract)(discmech_interface_t* iface);
        int (*driveinfo)(discmech_interface_t* iface, discmech_drive_info_t* info);
        int (*load)(discmech_interface_t* iface);
        int (*select_slot)(discmech_interface_t* iface, uint8_t slot);
        int (*eject_slot)(discmech_interface_t* iface, uint8_t slot);
        int (*close_door)(discmech_interface_t* iface);
        int (*init_mechanism)(discmech_interface_t* iface);
        /* Receives the last reported values through a writable pointer, so a back end can compare
           fresh readings with them and record what it has passed on. */
        int (*poll)(discmech_interface_t* iface, discmech_reported_state_t* reported);
        int (*laserontime)(discmech_interface_t* iface, discmech_laserontime_info_t* info);
    } discmech_ops_t;

    /* One back end's state. It is embedded by value in the handle, so a pointer to it stays valid
       as long as the handle does and must not be used after discmech_shutdown. */
    struct discmech_interface
    {
        const char* name; /* "rawatapi_interface", "cam_interface" */
        uint32_t word0;   /* 0 */
        uint32_t word1;   /* 1 */
        discmech_handle_t* handle;
        void* data; /* the back end's own */
        uint32_t unit;
        uint32_t debug_level;
        int32_t drive_access; /* the last one set or read */
        discmech_ops_t ops;
    };

    /* Has the same signature as the init member of discmech_ops_t. */
    typedef int (*discmech_iface_init_t)(discmech_handle_t* handle, discmech_interface_t* iface,
                                         const discmech_config_t* config);
    typedef struct discmech_iface_entry
    {
        int id;
        discmech_iface_init_t init;
    } discmech_iface_entry_t;

    /* {0, raw ATAPI}, {1, CAM}, {2, none}. */
    extern const discmech_iface_entry_t interfaces[DISCMECH_INTERFACES];

    /* Owned by the library from discmech_init to discmech_shutdown. */
    struct discmech_handle
    {
        /* The members up to debug_flags keep the configuration fields of the same names. The
           structure is defined in this public header, so inserting or moving a member changes the
           layout for everything compiled against it. */
        uint8_t cam_device;
        uint32_t reserved;
        uint32_t opmode;
        uint8_t poll_thread;
        uint32_t poll_period_ms;
        uint32_t debug_flags;
        pthread_t poll_tid;
        int poll_chid;
        int poll_timer;
        struct itimerspec poll_time;
        /* Holds the baseline for change detection. It belongs to the handle, not to a back end, so
           there is one set of reported values per drive. */
        discmech_reported_state_t reported;
        discmech_callbacks_t callbacks;
        discmech_version_info_t version;
        uint32_t api_trace;
        /* Room for all back ends at once; opmode names the active one. */
        discmech_interface_t iface[DISCMECH_INTERFACES];
        /* the poll thread's running state: whether one runs, its connection */
        int poll_running;
        int poll_coid;
    };

    /* ---- the API ---- */
    int discmech_init(discmech_handle_t** handle, const discmech_config_t* config,
                      const discmech_callbacks_t* callbacks);
    /* mode 0 set, 1 get, 2 set then get; others do nothing. */
    int discmech_config(discmech_handle_t* handle, int mode, discmech_config_t* config);
    /* Shuts every back end down, stops the poll thread and frees the handle. */
    int discmech_shutdown(discmech_handle_t* handle);
    int discmech_get_version_info(discmech_handle_t* handle, discmech_version_info_t* info);
    int discmech_get_drive_info(discmech_handle_t* handle, discmech_drive_info_t* info);
    /* When poll_thread is zero the library does no polling of its own, and changes are found only
       when the caller polls through this function. */
    int discmech_poll_drive(discmech_handle_t* handle);
    int discmech_driveaccess_get(discmech_handle_t* handle, int* access);
    int discmech_driveaccess_set(discmech_handle_t* handle, int access);
    int discmech_drivespeed_get(discmech_handle_t* handle, uint32_t medium, uint32_t* mode);
    int discmech_drivespeed_set(discmech_handle_t* handle, uint32_t medium, const uint32_t* mode);
    /* This function and those down to discmech_get_laserontime_info each have a counterpart in
       discmech_ops_t. A back end that leaves the entry empty does not support the operation, so
       callers have to expect a non-zero result. */
    int discmech_eject(discmech_handle_t* handle);
    int discmech_stop(discmech_handle_t* handle);
    int discmech_start(discmech_handle_t* handle);
    int discmech_retract(discmech_handle_t* handle);
    int discmech_load(discmech_handle_t* handle);
    int discmech_close_door(discmech_handle_t* handle);
    int discmech_init_mechanism(discmech_handle_t* handle);
    int discmech_select_slot(discmech_handle_t* handle, uint8_t slot);
    int discmech_eject_slot(discmech_handle_t* handle, uint8_t slot);
    int discmech_get_laserontime_info(discmech_handle_t* handle, discmech_laserontime_info_t* info);
    /* One event (DISCMECH_CB_*): value is the status, or a record's address. */
    int discmech_cb_notify(discmech_interface_t* iface, uint32_t event, uintptr_t value);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* C++ and C11 spell the compile-time assertion differently; the macro lets the same checks run in
   both languages. It is undefined again at the end so that it does not leak into including files. */
#define DISCMECH_ASSERT(c, m) static_assert(c, m)
#else
#define DISCMECH_ASSERT(c, m) _Static_assert(c, m)
#endif
/* A changed member or an unexpected alignment stops the build here instead of shifting fields
   between separately compiled users of these records. */
DISCMECH_ASSERT(sizeof(discmech_config_t) == 32, "configuration");
DISCMECH_ASSERT(offsetof(discmech_config_t, valid_mask) == 4, "valid mask");
DISCMECH_ASSERT(offsetof(discmech_config_t, reserved) == 8, "reserved word");
DISCMECH_ASSERT(offsetof(discmech_config_t, opmode) == 12, "opmode");
DISCMECH_ASSERT(offsetof(discmech_config_t, poll_thread) == 16, "poll thread");
DISCMECH_ASSERT(offsetof(discmech_config_t, poll_period_ms) == 20, "poll period");
DISCMECH_ASSERT(offsetof(discmech_config_t, debug_flags) == 24, "debug flags");
DISCMECH_ASSERT(offsetof(discmech_config_t, retry_count) == 28, "retry count");
DISCMECH_ASSERT(sizeof(discmech_slot_info_t) == 44, "slot info");
DISCMECH_ASSERT(offsetof(discmech_slot_info_t, slot_status) == 4, "slot states");
DISCMECH_ASSERT(sizeof(discmech_disc_info_t) == 196, "disc info");
/* The offset is even but not a multiple of four: 4 bytes of medium plus 2 filler bytes. The two
   bytes behind the area round the record up to 196. */
DISCMECH_ASSERT(offsetof(discmech_disc_info_t, bca) == 6, "bca");
DISCMECH_ASSERT(sizeof(discmech_drive_info_t) == 224, "drive info");
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, drive_type) == 4, "drive type");
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, drive_class) == 8, "drive class");
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, vendor_id) == 12, "vendor id");
/* The texts lie back to back without padding: 12 + 9 = 21, 21 + 17 = 38, 38 + 5 = 43 and 43 + 21 =
   64. */
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, product_id) == 21, "product id");
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, product_revision) == 38, "revision");
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, vendor_specific) == 43, "vendor specific");
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, additional_vendor_data) == 64, "additional data");
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, model_data) == 192, "model data");
DISCMECH_ASSERT(offsetof(discmech_drive_info_t, version_digits) == 213, "version digits");
DISCMECH_ASSERT(sizeof(discmech_temperature_info_t) == 16, "temperature");
DISCMECH_ASSERT(sizeof(discmech_laserontime_info_t) == 20, "laser-on time");
DISCMECH_ASSERT(sizeof(discmech_version_info_t) == 68, "version");
DISCMECH_ASSERT(offsetof(discmech_version_info_t, build_date) == 4, "build date");
DISCMECH_ASSERT(offsetof(discmech_version_info_t, build_time) == 36, "build time");
#undef DISCMECH_ASSERT

#endif
