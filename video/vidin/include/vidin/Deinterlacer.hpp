// The motion-adaptive deinterlacer: single UYVY fields in, one progressive
// frame per field out once four fields have arrived.
#pragma once

#include <cstddef>
#include <cstdint>

// Data-cache control. DMA on this target is cache-coherent, so the record
// always says that no invalidation is needed.
struct CacheCtrl
{
    uint32_t flags;
};

enum : uint32_t
{
    CACHE_INIT_FLAG_IGNORE_SCAN = 1u << 0, // no invalidation needed
};

int cache_init(int flags, CacheCtrl* cinfo, const char* dllname);
int cache_fini(CacheCtrl* cinfo);
void CACHE_INVAL(CacheCtrl* cinfo, void* vaddr, uint64_t paddr, size_t len);

struct NdifConfig
{
    uint32_t width; // pixels
    uint32_t lines; // lines per field
    uint32_t mode;
    uint32_t adaptiveMode;
    uint32_t type;
};

enum : uint32_t
{
    NDIF_FIELD_TOP = 1u << 0,
};

struct NdifField
{
    int32_t bufferIndex; // -1: empty slot
    uint32_t flags;
    uint8_t* vaddr;
    uint64_t paddr;
    uint32_t pitch;
};

struct NdifOutput
{
    uint8_t* vaddr;
    uint32_t pitch;
};

struct NdifResult
{
    uint32_t produced;
    int32_t release[3];
};

struct NdifContext
{
    CacheCtrl cache;
    NdifConfig cfg;
    uint32_t bytesPerLine;
    NdifField p, q, a, b; // previous top, previous bottom, newest top, newest bottom
};

// The lines one missing line is built from: the centre lines above and below
// it (c0, c1), the other-parity lines at its place (f1 older, f3 newer) and the
// centre parity's newer lines (f2a beside c0, f2b beside c1).
struct NdifLines
{
    const uint8_t* c0;
    const uint8_t* c1;
    const uint8_t* f1;
    const uint8_t* f3;
    const uint8_t* f2a;
    const uint8_t* f2b;
    // c0's own frame line, written with c0's bytes on the way (one pass over
    // the centre line instead of two); null for none.
    uint8_t* centre = nullptr;
};

using NdifLineKernel = void (*)(const NdifLines& in, uint8_t* out, uint32_t bytes);

// One missing line, group of four pixels by group: the plain rule, and the
// SSE2 form that must equal it bit for bit.
void ndifMissingLineReference(const NdifLines& in, uint8_t* out, uint32_t bytes);
void ndifMissingLineSse2(const NdifLines& in, uint8_t* out, uint32_t bytes);

NdifContext* ndifAllocate();
int ndifSetConfig(NdifContext* ctx, const NdifConfig* cfg);
int ndifProcess(NdifContext* ctx, const NdifField* field, const NdifOutput* out, NdifResult* res);
// ndifProcess with the plain rule, for the tests and the benchmark.
int ndifProcessReference(NdifContext* ctx, const NdifField* field, const NdifOutput* out, NdifResult* res);
void ndifFree(NdifContext* ctx);
