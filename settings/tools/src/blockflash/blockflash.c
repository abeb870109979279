/* blockflash: prints, checks, changes, backs up and restores the adjust block
 * in NOR flash, and saves and restores the BIOS. */
#include "adj_checksum.h"
#include "bf_log.h"
#include "flash_layout.h"
#include "listtype.h"

#include <plat/fd.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#define VERSION "1.1.2"
#define HU_NODE "hu"
#define RSE_NODE "rse"
#define RSE_PREFIX "rse"
#define DESC_NAME "PXR_AdjBlock_Jacinto.txt"
#define DESC_LINE_MAX 32767
#define PARAM_LINE_MAX 1023
#define NAME_MAX_LEN 255
#define SECTION_MAX_LEN 256
#define FILE_CAP (16 * 1024 * 1024)

typedef struct
{
    char* name;
    char* value;
} SubArgsKeyVal_T;

typedef struct
{
    uint32_t address;
    char name[2 * NAME_MAX_LEN + 2];
    char type[16];
    int element_size;
    long long length;
    uint8_t* bytes; /* inside the current data, or NULL: not assigned */
} desc_node_t;

typedef struct
{
    const char* device;
    const char* config;
    int dump, dump_hex, dump_verbose;
    int check, crop, flashinfo, help;
    const char* get;
    const char* backup;
    const char* restore;
    const char* backupbios;
    char* restorebios;
    long long restorebios_address;
    list_t set_pairs;
    list_t param_pairs;
    int param_given;
    int set_given;
    int result;
    int stop; /* an option error that must not reach the device */
} settings_t;

static const char* const kSections[] = {"ProdLogistic", "CustomerLogistic", "AdjustData", "Networking"};

static void free_pair(void* p)
{
    SubArgsKeyVal_T* kv = p;
    if (!kv)
        return;
    free(kv->name);
    free(kv->value);
    free(kv);
}

static int add_pair(list_t* list, const char* name, size_t name_len, const char* value, size_t value_len)
{
    SubArgsKeyVal_T* kv = calloc(1, sizeof *kv);
    if (kv)
    {
        kv->name = strndup(name, name_len);
        kv->value = strndup(value, value_len);
    }
    if (!kv || !kv->name || !kv->value || AddToList(list, kv) != 0)
    {
        bf_log(BF_ERROR, "ERROR: ERROR malloc failed to generate memory for SubArgsKeyVal_T\n");
        free_pair(kv);
        return -1;
    }
    return 0;
}

/* Whole file through the platform (served and QNET paths too), bounded. */
static char* read_file(const char* path, size_t* length)
{
    int const fd = plat_open(path, O_RDONLY);
    if (fd < 0)
        return NULL;
    size_t cap = 4096, n = 0;
    char* buf = malloc(cap + 1);
    while (buf)
    {
        if (n == cap)
        {
            if (cap >= FILE_CAP)
            {
                free(buf);
                buf = NULL;
                break;
            }
            char* bigger = realloc(buf, cap * 2 + 1);
            if (!bigger)
            {
                free(buf);
                buf = NULL;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
        ssize_t const got = plat_read(fd, buf + n, cap - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            free(buf);
            buf = NULL;
            break;
        }
        if (got == 0)
            break;
        n += (size_t)got;
    }
    plat_close(fd);
    if (buf)
    {
        buf[n] = '\0';
        *length = n;
    }
    return buf;
}

/* Next line of the text, newline included; NULL at the end. */
static const char* next_line(const char* text, size_t length, size_t* pos, size_t* line_len)
{
    if (*pos >= length)
        return NULL;
    const char* const start = text + *pos;
    const char* const nl = memchr(start, '\n', length - *pos);
    *line_len = nl ? (size_t)(nl - start) + 1u : length - *pos;
    *pos += *line_len;
    return start;
}

/* ---- parameter file ---- */

static int load_param_file(const char* path, list_t* pairs)
{
    size_t length = 0;
    char* text = read_file(path, &length);
    int failed = 0;
    if (!text)
    {
        bf_log(BF_ERROR, "ERROR: loadParamFile - Could not find paramfile: %s \n", path);
        bf_log(BF_ERROR, "ERROR:\tError reading parameter file %s \n", path);
        return -1;
    }
    char section[SECTION_MAX_LEN + 1] = "";
    int valid = 0;
    size_t pos = 0, n = 0;
    const char* raw;
    while ((raw = next_line(text, length, &pos, &n)) != NULL)
    {
        char line[PARAM_LINE_MAX + 1];
        int const too_long = n > PARAM_LINE_MAX;
        size_t const keep = too_long ? PARAM_LINE_MAX : n;
        memcpy(line, raw, keep);
        line[keep] = '\0';
        if (!too_long && line[0] == '[')
        {
            const char* const close = strchr(line + 1, ']');
            size_t const len = close ? (size_t)(close - line - 1) : 0u;
            if (close && len <= SECTION_MAX_LEN)
            {
                char name[SECTION_MAX_LEN + 1];
                memcpy(name, line + 1, len);
                name[len] = '\0';
                bf_log(BF_INFO, "INFO:\tloadParamFile: Section header found:  %s \n", name);
                valid = 0;
                for (size_t i = 0; len > 0 && i < sizeof kSections / sizeof kSections[0]; ++i)
                {
                    if (strncmp(name, kSections[i], len) == 0)
                        valid = 1;
                }
                if (valid)
                {
                    bf_log(BF_INFO, "INFO:\tloadParamFile: VALID Section:  %s \n", name);
                    memcpy(section, name, len + 1);
                }
                continue;
            }
        }
        if (!valid)
            continue;
        size_t const slen = strlen(section);
        if (!too_long && strncmp(line, section, slen) == 0)
        {
            const char* const eq = strchr(line, '=');
            if (!eq || eq == line || (size_t)(eq - line) > NAME_MAX_LEN)
                continue;
            const char* v = eq;
            while (*v == '=' || *v == ' ' || *v == '\t')
                ++v;
            size_t vlen = 0;
            while (v[vlen] && !isspace((unsigned char)v[vlen]))
                ++vlen;
            if (vlen == 0 || vlen > NAME_MAX_LEN)
                continue;
            char full[NAME_MAX_LEN + 5];
            int const flen = snprintf(full, sizeof full, "E2P.%.*s", (int)(eq - line), line);
            bf_log(BF_INFO, "INFO:\tloadParamFile: Key/Value pair: %.*s --> %.*s \n", (int)(eq - line), line, (int)vlen,
                   v);
            if (add_pair(pairs, full, (size_t)flen, v, vlen) != 0)
            {
                failed = 1;
                break;
            }
            continue;
        }
        if (!too_long && (line[0] == '\n' || line[0] == '\r' || line[0] == ';'))
            continue;
        bf_log(BF_ERROR, "Error:\tloadParamFile - Invalid entry in section %s ==>%s<==\n", section, line);
        failed = 1;
        break;
    }
    free(text);
    if (failed)
        bf_log(BF_ERROR, "ERROR:\tError reading parameter file %s \n", path);
    return failed ? -1 : 0;
}

/* ---- description file ---- */

static int element_size(const char* type)
{
    if (isdigit((unsigned char)type[0]))
        return 0;
    while (*type && !isdigit((unsigned char)*type))
        ++type;
    return atoi(type) / 8;
}

static void load_description(const char* path, list_t* nodes)
{
    size_t length = 0;
    char* text = path ? read_file(path, &length) : NULL;
    if (!text)
        return;
    size_t pos = 0, n = 0;
    const char* raw;
    while ((raw = next_line(text, length, &pos, &n)) != NULL)
    {
        // An over-long line is consumed whole and yields nothing.
        if (n > DESC_LINE_MAX)
            continue;
        char line[DESC_LINE_MAX + 1];
        memcpy(line, raw, n);
        line[n] = '\0';
        if (strncasecmp(line, "Address", 7) == 0 || line[0] == '#' || line[0] == ' ' || line[0] == '\t' ||
            line[0] == '\n')
            continue;
        unsigned long long address = 0;
        char group[NAME_MAX_LEN + 1] = "", field[NAME_MAX_LEN + 1] = "", type[16] = "";
        int count = 0;
        sscanf(line, "%16llx %255s %255s %15s %d", &address, group, field, type, &count);
        desc_node_t* node = calloc(1, sizeof *node);
        if (!node)
            break;
        node->address = (uint32_t)address;
        snprintf(node->name, sizeof node->name, "%s.%s", group, field);
        memcpy(node->type, type, sizeof node->type);
        node->element_size = element_size(type);
        node->length = (long long)node->element_size * (long long)count;
        if (AddToList(nodes, node) != 0)
        {
            free(node);
            break;
        }
    }
    free(text);
}

static desc_node_t* find_node(const list_t* nodes, const char* name)
{
    for (list_node_t* n = nodes->first; n; n = n->next)
    {
        desc_node_t* d = n->item;
        if (strcmp(d->name, name) == 0)
            return d;
    }
    return NULL;
}

static void assign_nodes(list_t* nodes, uint8_t* data, uint32_t size)
{
    for (list_node_t* n = nodes->first; n; n = n->next)
    {
        desc_node_t* d = n->item;
        d->bytes = NULL;
        if (d->length >= 0 && (long long)d->address + d->length <= (long long)size)
            d->bytes = data + d->address;
    }
}

static int is_type(const desc_node_t* d, const char* t)
{
    return d->type[0] != '\0' && strcasecmp(d->type + 1, t) == 0;
}

static void print_node(const desc_node_t* d, int verbose)
{
    if (verbose)
        printf("%08X %s %s %lld: ", d->address, d->name, d->type, d->length);
    else
        printf("%s=", d->name);
    if (!d->bytes)
        printf("not assigned");
    else if (is_type(d, "int16") && d->length >= 2)
        printf("%04X", (unsigned)(d->bytes[0] | d->bytes[1] << 8));
    else if (is_type(d, "int32") && d->length >= 4)
        printf("%08X", (unsigned)d->bytes[0] | (unsigned)d->bytes[1] << 8 | (unsigned)d->bytes[2] << 16 |
                           (unsigned)d->bytes[3] << 24);
    else
        for (long long i = 0; i < d->length; ++i)
            printf("%02X", d->bytes[i]);
    printf("\n");
}

static int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int setItemContent(desc_node_t* d, const char* text)
{
    if (!d || !text || !d->bytes)
    {
        bf_log(BF_ERROR, "ERROR: %s: invalid parameter\n", "setItemContent");
        return -1;
    }
    if ((long long)strlen(text) != 2 * d->length)
    {
        bf_log(BF_ERROR, "ERROR: %s: value length does not match entry length\n", "setItemContent");
        return -1;
    }
    uint8_t* bytes = malloc(d->length > 0 ? (size_t)d->length : 1u);
    if (!bytes)
        return -1;
    for (long long i = 0; i < d->length; ++i)
    {
        int const hi = hexval(text[2 * i]), lo = hexval(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
        {
            bf_log(BF_ERROR, "ERROR: %s: conversion error\n", "setItemContent");
            free(bytes);
            return -1;
        }
        bytes[i] = (uint8_t)(hi << 4 | lo);
    }
    if (is_type(d, "int16") && d->length >= 2)
    {
        uint8_t const t = bytes[0];
        bytes[0] = bytes[1];
        bytes[1] = t;
    }
    else if (is_type(d, "int32") && d->length >= 4)
    {
        uint8_t t = bytes[0];
        bytes[0] = bytes[3];
        bytes[3] = t;
        t = bytes[1];
        bytes[1] = bytes[2];
        bytes[2] = t;
    }
    memcpy(d->bytes, bytes, (size_t)d->length);
    free(bytes);
    return 0;
}

/* ---- command line ---- */

static void usage(const char* prog)
{
    printf("Blockflash - Version %s\n", VERSION);
    printf("usage: %s <option>\n", prog);
    printf("options:\n"
           "  --dump[=hex|verbose]      print the adjust block (fields, hex dump, or fields with address and type)\n"
           "  --config=<file>           description file of the fields\n"
           "  --get=<group.field>       print one field, e.g. --get=E2P.ProdLogistic.Serial\n"
           "  --set=<name>:<hex>[,...]  set fields, two hex digits per byte, most significant first\n"
           "  --paramfile=<file>        set fields from a parameter file (applied before --set)\n"
           "  --backup=<file>           write the current adjust block to a file\n"
           "  --restore=<file>          append a file's content as the new adjust block\n"
           "  --backupbios=<file>       write the BIOS to a file\n"
           "  --restorebios=<file>[:<address>]  write a BIOS file into the flash\n"
           "  --device=<path>           flash device (default /net/" HU_NODE "/dev/fs0)\n"
           "  --log[=slog|stdout]       log to the system log, the console, or both (any other value)\n"
           "  --loglevel[=info|warning] lowest level logged (default: warning; other values: error)\n"
           "  --check                   print the header and verify the checksum\n"
           "  --crop                    reset the entry chain to the current entry\n"
           "  --flashinfo               print the flash information\n"
           "  --help, -h                this text\n");
}

static void parse_set(settings_t* s, char* text)
{
    FreeList(&s->set_pairs, free_pair);
    s->set_given = 1;
    char* save = NULL;
    char* name = strtok_r(text, ":", &save);
    if (!name)
    {
        bf_log(BF_ERROR, "ERROR: %s: malformed parameter -> %s\n", "set", text);
        s->result = 1;
        return;
    }
    while (name)
    {
        char* value = strtok_r(NULL, ",", &save);
        if (!value)
        {
            bf_log(BF_ERROR, "ERROR: %s: malformed parameter/value pair -> %s\n", "set", name);
            s->result = 1;
            return;
        }
        bf_log(BF_INFO, "INFO:\tkey/value %s --> %s\n", name, value);
        if (add_pair(&s->set_pairs, name, strlen(name), value, strlen(value)) != 0)
        {
            s->result = 1;
            return;
        }
        name = strtok_r(NULL, ":", &save);
    }
}

static int parse_args(settings_t* s, int argc, char** argv)
{
    // Log options first, so that every later message goes where asked.
    int level = BF_WARNING, type = BF_LOG_BOTH;
    for (int i = 1; i < argc; ++i)
    {
        char const* a = argv[i];
        char const* eq = strchr(a, '=');
        size_t const olen = eq ? (size_t)(eq - a) : strlen(a);
        char const* v = eq ? eq + 1 : NULL;
        size_t const vlen = v ? strcspn(v, "=") : 0u;
        if (olen == 5 && strncmp(a, "--log", 5) == 0)
            type = !v || (vlen == 4 && strncasecmp(v, "slog", 4) == 0) ? BF_LOG_SLOG
                   : vlen == 6 && strncasecmp(v, "stdout", 6) == 0     ? BF_LOG_STREAM
                                                                       : BF_LOG_BOTH;
        else if (olen == 10 && strncmp(a, "--loglevel", 10) == 0)
            level = v && vlen == 4 && strncasecmp(v, "info", 4) == 0      ? BF_INFO
                    : v && vlen == 7 && strncasecmp(v, "warning", 7) == 0 ? BF_WARNING
                                                                          : BF_ERROR;
    }
    bf_log_setup(argv[0], level, type);

    for (int i = 1; i < argc; ++i)
    {
        char* a = argv[i];
        if (strcmp(a, "-h") == 0)
        {
            s->help = 1;
            continue;
        }
        if (strncmp(a, "--", 2) != 0)
        {
            bf_log(BF_ERROR, "ERROR:\tunknown argument %s\n", a);
            return -1;
        }
        char* eq = strchr(a, '=');
        char* v = NULL;
        if (eq)
        {
            *eq = '\0';
            v = eq + 1;
            char* end = strchr(v, '=');
            if (end)
                *end = '\0';
        }
        int const has = v != NULL && *v != '\0';
        if (strcmp(a, "--dump") == 0)
        {
            s->dump = 1;
            s->dump_hex = v && strcasecmp(v, "hex") == 0;
            s->dump_verbose = v && strcasecmp(v, "verbose") == 0;
        }
        else if (strcmp(a, "--config") == 0 || strcmp(a, "--device") == 0)
        {
            if (!has)
            {
                bf_log(BF_ERROR, "ERROR: option %s requires a parameter\n", a);
                s->result = 1;
                s->stop = 1;
            }
            else if (a[2] == 'c')
                s->config = v;
            else
                s->device = v;
        }
        else if (strcmp(a, "--get") == 0)
        {
            if (!has)
            {
                bf_log(BF_ERROR, "ERROR: option %s requires an argument\n", a);
                s->result = 1;
            }
            else
                s->get = v;
        }
        else if (strcmp(a, "--set") == 0 || strcmp(a, "--paramfile") == 0 || strcmp(a, "--backup") == 0 ||
                 strcmp(a, "--restore") == 0 || strcmp(a, "--backupbios") == 0 || strcmp(a, "--restorebios") == 0)
        {
            if (!has)
            {
                bf_log(BF_ERROR, "ERROR:\toption %s requires an argument\n", a);
                s->result = 1;
            }
            else if (strcmp(a, "--set") == 0)
                parse_set(s, v);
            else if (strcmp(a, "--paramfile") == 0)
            {
                FreeList(&s->param_pairs, free_pair);
                s->param_given = 1;
                if (load_param_file(v, &s->param_pairs) != 0)
                    s->result = 1;
            }
            else if (strcmp(a, "--backup") == 0)
                s->backup = v;
            else if (strcmp(a, "--restore") == 0)
                s->restore = v;
            else if (strcmp(a, "--backupbios") == 0)
                s->backupbios = v;
            else
            {
                s->restorebios = v;
                s->restorebios_address = -1;
                char* colon = strchr(v, ':');
                if (colon)
                {
                    *colon = '\0';
                    char* end = NULL;
                    errno = 0;
                    long long const addr = strtoll(colon + 1, &end, 0);
                    if (errno != 0 || end == colon + 1 || *end != '\0' || addr < 0)
                    {
                        bf_log(BF_ERROR, "ERROR:\tbad bios address %s\n", colon + 1);
                        s->result = 1;
                        s->stop = 1;
                    }
                    else
                        s->restorebios_address = addr;
                }
            }
        }
        else if (strcmp(a, "--log") == 0 || strcmp(a, "--loglevel") == 0)
        {
        }
        else if (strcmp(a, "--check") == 0)
            s->check = 1;
        else if (strcmp(a, "--crop") == 0)
            s->crop = 1;
        else if (strcmp(a, "--flashinfo") == 0)
            s->flashinfo = 1;
        else if (strcmp(a, "--help") == 0)
            s->help = 1;
        else
        {
            bf_log(BF_ERROR, "ERROR:\tunknown option %s\n", a);
            return -1;
        }
    }
    return 0;
}

static const char* default_device(void)
{
    const char* host = getenv("HOSTNAME");
    if (host && strncasecmp(host, RSE_PREFIX, strlen(RSE_PREFIX)) == 0)
        return "/net/" RSE_NODE "/dev/fs0";
    return "/net/" HU_NODE "/dev/fs0";
}

static const char* default_config(void)
{
    static const char* const candidates[] = {"/etc/" DESC_NAME, "/net/" HU_NODE "/etc/" DESC_NAME,
                                             "/net/" RSE_NODE "/etc/" DESC_NAME, DESC_NAME};
    for (size_t i = 0; i < sizeof candidates / sizeof candidates[0]; ++i)
    {
        int const fd = plat_open(candidates[i], O_RDONLY);
        if (fd >= 0)
        {
            plat_close(fd);
            bf_log(BF_WARNING, "WARN:\tNo config file specified, using %s\n", candidates[i]);
            return candidates[i];
        }
    }
    return NULL;
}

/* ---- run ---- */

static int apply_batch(settings_t* s, list_t* pairs, list_t* nodes, int fd, long long area, const flash_info_t* info,
                       uint8_t* data, uint32_t size, int is_set)
{
    bf_log(BF_WARNING, "WARN:\tSetting an entry is not power fail safe - adjust block may get lost!\n");
    if (nodes->count == 0)
    {
        bf_log(BF_ERROR, "ERROR:\tconfig file required of malformed config file\n");
        s->result = 1;
        return -1;
    }
    int changes = 0;
    for (list_node_t* n = pairs->first; n; n = n->next)
    {
        SubArgsKeyVal_T* kv = n->item;
        desc_node_t* d = find_node(nodes, kv->name);
        if (!d)
        {
            bf_log(BF_ERROR, "ERROR:\tcould not find entry %s\n", kv->name);
            s->result = 1;
        }
        else if (setItemContent(d, kv->value) != 0)
        {
            bf_log(BF_ERROR, "ERROR:\tsetting key %s to value %s failed\n", kv->name, kv->value);
            s->result = 1;
        }
        else
            ++changes;
    }
    if (s->result != 0 || changes == 0)
        return s->result ? -1 : 0;
    if (is_set)
        bf_log(BF_INFO, "INFO:\tsetEntry numChanges= %d\n", changes);
    if (size >= ADJ_CHECKSUM_MIN_LENGTH)
        adj_store_checksum(data, adj_checksum_built(data, size));
    if (appendAdjEntry(fd, area, info, data, size) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\tappending adjust block for setEntry failed\n");
        s->result = 1;
        return -1;
    }
    bf_log(BF_INFO, is_set ? "INFO:\tappendAdjEntry for setEntry successful \n"
                           : "INFO: appendAdjEntry for setEntryFile successful \n");
    return 0;
}

static void crop(settings_t* s, int fd, long long bios, long long bios_size, const flash_info_t* info,
                 const uint8_t* data, uint32_t size)
{
    bf_log(BF_WARNING, "WARN: Cropping is not power fail safe - BIOS and adjust block may get lost!\n");
    uint8_t* saved = malloc(bios_size > 0 ? (size_t)bios_size : 1u);
    if (!saved)
    {
        bf_log(BF_ERROR, "ERROR:\tfailed to allocate buffer for BIOS\n");
        s->result = 1;
        return;
    }
    if (flash_read_at(fd, bios, saved, bios_size) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\treading BIOS from flash failed\n");
        s->result = 1;
        free(saved);
        return;
    }
    long long const erase = (long long)info->unit * ((bios_size + size + ADJ_ENTRY_HEADER + info->unit) / info->unit);
    printf("biosSize: %d, adjSize: %d, eraseSize: %d\n", (int)bios_size, (int)(size + ADJ_ENTRY_HEADER), (int)erase);
    fflush(stdout);
    if (eraseFlashArea(fd, bios, erase) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\terasing BIOS area failed\n");
        s->result = 1;
    }
    else if (flash_write_at(fd, bios, saved, bios_size) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\trestoring BIOS from RAM failed\n");
        s->result = 1;
    }
    else
    {
        bf_log(BF_INFO, "INFO:\tsuccessfully restored BIOS to %p\n", (void*)(uintptr_t)bios);
        if (writeAdjEntry(fd, bios + bios_size, data, size) != 0)
        {
            bf_log(BF_ERROR, "ERROR:\tfailed to restore adjust block\n");
            s->result = 1;
        }
        else
            bf_log(BF_INFO, "INFO: successfully restored adjust block to %p\n", (void*)(uintptr_t)(bios + bios_size));
    }
    free(saved);
}

static void restore_entry(settings_t* s, int fd, long long area, const flash_info_t* info)
{
    bf_log(BF_WARNING, "WARN: Writing an adjust block is not power fail safe - adjust block may get lost!\n");
    size_t length = 0;
    char* content = read_file(s->restore, &length);
    if (!content || length == 0 || length > 0xFFFFFFFFu)
    {
        bf_log(BF_ERROR, "ERROR:\tfailed to restore adjust data\n");
        s->result = 1;
    }
    else if (appendAdjEntry(fd, area, info, (const uint8_t*)content, (uint32_t)length) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\tfailed to restore adjust data\n");
        s->result = 1;
    }
    else
        bf_log(BF_INFO, "INFO:\tappendAdjEntry successful\n");
    free(content);
}

static void adjust_steps(settings_t* s, int fd, long long bios, long long bios_size, long long area,
                         const flash_info_t* info)
{
    long long const last = findLastAdjEntry(fd, area, info);
    if (last < 0)
    {
        bf_log(BF_ERROR, "ERROR:\tcouldn't find valid adjust block\n");
        s->result = 1;
        return;
    }
    uint8_t* data = NULL;
    uint32_t size = 0;
    if (readAdjEntry(fd, last, info, &data, &size) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\tfailed to read adjust data\n");
        s->result = 1;
        return;
    }
    list_t nodes = {NULL, NULL, 0};
    load_description(s->config, &nodes);
    assign_nodes(&nodes, data, size);
    if (s->crop)
        crop(s, fd, bios, bios_size, info, data, size);
    if (s->backup)
    {
        int const out = open(s->backup, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int ok = out >= 0 && write(out, data, size) == (ssize_t)size;
        if (out >= 0 && close(out) != 0)
            ok = 0;
        if (ok)
            bf_log(BF_INFO, "INFO:\tbackup written to %s\n", s->backup);
        else
        {
            bf_log(BF_ERROR, "ERROR:\tfailed to write backup to %s\n", s->backup);
            s->result = 1;
        }
    }
    if (s->dump)
    {
        if (s->dump_hex || nodes.count == 0)
        {
            for (uint32_t off = 0; off < size; off += 32)
            {
                printf("%08X:  ", off);
                for (uint32_t i = off; i < size && i < off + 32; ++i)
                    printf("%02x", data[i]);
                printf("\n");
            }
        }
        else
            for (list_node_t* n = nodes.first; n; n = n->next)
                print_node(n->item, s->dump_verbose);
        fflush(stdout);
    }
    if (s->get)
    {
        desc_node_t* d = nodes.count ? find_node(&nodes, s->get) : NULL;
        if (nodes.count == 0)
        {
            bf_log(BF_ERROR, "ERROR:\tERROR -- Config file required of malformed config file\n");
            s->result = 1;
        }
        else if (!d)
        {
            bf_log(BF_ERROR, "ERROR:\tERROR - Could not find entry %s\n", s->get);
            s->result = 1;
        }
        else
        {
            print_node(d, 0);
            fflush(stdout);
        }
    }
    if (s->param_given && s->param_pairs.count > 0 && s->result == 0)
        apply_batch(s, &s->param_pairs, &nodes, fd, area, info, data, size, 0);
    if (s->set_given && s->set_pairs.count > 0 && s->result == 0)
        apply_batch(s, &s->set_pairs, &nodes, fd, area, info, data, size, 1);
    if (s->check)
    {
        if (size < ADJ_CHECKSUM_MIN_LENGTH)
        {
            bf_log(BF_ERROR, "ERROR:\tadjust data of %u bytes has no checksum\n", size);
            s->result = 1;
        }
        else
        {
            printf("CheckSum 0x%08X\n", adj_stored_checksum(data));
            printf("StructID 0x%08X\n",
                   (unsigned)data[4] | (unsigned)data[5] << 8 | (unsigned)data[6] << 16 | (unsigned)data[7] << 24);
            printf("E2PVersion 0x%01X\n", data[8 < size ? 8 : 0]);
            uint32_t const stored = adj_stored_checksum(data), computed = adj_checksum_built(data, size);
            if (stored == computed)
                printf("CRCs match: 0x%08X\n", computed);
            else
            {
                bf_log(BF_ERROR, "ERROR:\tCRCs differ: stored CRC=0x%08X  computed CRC=0x%08X\n", stored, computed);
                s->result = 1;
            }
            fflush(stdout);
        }
    }
    FreeList(&nodes, free);
    free(data);
}

static void run(settings_t* s)
{
    int const adjust = s->dump || s->check || s->crop || s->get || s->set_given || s->param_given || s->backup;
    if (!adjust && !s->restore && !s->backupbios && !s->restorebios)
        return;
    int const fd = plat_open(s->device, O_RDWR);
    if (fd < 0)
    {
        bf_log(BF_ERROR, "ERROR:\tfailed to open %s\n", s->device);
        s->result = 1;
        return;
    }
    struct stat st;
    flash_info_t info;
    if (plat_fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
    {
        bf_log(BF_ERROR, "ERROR:\tcurrently, only flash devices supported\n");
        bf_log(BF_ERROR, "ERROR:\tmissed bios signature\n");
        s->result = 1;
        plat_close(fd);
        return;
    }
    if (getFlashInfo(fd, &info) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\tgetFlashInfo() failed\n");
        bf_log(BF_ERROR, "ERROR:\tmissed bios signature\n");
        s->result = 1;
        plat_close(fd);
        return;
    }
    long long const bios = findBiosSignature(fd, &info);
    if (s->flashinfo)
    {
        printf("Array Info\n");
        printf(" Total      :  0x%08X\n", info.total);
        printf("  Chip Size :  0x%08X\n", info.chip);
        printf("  Unit Size :  0x%08X\n", info.unit);
        fflush(stdout);
    }
    if (s->restorebios)
    {
        bf_log(BF_WARNING,
               "WARN: Restoring BIOS is not power fail safe - BIOS block may get lost - adjust block will get lost!\n");
        bf_log(BF_INFO, "INFO:\trestore bios: file %s, offset %llx\n", s->restorebios,
               (unsigned long long)s->restorebios_address);
        if (restoreBios(fd, s->restorebios, s->restorebios_address, bios, &info) != 0)
            s->result = 1;
    }
    if (bios < 0)
    {
        bf_log(BF_ERROR, "ERROR:\tmissed bios signature\n");
        s->result = 1;
        plat_close(fd);
        return;
    }
    bf_log(BF_INFO, "INFO:\tbios signature found at 0x%0llX\n", bios);
    uint8_t header[BIOS_HEADER];
    if (flash_read_at(fd, bios, header, sizeof header) != 0)
    {
        bf_log(BF_ERROR, "ERROR:\treading bios header failed\n");
        s->result = 1;
        plat_close(fd);
        return;
    }
    long long const bios_size =
        (long long)((uint32_t)header[BIOS_SIZE_OFFSET] << 24 | (uint32_t)header[BIOS_SIZE_OFFSET + 1] << 16 |
                    (uint32_t)header[BIOS_SIZE_OFFSET + 2] << 8 | header[BIOS_SIZE_OFFSET + 3]);
    long long const area = bios + bios_size;
    bf_log(BF_INFO, "INFO:\tadjust data offset from bios: 0x%08X\n", (unsigned)bios_size);
    bf_log(BF_INFO, "INFO:\tadjust data starts at 0x%08llX\n", area);
    if (s->backupbios)
    {
        bf_log(BF_INFO, "INFO:\tbios has %d bytes\n", (int)bios_size);
        if (backupBios(fd, bios, bios_size, s->backupbios) != 0)
        {
            bf_log(BF_ERROR, "ERROR:\tbios backup failed\n");
            s->result = 1;
            plat_close(fd);
            return;
        }
    }
    if (adjust)
        adjust_steps(s, fd, bios, bios_size, area, &info);
    if (s->restore && area > 0)
        restore_entry(s, fd, area, &info);
    plat_close(fd);
}

int main(int argc, char** argv)
{
    settings_t s;
    memset(&s, 0, sizeof s);
    s.restorebios_address = -1;
    if (parse_args(&s, argc, argv) != 0)
    {
        // Nothing opened: a mistyped option never falls back to a default.
        bf_log(BF_ERROR, "\033[1;37;41mFAILED\033[0m\n");
        return 1;
    }
    if (!s.device)
        s.device = default_device();
    if (s.help)
        usage(argv[0]);
    fflush(stdout);
    if (!s.config)
        s.config = default_config();
    if (!s.stop)
        run(&s);
    FreeList(&s.set_pairs, free_pair);
    FreeList(&s.param_pairs, free_pair);
    if (s.result == 0)
        bf_log(BF_ERROR, "SUCCESS\n");
    else
        bf_log(BF_ERROR, "\033[1;37;41mFAILED\033[0m\n");
    return s.result;
}
