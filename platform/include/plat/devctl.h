/* devctl command codes: direction bits, data size and class/command number.
 * The codes travel on the wire and keep these values. */
#ifndef PLAT_DEVCTL_H
#define PLAT_DEVCTL_H
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* Direction, seen from the caller: TO = data goes to the device. */
#define PLAT_DEVDIR_NONE 0x00000000u
#define PLAT_DEVDIR_TO 0x80000000u
#define PLAT_DEVDIR_FROM 0x40000000u
#define PLAT_DEVDIR_TOFROM (PLAT_DEVDIR_TO | PLAT_DEVDIR_FROM)
#define PLAT_DEVDIR_MASK PLAT_DEVDIR_TOFROM

/* Bits 16..29 carry the size of the command's data area. */
#define PLAT_DEVCTL_SIZE_MASK 0x3fffu
#define PLAT_DEVCTL_DATA_SIZE(dcmd) ((size_t)(((uint32_t)(dcmd) >> 16) & PLAT_DEVCTL_SIZE_MASK))
#define PLAT_DEVCTL_CLASS(dcmd) ((int)(((uint32_t)(dcmd) >> 8) & 0xffu))
#define PLAT_DEVCTL_CMD(dcmd) ((int)((uint32_t)(dcmd)&0xffffu))

#define PLAT_DIO_(dir, cls, cmd, size)                                                                                 \
    ((int)((uint32_t)(dir) | (((uint32_t)(size)&PLAT_DEVCTL_SIZE_MASK) << 16) | ((uint32_t)(cls) << 8) |               \
           (uint32_t)(cmd)))
#define PLAT_DION(cls, cmd) PLAT_DIO_(PLAT_DEVDIR_NONE, cls, cmd, 0)
#define PLAT_DIOF(cls, cmd, data) PLAT_DIO_(PLAT_DEVDIR_FROM, cls, cmd, sizeof(data))
#define PLAT_DIOT(cls, cmd, data) PLAT_DIO_(PLAT_DEVDIR_TO, cls, cmd, sizeof(data))
#define PLAT_DIOTF(cls, cmd, data) PLAT_DIO_(PLAT_DEVDIR_TOFROM, cls, cmd, sizeof(data))

/* Command classes. Class 1 holds the generic commands that every resource
 * manager answers through plat_iofunc_devctl_default. */
#define PLAT_DCMD_ALL 0x01
#define PLAT_DCMD_MISC 0x05

#define PLAT_DCMD_ALL_GETFLAGS PLAT_DIOF(PLAT_DCMD_ALL, 1, int)
#define PLAT_DCMD_ALL_SETFLAGS PLAT_DIOT(PLAT_DCMD_ALL, 2, int)
#define PLAT_DCMD_ALL_GETOWN PLAT_DIOF(PLAT_DCMD_ALL, 3, pid_t)
#define PLAT_DCMD_ALL_SETOWN PLAT_DIOT(PLAT_DCMD_ALL, 4, pid_t)
#define PLAT_DCMD_ALL_GETMOUNTFLAGS PLAT_DIOF(PLAT_DCMD_ALL, 5, uint32_t)

#endif
