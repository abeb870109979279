/* The physical address space of a node: ranges that models register (a
 * device's registers) and programs map as on the target.
 *
 * Each range is a shared-memory object of the node, so every process that
 * maps an address of it shares the same bytes. Writes to mapped registers
 * have no side effects: a model reads them when it acts. Results as the
 * platform calls: MAP_FAILED or -1 with errno. */
#ifndef PLAT_PHYSMEM_H
#define PLAT_PHYSMEM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Accepted for the target's sake: every mapping here is uncached and
 * physical already. */
#define PLAT_PROT_NOCACHE 0x00000800
#define PLAT_MAP_PHYS 0x00010000

    /* Maps len bytes at physical address physical. prot: PROT_READ,
     * PROT_WRITE, PLAT_PROT_NOCACHE; flags: MAP_SHARED, PLAT_MAP_PHYS,
     * MAP_FIXED (with addr). The address need not be page aligned: the result
     * points at it. ENXIO when the bytes do not lie within one range of the
     * node. */
    void* plat_mmap_device_memory(void* addr, size_t len, int prot, int flags, uint64_t physical);
    int plat_munmap_device_memory(void* addr, size_t len);

    /* For models: registers [paddr, paddr + len) as a device range of this
     * node and opens its object (read-write, close-on-exec). The same range
     * again opens the existing object with its bytes; a range that overlaps
     * another gives EEXIST. */
    int plat_devmem_create(uint64_t paddr, size_t len, mode_t mode);
    /* Removes the device range that starts at paddr; mappings stay valid. */
    int plat_devmem_unlink(uint64_t paddr);

    /* Maps size bytes (rounded up to pages) of zeroed, contiguous RAM of the
     * node and stores its physical address in *phys. The RAM lies in a
     * region of its own (PLAT_PHYS_RAM_BASE up, below 4 GiB so that 32-bit
     * DMA registers reach it), apart from the device ranges. Another process
     * maps the same bytes with plat_mmap_device_memory. The RAM stays until
     * plat_phys_free, even when this process ends. */
    void* plat_phys_alloc(size_t size, uint64_t* phys);
    /* Unmaps addr, a mapping of this process from the start of a RAM range
     * (of plat_phys_alloc or plat_mmap_device_memory), and returns that RAM
     * to the node; other mappings of it stay valid. EINVAL for any other. */
    int plat_phys_free(void* addr, size_t size);

    /* The physical address of addr, which lies in memory this process got
     * from plat_phys_alloc or plat_mmap_device_memory; *contig (may be null)
     * gets how many of len bytes from addr are contiguous. ENXIO for any
     * other address. */
    int plat_mem_offset64(const void* addr, size_t len, uint64_t* phys, size_t* contig);

#define PLAT_PHYS_RAM_BASE 0x80000000ull
#define PLAT_PHYS_RAM_END 0xf0000000ull

#ifdef __cplusplus
}
#endif
#endif
