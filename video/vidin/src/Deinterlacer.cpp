/*
 * Rebuilds full frames from interlaced fields, two bytes per pixel. ndifProcess and
 * ndifProcessReference share process() and differ in the line kernel, SSE2 or plain C++. The
 * context holds the older pair of fields, p for top and q for bottom, and the newest ones in a and
 * b. When all four are present, buildFrame copies the lines of one older field and lets the kernel
 * fill the lines between; that field's buffer index then goes back to the caller in NdifResult. A
 * context must be allocated and configured before it can process fields.
 */
#include <vidin/Deinterlacer.hpp>

#include <emmintrin.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

int cache_init(int /*flags*/, CacheCtrl* cinfo, const char* /*dllname*/)
{
    if (cinfo == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    // With this flag set, process() skips its CACHE_INVAL call.
    cinfo->flags = CACHE_INIT_FLAG_IGNORE_SCAN;
    return 0;
}

int cache_fini(CacheCtrl* cinfo)
{
    if (cinfo != nullptr)
        cinfo->flags = 0;
    return 0;
}

void CACHE_INVAL(CacheCtrl* /*cinfo*/, void* /*vaddr*/, uint64_t /*paddr*/, size_t /*len*/)
{
    // Coherent DMA: nothing to invalidate.
}

namespace
{
inline uint8_t absDiff(uint8_t a, uint8_t b)
{
    // The larger value is the minuend, so the unsigned result cannot wrap.
    return a > b ? static_cast<uint8_t>(a - b) : static_cast<uint8_t>(b - a);
}

inline uint8_t avgDown(uint8_t a, uint8_t b)
{
    // The sum is taken in unsigned, since two bytes can add up to 510. Half values are dropped: 3
    // and 4 give 3.
    return static_cast<uint8_t>((unsigned(a) + unsigned(b)) >> 1);
}

inline uint8_t max3(uint8_t a, uint8_t b, uint8_t c)
{
    const uint8_t ab = a > b ? a : b;
    return ab > c ? ab : c;
}

inline __m128i absDiff(__m128i a, __m128i b)
{
    // Saturated subtraction gives 0 in the direction that would go negative, so the OR keeps the
    // one real difference of each byte.
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// _mm_avg_epu8 rounds up; taking off the dropped low bit rounds down.
inline __m128i avgDown(__m128i a, __m128i b, __m128i one)
{
    // For 3 and 4 the average instruction gives 4, and the XOR has its low bit set, so 1 comes off
    // and 3 remains, as in the scalar version. For 4 and 6 the low bit is 0 and 5 stands.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
}

// Sixteen bytes (two groups of four pixels) of a missing line.
inline __m128i missing16(__m128i c0, const uint8_t* c1p, const uint8_t* f1p, const uint8_t* f3p, const uint8_t* f2ap,
                         const uint8_t* f2bp, __m128i luma, __m128i one)
{
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1p));
    const __m128i f1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f1p));
    const __m128i f3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f3p));
    const __m128i f2a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f2ap));
    const __m128i f2b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f2bp));

    // Sums of the four luma bytes of each group land in the low 32-bit lane
    // of each 64-bit half.
    const __m128i spatial = _mm_sad_epu8(_mm_and_si128(c0, luma), _mm_and_si128(c1, luma));
    // Motion of a byte is the largest change between fields of equal parity: the centre's two
    // neighbouring lines against f2, and f1 against f3.
    const __m128i m = _mm_max_epu8(_mm_max_epu8(absDiff(f2a, c0), absDiff(f3, f1)), absDiff(f2b, c1));
    const __m128i motion = _mm_sad_epu8(_mm_and_si128(m, luma), _mm_setzero_si128());
    // A sum is at most 4 * 255 = 1020, so the signed comparison is exact.
    const __m128i gt = _mm_cmpgt_epi32(spatial, motion);
    // The verdict of lanes 0 and 2 is copied to the lane above, giving a full mask for each group
    // of eight bytes.
    const __m128i weave = _mm_shuffle_epi32(gt, _MM_SHUFFLE(2, 2, 0, 0));

    // Choose the pair first, then average once.
    const __m128i a = _mm_or_si128(_mm_and_si128(weave, f1), _mm_andnot_si128(weave, c0));
    const __m128i b = _mm_or_si128(_mm_and_si128(weave, f3), _mm_andnot_si128(weave, c1));
    return avgDown(a, b, one);
}

// Builds the frame from the four fields, f0 the centre and f3 the newest.
void buildFrame(const NdifContext* ctx, const NdifField& f0, const NdifField& f1, const NdifField& f2,
                const NdifField& f3, const NdifOutput& out, NdifLineKernel kernel)
{
    const uint32_t lines = ctx->cfg.lines;
    const uint32_t bpl = ctx->bytesPerLine;
    // Each field and the output have their own pitch, so a line address must be computed with the
    // pitch of its own buffer.
    auto line = [](const NdifField& f, uint32_t y) { return f.vaddr + size_t(y) * f.pitch; };
    auto frameLine = [&](uint32_t n) { return out.vaddr + size_t(n) * out.pitch; };

    // A bottom centre field: frame line 0 comes from the newest (top) field,
    // the centre lines go to the odd lines and the missing lines below them
    // are at the top field's line y + 1.
    const bool centreTop = (f0.flags & NDIF_FIELD_TOP) != 0;
    const uint32_t first = centreTop ? 0 : 1;
    if (!centreTop)
        std::memcpy(frameLine(0), line(f3, 0), bpl);

    for (uint32_t y = 0; y < lines; ++y)
    {
        const uint32_t missing = 2 * y + first + 1;
        if (y + 1 == lines)
        {
            // Past the field: from the last centre line alone, and nothing
            // past the frame.
            std::memcpy(frameLine(2 * y + first), line(f0, y), bpl);
            if (centreTop)
                std::memcpy(frameLine(missing), line(f0, y), bpl);
            break;
        }
        const uint32_t m = centreTop ? y : y + 1;
        // The kernel copies the centre line to its frame line as it reads it.
        const NdifLines in{line(f0, y),     line(f0, y + 1),         line(f1, m), line(f3, m), line(f2, y),
                           line(f2, y + 1), frameLine(2 * y + first)};
        kernel(in, frameLine(missing), bpl);
    }
}

void clearResult(NdifResult* res)
{
    res->produced = 0;
    for (int32_t& r : res->release)
        r = -1;
}

void addRelease(NdifResult* res, int32_t index)
{
    // Takes the first free place; -1 marks it, so a buffer index of -1 cannot be reported.
    for (int32_t& r : res->release)
    {
        if (r == -1)
        {
            r = index;
            return;
        }
    }
}

int process(NdifContext* ctx, const NdifField* field, const NdifOutput* out, NdifResult* res, NdifLineKernel kernel)
{
    if (ctx == nullptr || res == nullptr)
        return EINVAL;
    // The result is reset before the remaining checks, so a call that then fails with EINVAL
    // reports no frame and no releases.
    clearResult(res);
    if (ctx->cfg.mode != 0 || ctx->cfg.type != 0 || field == nullptr || out == nullptr || ctx->cfg.lines == 0)
        return EINVAL;

    if ((ctx->cache.flags & CACHE_INIT_FLAG_IGNORE_SCAN) == 0)
        CACHE_INVAL(&ctx->cache, field->vaddr, field->paddr, size_t(field->pitch) * ctx->cfg.lines);

    const bool top = (field->flags & NDIF_FIELD_TOP) != 0;
    NdifField& slot = top ? ctx->a : ctx->b;
    // A second field of the same parity before its partner replaces the first, whose buffer goes
    // straight back. The other slot is empty in that case, so such a call builds no frame and
    // releases just this one buffer.
    if (slot.bufferIndex != -1)
        addRelease(res, slot.bufferIndex);
    slot = *field;

    if (ctx->a.bufferIndex == -1 || ctx->b.bufferIndex == -1)
        return 0;
    // The first complete pair becomes the older pair. With alternating fields the first frame
    // therefore comes with the fourth field, and from then on one comes with each field.
    if (ctx->p.bufferIndex == -1)
    {
        ctx->p = ctx->a;
        ctx->q = ctx->b;
        ctx->a.bufferIndex = -1;
        ctx->b.bufferIndex = -1;
        return 0;
    }

    // The centre is the older field of the opposite parity to the one that just arrived, and the
    // arriving field is passed as f3.
    if (top)
        buildFrame(ctx, ctx->q, ctx->p, ctx->b, ctx->a, *out, kernel);
    else
        buildFrame(ctx, ctx->p, ctx->q, ctx->a, ctx->b, *out, kernel);
    res->produced = 1;

    if (top)
    {
        // The centre field is finished with and its successor of the same parity moves up.
        // Emptying that slot makes the next frame wait for a new field of this parity.
        addRelease(res, ctx->q.bufferIndex);
        ctx->q = ctx->b;
        ctx->b.bufferIndex = -1;
    }
    else
    {
        addRelease(res, ctx->p.bufferIndex);
        ctx->p = ctx->a;
        ctx->a.bufferIndex = -1;
    }
    return 0;
}
} // namespace

void ndifMissingLineReference(const NdifLines& in, uint8_t* out, uint32_t bytes)
{
    // The kernel also writes the centre line, unless centre is null.
    if (in.centre)
        std::memcpy(in.centre, in.c0, bytes);
    for (uint32_t g = 0; g < bytes; g += 8)
    {
        // The last group may be shorter than eight bytes and is decided by the luma bytes it has.
        const uint32_t end = bytes - g < 8 ? bytes : g + 8;
        uint32_t spatial = 0;
        uint32_t motion = 0;
        // Luma sits in the odd bytes, and chroma follows the decision made on luma.
        for (uint32_t i = g + 1; i < end; i += 2)
        {
            spatial += absDiff(in.c0[i], in.c1[i]);
            motion += max3(absDiff(in.f2a[i], in.c0[i]), absDiff(in.f3[i], in.f1[i]), absDiff(in.f2b[i], in.c1[i]));
        }
        // Four pixels that differ by 10 between the lines give spatial 40; changes of 5 between
        // fields give motion 20, so f1 and f3 are averaged. On a tie the two centre lines are
        // averaged instead.
        const bool weave = spatial > motion;
        for (uint32_t i = g; i < end; ++i)
            out[i] = weave ? avgDown(in.f1[i], in.f3[i]) : avgDown(in.c0[i], in.c1[i]);
    }
}

void ndifMissingLineSse2(const NdifLines& in, uint8_t* out, uint32_t bytes)
{
    // Selects the odd bytes, the luma, of each little-endian 16-bit pair.
    const __m128i luma = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i one = _mm_set1_epi8(1);
    // The restrict qualifiers promise that the output and centre lines do not overlap the input
    // lines.
    const uint8_t* __restrict c0 = in.c0;
    const uint8_t* __restrict c1 = in.c1;
    const uint8_t* __restrict f1 = in.f1;
    const uint8_t* __restrict f3 = in.f3;
    const uint8_t* __restrict f2a = in.f2a;
    const uint8_t* __restrict f2b = in.f2b;
    uint8_t* __restrict dst = out;
    uint8_t* __restrict centre = in.centre;
    uint32_t i = 0;
    if (centre)
        for (; i + 32 <= bytes; i += 32)
            for (uint32_t h = i; h < i + 32; h += 16)
            {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + h));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(centre + h), c);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + h),
                                 missing16(c, c1 + h, f1 + h, f3 + h, f2a + h, f2b + h, luma, one));
            }
    else
        for (; i + 32 <= bytes; i += 32)
            for (uint32_t h = i; h < i + 32; h += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + h),
                                 missing16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + h)), c1 + h, f1 + h,
                                           f3 + h, f2a + h, f2b + h, luma, one));
    // The remainder starts at a multiple of 32, so its groups of eight fall where the reference
    // would put them. For 1400 bytes the loop covers 1376 and the last 24 are done here.
    if (i < bytes)
    {
        const NdifLines rest{
            in.c0 + i, in.c1 + i, in.f1 + i, in.f3 + i, in.f2a + i, in.f2b + i, centre ? centre + i : nullptr};
        ndifMissingLineReference(rest, out + i, bytes - i);
    }
}

NdifContext* ndifAllocate()
{
    // Zeroed memory leaves lines at 0, which makes process() refuse fields until ndifSetConfig has
    // run.
    auto* ctx = static_cast<NdifContext*>(std::calloc(1, sizeof(NdifContext)));
    if (ctx == nullptr)
        return nullptr;
    if (cache_init(0, &ctx->cache, nullptr) == -1)
    {
        std::free(ctx);
        return nullptr;
    }
    return ctx;
}

int ndifSetConfig(NdifContext* ctx, const NdifConfig* cfg)
{
    if (ctx == nullptr || cfg == nullptr)
        return EINVAL;
    // The first valid configuration stays for the life of the context; a later call returns 0 and
    // changes nothing.
    if (ctx->cfg.width != 0 && ctx->cfg.lines != 0)
        return 0;
    if (cfg->lines == 0 || cfg->width == 0)
        return EINVAL;
    if (cfg->mode != 0 || cfg->type != 0)
        return EINVAL;
    ctx->bytesPerLine = cfg->width * 2;
    // Zeroed slots would look occupied by buffer 0, so they are set to -1, the mark for empty.
    for (NdifField* f : {&ctx->p, &ctx->q, &ctx->a, &ctx->b})
        f->bufferIndex = -1;
    ctx->cfg = *cfg;
    return 0;
}

int ndifProcess(NdifContext* ctx, const NdifField* field, const NdifOutput* out, NdifResult* res)
{
    return process(ctx, field, out, res, ndifMissingLineSse2);
}

int ndifProcessReference(NdifContext* ctx, const NdifField* field, const NdifOutput* out, NdifResult* res)
{
    return process(ctx, field, out, res, ndifMissingLineReference);
}

void ndifFree(NdifContext* ctx)
{
    if (ctx == nullptr)
        return;
    // Fields still held in the slots are not reported as released; their buffers remain the
    // caller's to track.
    cache_fini(&ctx->cache);
    std::free(ctx);
}
