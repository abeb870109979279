/* The allocator variables heapstat reads, with known values: a test stand-in
 * for a C library that exports them. */
#include <stdint.h>

uint32_t _malloc_stats[15] = {101, 202, 11, 22, 1000, 2000, 7, 3, 65536, 40, 50, 5, 12, 13, 14};
int32_t _amblksiz = 32768;
int32_t __core_cache_max_sz = 4096;
int32_t __core_cache_max_num = 8;
int32_t core_cache_size = 1234;
uint32_t __ndlist_stat_bins = 2;
uint32_t __dlist_stat_bins[2][4] = {{16, 5, 2, 0}, {256, 9, 9, 0}};

static uint32_t band_count = 2;
static unsigned char band_records[2][52];
static void* band_array[2] = {band_records[0], band_records[1]};
uint32_t* __pnband = &band_count;
void** __pBands = band_array;

static void put16(unsigned char* r, int at, uint16_t v)
{
    r[at] = (unsigned char)v;
    r[at + 1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char* r, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r[at + i] = (unsigned char)(v >> (8 * i));
}

/* Fills the band records; counts: the bin and band counts the variables
 * then claim (a target may claim more than it has). */
void heapstat_vars_init(uint32_t counts)
{
    for (int b = 0; b < 2; ++b)
    {
        unsigned char* r = band_records[b];
        put16(r, 0, (uint16_t)(32 + b));     /* blocks per extent */
        put16(r, 2, (uint16_t)(4 + b));      /* blocks per allocation */
        put32(r, 8, (uint32_t)(8 << b));     /* element size */
        put32(r, 32, (uint32_t)(100 + b));   /* block allocations */
        put32(r, 36, (uint32_t)(90 + b));    /* block frees */
        put32(r, 40, (uint32_t)(400 + b));   /* allocations */
        put32(r, 44, (uint32_t)(300 + b));   /* frees */
        put32(r, 48, (uint32_t)(1024 << b)); /* block size */
    }
    __ndlist_stat_bins = counts;
    band_count = counts;
}
