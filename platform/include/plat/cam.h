/* The CAM devctls of block and optical devices and the pass-through record,
 * shared by the programs that send them and the models that answer them.
 * Codes and offsets are wire constants. */
#ifndef PLAT_CAM_H
#define PLAT_CAM_H

#include <stdint.h>

/* ---- devctl codes ---- */
/* Pass-through: one in/out message of the record, the sense area and the
 * data area; the record's offsets count from the message start. */
#define PLAT_DCMD_CAM_PASS_THRU ((int)0xC0340C07u)
#define PLAT_DCMD_CAM_DEVINFO ((int)0x40600C00u)           /* 96 bytes out */
#define PLAT_DCMD_CAM_DEV_SERIAL_NUMBER ((int)0x41000C0Bu) /* 256 bytes out */
/* Medium commands without data. */
#define PLAT_DCMD_CAM_EJECT_MEDIA 0x0C01
#define PLAT_DCMD_CAM_LOAD_MEDIA 0x0C02
#define PLAT_DCMD_CAM_STOP_UNIT 0x0C38
#define PLAT_DCMD_CAM_START_UNIT 0x0C39
/* The block driver's own devctl, no CAM code: the drive's access (its power
 * state). 8 bytes in and out: u32 op (1 get, 2 set), u32 value (1 or 128);
 * the answer carries the value. */
#define PLAT_DCMD_DRIVE_ACCESS ((int)0xC00813D1u)
#define PLAT_DRIVE_ACCESS_GET 1u
#define PLAT_DRIVE_ACCESS_SET 2u
/* The hard-disk driver's selectors of the same devctl {u32 selector, u32
 * value}: the power mode (1 active, 2 idle, 3 standby, 5 sleep) and the
 * advanced power management level. */
#define PLAT_EIDE_SET_APM_LEVEL 0u
#define PLAT_EIDE_SET_POWER_MODE 2u
#define PLAT_EIDE_DEVCTL_SIZE 8

/* ---- the pass-through record: 52 bytes, little-endian ---- */
#define PLAT_CAM_PT_SIZE 52
#define PLAT_CAM_PT_OFF_FLAGS 0       /* u32 */
#define PLAT_CAM_PT_OFF_CAM_STATUS 7  /* u8, returned */
#define PLAT_CAM_PT_OFF_SCSI_STATUS 8 /* u8, returned */
#define PLAT_CAM_PT_OFF_TIMEOUT 16    /* u32, seconds */
#define PLAT_CAM_PT_OFF_SENSE_LEN 20  /* u8 */
#define PLAT_CAM_PT_OFF_CDB_LEN 21    /* u8 */
#define PLAT_CAM_PT_OFF_SENSE_PTR 24  /* u32, offset of the sense area */
#define PLAT_CAM_PT_OFF_DATA_PTR 28   /* u32, offset of the data area */
#define PLAT_CAM_PT_OFF_DATA_LEN 32   /* u32 */
#define PLAT_CAM_PT_OFF_CDB 36        /* 16 bytes */
#define PLAT_CAM_PT_CDB_MAX 16

/* flags */
#define PLAT_CAM_DIR_IN 0x00000040u
#define PLAT_CAM_DIR_OUT 0x00000080u
#define PLAT_CAM_DIR_NONE 0x000000C0u
#define PLAT_CAM_DIR_MASK 0x000000C0u
#define PLAT_CAM_DATA_PHYS 0x00200000u

/* CAM status: the low six bits, bit 7 when the sense area is valid. */
#define PLAT_CAM_REQ_CMP 0x01
#define PLAT_CAM_REQ_ABORTED 0x02
#define PLAT_CAM_REQ_CMP_ERR 0x04
#define PLAT_CAM_SEL_TIMEOUT 0x0A
#define PLAT_CAM_CMD_TIMEOUT 0x0B
#define PLAT_CAM_SCSI_BUS_RESET 0x0E
#define PLAT_CAM_STATUS_MASK 0x3F
#define PLAT_CAM_AUTOSNS_VALID 0x80

/* The record as it lies in the message (every field at its offset above). */
typedef struct plat_cam_pass_thru
{
    uint32_t flags;
    uint8_t reserved4[3];
    uint8_t cam_status;
    uint8_t scsi_status;
    uint8_t reserved9[7];
    uint32_t timeout;
    uint8_t sense_len;
    uint8_t cdb_len;
    uint8_t reserved22[2];
    uint32_t sense_ptr;
    uint32_t data_ptr;
    uint32_t data_len;
    uint8_t cdb[PLAT_CAM_PT_CDB_MAX];
} plat_cam_pass_thru_t;

#ifdef __cplusplus
static_assert(sizeof(plat_cam_pass_thru_t) == PLAT_CAM_PT_SIZE, "pass-through record size");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, cam_status) == PLAT_CAM_PT_OFF_CAM_STATUS, "cam status");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, scsi_status) == PLAT_CAM_PT_OFF_SCSI_STATUS, "scsi status");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, timeout) == PLAT_CAM_PT_OFF_TIMEOUT, "time-out");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, sense_len) == PLAT_CAM_PT_OFF_SENSE_LEN, "sense length");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, cdb_len) == PLAT_CAM_PT_OFF_CDB_LEN, "command length");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, sense_ptr) == PLAT_CAM_PT_OFF_SENSE_PTR, "sense offset");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, data_ptr) == PLAT_CAM_PT_OFF_DATA_PTR, "data offset");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, data_len) == PLAT_CAM_PT_OFF_DATA_LEN, "data length");
static_assert(__builtin_offsetof(plat_cam_pass_thru_t, cdb) == PLAT_CAM_PT_OFF_CDB, "command block");
#else
_Static_assert(sizeof(plat_cam_pass_thru_t) == PLAT_CAM_PT_SIZE, "pass-through record size");
#endif

/* A u32 of a CAM record, little-endian. */
static inline void plat_cam_put_le32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Writes the record of one command into the first PLAT_CAM_PT_SIZE bytes of
 * msg: the sense area (sense_len bytes, none for 0) follows the record, the
 * data area (data_len bytes, none for 0) follows the sense area. The command
 * length field is cdb_len (at most PLAT_CAM_PT_CDB_MAX, that many bytes are
 * copied); the status and reserved bytes are cleared. */
static inline void plat_cam_pass_thru_encode(uint8_t* msg, uint32_t flags, uint32_t timeout_s, uint8_t sense_len,
                                             uint32_t data_len, const uint8_t* cdb, uint8_t cdb_len)
{
    uint8_t i;
    if (cdb_len > PLAT_CAM_PT_CDB_MAX)
        cdb_len = PLAT_CAM_PT_CDB_MAX;
    for (i = 0; i < PLAT_CAM_PT_SIZE; ++i)
        msg[i] = 0;
    plat_cam_put_le32(msg + PLAT_CAM_PT_OFF_FLAGS, flags);
    plat_cam_put_le32(msg + PLAT_CAM_PT_OFF_TIMEOUT, timeout_s);
    msg[PLAT_CAM_PT_OFF_SENSE_LEN] = sense_len;
    msg[PLAT_CAM_PT_OFF_CDB_LEN] = cdb_len;
    plat_cam_put_le32(msg + PLAT_CAM_PT_OFF_SENSE_PTR, sense_len ? PLAT_CAM_PT_SIZE : 0u);
    plat_cam_put_le32(msg + PLAT_CAM_PT_OFF_DATA_PTR, data_len ? (uint32_t)PLAT_CAM_PT_SIZE + sense_len : 0u);
    plat_cam_put_le32(msg + PLAT_CAM_PT_OFF_DATA_LEN, data_len);
    for (i = 0; i < cdb_len; ++i)
        msg[PLAT_CAM_PT_OFF_CDB + i] = cdb[i];
}

#endif
