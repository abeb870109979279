/* The file-system devctls, shared by the programs that send them, the
 * platform's mount table and the models that answer them. Codes are wire
 * constants. */
#ifndef PLAT_DCMD_FSYS_H
#define PLAT_DCMD_FSYS_H

/* 256 bytes out: the device mounted on a path (the path's mount table entry). */
#define PLAT_DCMD_FSYS_MOUNTED_ON ((int)0x41000210u)
/* 256 bytes out: the mount point of the mount that holds a path. */
#define PLAT_DCMD_FSYS_MOUNTED_AT ((int)0x41000211u)
/* 256 bytes out: the mount point of a device; ENODEV when it is not mounted. */
#define PLAT_DCMD_FSYS_MOUNTED_BY ((int)0x41000212u)
/* Bytes out: the volume label of the file system that holds a path. */
#define PLAT_DCMD_FSYS_LABEL ((int)0x41000216u)
#define PLAT_DCMD_FSYS_TEXT_SIZE 256

#endif
