#ifndef SETTINGS_TOOLS_FLASH_LAYOUT_H
#define SETTINGS_TOOLS_FLASH_LAYOUT_H

/* The adjust block in NOR flash: behind the BIOS block, the last entry of an
 * append-only chain of entries. Operations return 0 or -1 unless noted. */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define FLASH_DCMD_ARRAYINFO 0xC0100903u
#define FLASH_DCMD_ERASE 0x800C0900u

#define ADJ_ENTRY_HEADER 12u
#define ADJ_FLAGS_NEW 0xFDFFFFFDu
#define ADJ_FLAG_VALID 0x1u
#define ADJ_FLAG_UNUSED 0x2u
#define ADJ_LAST 0xFFFFFFFFu
#define BIOS_HEADER 256u
#define BIOS_SIZE_OFFSET 20u

typedef struct
{
    uint32_t total;
    uint32_t unit;
    uint32_t chip;
} flash_info_t;

typedef struct
{
    uint32_t flags;
    uint32_t size;
    uint32_t offset_to_next;
} adj_header_t;

/* Exactly n bytes at offset; fails for n <= 0, a negative offset, a seek that
 * misses or a short transfer. */
int flash_read_at(int fd, long long offset, void* buf, long long n);
int flash_write_at(int fd, long long offset, const void* buf, long long n);

int getFlashInfo(int fd, flash_info_t* info);
/* BIOS start, or -1. Offset 0 is never examined. */
long long findBiosSignature(int fd, const flash_info_t* info);
int readAdjHeader(int fd, long long offset, adj_header_t* header);
int writeAdjHeader(int fd, long long offset, const adj_header_t* header);
/* Offset of the last entry's header, or -1. */
long long findLastAdjEntry(int fd, long long start, const flash_info_t* info);
/* The entry's data, malloc'ed, with its size; or -1. */
int readAdjEntry(int fd, long long offset, const flash_info_t* info, uint8_t** data, uint32_t* size);
int writeAdjEntry(int fd, long long offset, const uint8_t* data, uint32_t size);
int appendAdjEntry(int fd, long long start, const flash_info_t* info, const uint8_t* data, uint32_t size);
int eraseFlashArea(int fd, long long start, long long length);
int copyFileRange(int src, long long src_offset, int dst, long long dst_offset, long long length);
int backupBios(int fd, long long bios, long long bios_size, const char* path);
int restoreBios(int fd, const char* path, long long address, long long bios, const flash_info_t* info);

#endif
