/* Page counts of mappings from "smaps" texts, and the size display. */
#ifndef MAPSTAT_PAGECOUNT_H
#define MAPSTAT_PAGECOUNT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define MAPSTAT_MAX_SIZES 16

    typedef struct mapstat_mapping
    {
        uint64_t start, end; /* end exclusive */
        char perms[5];       /* "rwxp" */
        const char* path;    /* up to the line end; "" when anonymous */
        int path_len;
        int count[MAPSTAT_MAX_SIZES]; /* pages per index of the system's sizes */
    } mapstat_mapping;

    typedef void (*mapstat_mapping_fn)(const mapstat_mapping* m, void* context);

    /* Calls fn for each mapping of an smaps text with its pages counted by
     * the sizes (sizes[0] the base page); a page size not among them is not
     * counted. */
    void mapstat_count_smaps(const char* text, const uint64_t* sizes, int n, mapstat_mapping_fn fn, void* context);

    /* bytes in display units: the truncated quotient and its unit. */
    void mapstat_display(uint64_t bytes, long long* value, const char** unit);

#ifdef __cplusplus
}
#endif
#endif
