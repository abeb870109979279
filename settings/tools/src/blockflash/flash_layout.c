#include "flash_layout.h"

#include "bf_log.h"

#include <plat/fd.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define COPY_PIECE 32768

static uint32_t be32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static int seek_to(int fd, long long offset)
{
    return plat_lseek(fd, (off_t)offset, SEEK_SET) == (off_t)offset ? 0 : -1;
}

int flash_read_at(int fd, long long offset, void* buf, long long n)
{
    if (n <= 0 || offset < 0 || seek_to(fd, offset) != 0)
        return -1;
    long long done = 0;
    while (done < n)
    {
        ssize_t got = plat_read(fd, (uint8_t*)buf + done, (size_t)(n - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        done += got;
    }
    return 0;
}

int flash_write_at(int fd, long long offset, const void* buf, long long n)
{
    if (n <= 0 || offset < 0 || seek_to(fd, offset) != 0)
        return -1;
    long long done = 0;
    while (done < n)
    {
        ssize_t put = plat_write(fd, (const uint8_t*)buf + done, (size_t)(n - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        done += put;
    }
    return 0;
}

int getFlashInfo(int fd, flash_info_t* info)
{
    uint32_t rec[4] = {0u, 0u, 0u, 0u};
    int const err = plat_devctl(fd, (int)FLASH_DCMD_ARRAYINFO, rec, sizeof rec, NULL);
    if (err != 0)
    {
        errno = err;
        return -1;
    }
    info->total = rec[1];
    info->unit = rec[2];
    info->chip = rec[3];
    return info->unit == 0u ? -1 : 0;
}

long long findBiosSignature(int fd, const flash_info_t* info)
{
    for (long long offset = (long long)info->total - info->unit; offset > 0; offset -= info->unit)
    {
        char sig[8];
        if (flash_read_at(fd, offset, sig, sizeof sig) == 0 && memcmp(sig, "BIOSCTRL", sizeof sig) == 0)
            return offset;
    }
    return -1;
}

int readAdjHeader(int fd, long long offset, adj_header_t* header)
{
    uint8_t raw[ADJ_ENTRY_HEADER];
    if (flash_read_at(fd, offset, raw, sizeof raw) != 0)
        return -1;
    header->flags = be32(raw);
    header->size = be32(raw + 4);
    header->offset_to_next = be32(raw + 8);
    return 0;
}

int writeAdjHeader(int fd, long long offset, const adj_header_t* header)
{
    uint8_t raw[ADJ_ENTRY_HEADER];
    put_be32(raw, header->flags);
    put_be32(raw + 4, header->size);
    put_be32(raw + 8, header->offset_to_next);
    return flash_write_at(fd, offset, raw, sizeof raw);
}

/* Walks to the last header; a link that does not advance past the header it
 * leaves, or leads beyond the device, ends the walk, and no walk reads more
 * headers than the device can hold. */
static long long walk(int fd, long long start, const flash_info_t* info, adj_header_t* last)
{
    long long offset = start;
    long long const max_headers = info->total / ADJ_ENTRY_HEADER + 1;
    for (long long n = 0; n < max_headers; ++n)
    {
        adj_header_t h;
        if (offset < 0 || offset >= (long long)info->total || readAdjHeader(fd, offset, &h) != 0)
            return -1;
        bf_log(BF_INFO,
               "INFO:\tadjOffset = %08llX; flags = %08X; offset_to_next = %08X; size = %08X; valid = %d; unused = %d\n",
               offset, h.flags, h.offset_to_next, h.size, (int)(h.flags & ADJ_FLAG_VALID),
               (int)((h.flags & ADJ_FLAG_UNUSED) >> 1));
        if (h.offset_to_next == ADJ_LAST)
        {
            if (last)
                *last = h;
            return offset;
        }
        if (h.offset_to_next < ADJ_ENTRY_HEADER)
        {
            bf_log(BF_ERROR, "ERROR:\tadjust entry at %08llX links to %08X, which does not advance\n", offset,
                   h.offset_to_next);
            return -1;
        }
        offset += h.offset_to_next;
    }
    bf_log(BF_ERROR, "ERROR:\tadjust entry chain longer than the device\n");
    return -1;
}

long long findLastAdjEntry(int fd, long long start, const flash_info_t* info)
{
    return walk(fd, start, info, NULL);
}

int readAdjEntry(int fd, long long offset, const flash_info_t* info, uint8_t** data, uint32_t* size)
{
    adj_header_t h;
    if (readAdjHeader(fd, offset, &h) != 0)
        return -1;
    if (h.size == 0u || offset + ADJ_ENTRY_HEADER + (long long)h.size > (long long)info->total)
        return -1;
    uint8_t* buf = malloc(h.size);
    if (!buf)
        return -1;
    if (flash_read_at(fd, offset + ADJ_ENTRY_HEADER, buf, h.size) != 0)
    {
        free(buf);
        return -1;
    }
    *data = buf;
    *size = h.size;
    return 0;
}

int writeAdjEntry(int fd, long long offset, const uint8_t* data, uint32_t size)
{
    adj_header_t const h = {ADJ_FLAGS_NEW, size, ADJ_LAST};
    if (writeAdjHeader(fd, offset, &h) != 0)
        return -1;
    return flash_write_at(fd, offset + ADJ_ENTRY_HEADER, data, size);
}

int appendAdjEntry(int fd, long long start, const flash_info_t* info, const uint8_t* data, uint32_t size)
{
    adj_header_t last;
    long long const l = walk(fd, start, info, &last);
    if (l < 0)
        return -1;
    long long position = l;
    int predecessor = 0;
    if ((last.flags & ADJ_FLAG_UNUSED) == 0u)
    {
        long long const end = l + ADJ_ENTRY_HEADER + (long long)last.size;
        position = end + end % 4;
        predecessor = 1;
    }
    // The whole entry, header included, must lie inside the device.
    if (position + ADJ_ENTRY_HEADER + (long long)size > (long long)info->total)
    {
        bf_log(BF_ERROR, "ERROR:\tadjust entry of %u bytes at %08llX does not fit the device\n", size, position);
        return -1;
    }
    // The new entry first: cut before the link, the chain still ends at the old one.
    if (writeAdjEntry(fd, position, data, size) != 0)
        return -1;
    if (!predecessor)
        return 0;
    adj_header_t h;
    if (readAdjHeader(fd, l, &h) != 0)
        return -1;
    h.offset_to_next = (uint32_t)(position - l);
    h.flags &= ~(ADJ_FLAG_VALID | ADJ_FLAG_UNUSED);
    return writeAdjHeader(fd, l, &h);
}

int eraseFlashArea(int fd, long long start, long long length)
{
    flash_info_t info;
    if (getFlashInfo(fd, &info) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\t%s: DCMD_F3S_ARRAYINFO failed (errno %d)\n", "eraseFlashArea", errno);
        return -1;
    }
    long long end = start + length;
    if (end > (long long)info.total)
        end = info.total;
    int failed = 0;
    for (long long unit = start - start % info.unit; unit < end; unit += info.unit)
    {
        uint32_t rec[3] = {0u, (uint32_t)unit, info.unit};
        if (plat_devctl(fd, (int)FLASH_DCMD_ERASE, rec, sizeof rec, NULL) == 0)
        {
            bf_log(BF_INFO, "INFO:\t%s: erasing from %08X %08X bytes\n", "eraseFlashArea", (uint32_t)unit, info.unit);
        }
        else
        {
            bf_log(BF_ERROR, "ERROR:\t%s: failed erasing sector at %08X\n", "eraseFlashArea", (uint32_t)unit);
            failed = 1;
        }
    }
    return failed ? -1 : 0;
}

int copyFileRange(int src, long long src_offset, int dst, long long dst_offset, long long length)
{
    // Descriptor 0 is a valid one; only negative descriptors are refused.
    if (src < 0 || dst < 0 || src_offset < 0 || dst_offset < 0 || length <= 0)
        return -1;
    uint8_t* buf = malloc(COPY_PIECE);
    if (!buf)
        return -1;
    int result = -1;
    if (seek_to(src, src_offset) != 0 || seek_to(dst, dst_offset) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\tseeking offset: %s\n", strerror(errno));
        goto out;
    }
    while (length > 0)
    {
        size_t const want = length < COPY_PIECE ? (size_t)length : COPY_PIECE;
        ssize_t const got = plat_read(src, buf, want);
        if (got <= 0)
            goto out;
        bf_log(BF_INFO, "INFO:\tread %d bytes from src file\n", (int)got);
        ssize_t done = 0;
        while (done < got)
        {
            ssize_t const put = plat_write(dst, buf + done, (size_t)(got - done));
            if (put <= 0)
                goto out;
            done += put;
            bf_log(BF_INFO, "INFO:\twrote %d bytes to dst file\n", (int)put);
        }
        length -= got;
    }
    result = 0;
out:
    free(buf);
    return result;
}

int backupBios(int fd, long long bios, long long bios_size, const char* path)
{
    int const out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
    {
        bf_log(BF_ERROR, "ERROR: error opening bios backup file %s\n", path);
        return -1;
    }
    int const r = copyFileRange(fd, bios, out, 0, bios_size);
    close(out);
    return r;
}

int restoreBios(int fd, const char* path, long long address, long long bios, const flash_info_t* info)
{
    int const in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
    {
        bf_log(BF_ERROR, "ERROR:\t%s: failed to open bios file %s\n", "restoreBios", path);
        return -1;
    }
    off_t const s = lseek(in, 0, SEEK_END);
    int result = -1;
    if (s > 0)
    {
        long long const r = (long long)info->unit * ((s + info->unit) / info->unit);
        long long const target = address >= 0 ? address : bios >= 0 ? bios : (long long)info->total - r;
        if (target >= 0 && eraseFlashArea(fd, target, r) == 0)
        {
            bf_log(BF_INFO, "INFO:\t%s: writing bios to %08llX\n", "restoreBios", target);
            result = copyFileRange(in, 0, fd, target, s);
        }
    }
    close(in);
    return result;
}
