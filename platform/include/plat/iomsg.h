/* Byte forms of the resource-manager messages between a client's fd calls
 * and a resource manager. Every field has a fixed size and offset; sizes are
 * noted per struct. Open flags and modes are Linux values. */
#ifndef PLAT_IOMSG_H
#define PLAT_IOMSG_H
#include <stdint.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <plat/neutrino.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Message types. Types below PLAT_IO_BASE and above PLAT_IO_MAX are free for
 * plat_message_attach. */
#define PLAT_IO_BASE 0x100
#define PLAT_IO_CONNECT 0x100
#define PLAT_IO_READ 0x101
#define PLAT_IO_WRITE 0x102
#define PLAT_IO_CLOSE 0x103
#define PLAT_IO_STAT 0x104
#define PLAT_IO_NOTIFY 0x105
#define PLAT_IO_DEVCTL 0x106
#define PLAT_IO_LSEEK 0x107
#define PLAT_IO_DUP 0x108
#define PLAT_IO_MAX 0x1ff

/* Subtypes of PLAT_IO_CONNECT. */
#define PLAT_IO_CONNECT_OPEN 1

/* Extended types of read and write (xtype). */
#define PLAT_IO_XTYPE_NONE 0
#define PLAT_IO_XTYPE_MASK 0xff

/* Longest path an open message carries (without the terminating zero). */
#define PLAT_PATH_MAX 1023

    /* Open: 40 bytes, then path_len bytes of path (zero terminated) relative to
     * the attached prefix ("" for the prefix itself). */
    struct plat_io_connect
    {
        uint16_t type;      /* 0: PLAT_IO_CONNECT */
        uint16_t subtype;   /* 2: PLAT_IO_CONNECT_OPEN */
        uint32_t file_type; /* 4 */
        uint16_t reply_max; /* 8 */
        uint16_t entry_max; /* 10 */
        uint32_t key;       /* 12: the attach record's key, checked by the server */
        uint32_t handle;    /* 16: attach id named in the record */
        uint32_t ioflag;    /* 20: open flags */
        uint32_t mode;      /* 24: creation mode */
        uint16_t sflag;     /* 28 */
        uint16_t access;    /* 30 */
        uint16_t zero;      /* 32 */
        uint16_t path_len;  /* 34: bytes of path including the zero */
        uint8_t eflag;      /* 36 */
        uint8_t extra_type; /* 37 */
        uint16_t extra_len; /* 38 */
        char path[1];       /* 40 */
    };
#define PLAT_IO_CONNECT_HDR 40

    typedef union
    {
        struct plat_io_connect connect;
    } plat_io_open_t;

    /* Read: 16 bytes. Reply: the data, status = byte count. */
    typedef struct
    {
        uint16_t type; /* PLAT_IO_READ */
        uint16_t combine_len;
        int32_t nbytes;
        uint32_t xtype;
        uint32_t zero;
    } plat_io_read_t;

    /* Write: 16 bytes, then nbytes of data. Reply: status = bytes taken. */
    typedef struct
    {
        uint16_t type; /* PLAT_IO_WRITE */
        uint16_t combine_len;
        int32_t nbytes;
        uint32_t xtype;
        uint32_t zero;
    } plat_io_write_t;
#define PLAT_IO_WRITE_HDR 16

    /* Close: 8 bytes. */
    typedef struct
    {
        uint16_t type; /* PLAT_IO_CLOSE */
        uint16_t combine_len;
        uint32_t zero;
    } plat_io_close_t;

    /* Stat: 8 bytes. Reply: struct stat of this machine. */
    typedef struct
    {
        uint16_t type; /* PLAT_IO_STAT */
        uint16_t combine_len;
        uint32_t zero;
    } plat_io_stat_t;

    /* Lseek: 16 bytes. Reply: the new 64-bit offset. */
    typedef struct
    {
        uint16_t type; /* PLAT_IO_LSEEK */
        uint16_t combine_len;
        int16_t whence;
        uint16_t zero;
        int64_t offset;
    } plat_io_lseek_t;

    /* Devctl: 16 bytes, then nbytes of data when dcmd has PLAT_DEVDIR_TO.
     * Reply: plat_io_devctl_reply_t, then the data when PLAT_DEVDIR_FROM. */
    typedef struct
    {
        uint16_t type; /* PLAT_IO_DEVCTL */
        uint16_t combine_len;
        int32_t dcmd;
        uint32_t nbytes;
        int32_t zero;
    } plat_io_devctl_t;

    typedef struct
    {
        uint32_t zero;
        int32_t ret_val; /* the dev_info that the client gets */
        uint32_t nbytes; /* data bytes that follow */
        int32_t zero2;
    } plat_io_devctl_reply_t;
#define PLAT_IO_DEVCTL_HDR 16

/* Notify conditions and actions (flags and action of plat_ionotify). */
#define PLAT_NOTIFY_COND_INPUT 0x10000000
#define PLAT_NOTIFY_COND_OBAND 0x20000000
#define PLAT_NOTIFY_COND_OUTPUT 0x40000000
#define PLAT_NOTIFY_COND_MASK 0x70000000
#define PLAT_NOTIFY_ACTION_POLL 0
#define PLAT_NOTIFY_ACTION_POLLARM 1
#define PLAT_NOTIFY_ACTION_TRANARM 2
#define PLAT_NOTIFY_ACTION_CONDARM 3
#define PLAT_NOTIFY_ACTION_MASK 0x3

    /* Notify: 16 bytes, then the event. Reply: 8 bytes, flags = conditions met. */
    typedef struct
    {
        uint16_t type; /* PLAT_IO_NOTIFY */
        uint16_t combine_len;
        int32_t action;
        int32_t flags;
        int32_t zero;
        struct plat_sigevent event;
    } plat_io_notify_t;

    typedef struct
    {
        uint32_t zero;
        uint32_t flags;
    } plat_io_notify_reply_t;

    /* Dup: the new connection asks to share the OCB of (pid, coid). 16 bytes. */
    typedef struct
    {
        uint16_t type; /* PLAT_IO_DUP */
        uint16_t combine_len;
        int32_t pid;
        int32_t coid;
        int32_t zero;
    } plat_io_dup_t;

#ifdef __cplusplus
}
#endif
#endif
