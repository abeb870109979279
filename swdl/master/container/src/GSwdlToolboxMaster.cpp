// The master's toolbox additions: zlib inflation of update-container data in
// 16 KiB steps and the memory query. Only the master links this source.
#include <swdl_common/GSwdlToolbox.hpp>

#include "SwdlTrace.hpp"

#include <corekit/ZyBuffer.hpp>

#include <plat/freemem.h>

#define ZLIB_CONST
#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's allocator figures (its header is not installed
// with this compiler).
extern "C" std::size_t __sanitizer_get_heap_size();
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
#define TBM_SCOPE SWDL_MASTER_SCOPE_PREFIX "CGSwdlToolbox"
CZyTraceScopeDef sInitDef(TBM_SCOPE, "zlibInflateStreamInit");
CZyTraceScopeDef sEndDef(TBM_SCOPE, "zlibInflateStreamEnd");
CZyTraceScopeDef sInflateDef(TBM_SCOPE, "zlibInflateStream");

// Serves as both the largest input piece handed to zlib at once and the size of the stack area it
// inflates into. The two uses are independent: one input piece may fill the area many times.
constexpr tZyUInt32 kChunk = 16384u;
constexpr tZyUInt32 kMediumFailure = 0x1200u;
constexpr tZyUInt32 kMissingFile = 0x1203u;
constexpr tZyUInt32 kInflateError = 0x120Au;
constexpr tZyUInt32 kOutOfMemory = 0x3029u;

// Comparing in 64 bits before narrowing means the cast cannot lose bits: a value of 0x120000000
// with a limit of 0x8000000 gives 0x8000000, not the truncated 0x20000000.
tZyUInt32 clampTo(tZyUInt64 value, tZyUInt32 limit)
{
    return value < limit ? static_cast<tZyUInt32>(value) : limit;
}
} // namespace

// Creates the zlib state that zlibInflateStream carries from call to call and zlibInflateStreamEnd
// frees. *handle must be null or a stream from an earlier init, since a non-null value is ended
// and deleted first. After any failure behind the null check *handle is null, so the caller has
// nothing to clean up.
tZyUInt32 CGSwdlToolbox::zlibInflateStreamInit(z_stream_s** handle)
{
    CZyTraceScope scope(sInitDef);
    if (handle == nullptr)
    {
        scope.sendWarning("[SWDL] zlibInflateStreamInit: NULL-pointer");
        return kMediumFailure;
    }
    scope.sendMessage("[SWDL] zlibInflateStreamInit");
    if (*handle != nullptr)
    {
        scope.sendWarning("[SWDL] zlibInflate initialization: delete old data!");
        zlibInflateStreamEnd(handle);
    }
    z_stream* stream = new (std::nothrow) z_stream;
    if (stream == nullptr)
    {
        scope.sendError("[SWDL] zlibInflate initialization error: cannot allocate memory");
        return kMediumFailure;
    }
    // inflateInit reads the allocator and input fields, so they must be set before the call;
    // Z_NULL allocators select zlib's own.
    std::memset(stream, 0, sizeof *stream);
    stream->zalloc = Z_NULL;
    stream->zfree = Z_NULL;
    stream->opaque = Z_NULL;
    stream->next_in = Z_NULL;
    stream->avail_in = 0;
    // Plain inflateInit expects the zlib wrapper (header and Adler-32 trailer), not raw deflate or
    // gzip data.
    int const rc = inflateInit(stream);
    if (rc != Z_OK)
    {
        scope.sendFormattedError("[SWDL] zlibInflate: initialization error=%Xh, mapping to SWDL errorcode %Xh", rc,
                                 kInflateError);
        delete stream;
        *handle = nullptr;
        return kInflateError;
    }
    *handle = stream;
    return 0;
}

// Nulling the handle makes a second call harmless: it ends in a warning instead of a double
// delete.
void CGSwdlToolbox::zlibInflateStreamEnd(z_stream_s** handle)
{
    CZyTraceScope scope(sEndDef);
    if (handle == nullptr)
    {
        scope.sendWarning("[SWDL] zlibInflateEnd: NULL-pointer");
        return;
    }
    if (*handle == nullptr)
    {
        scope.sendWarning("[SWDL] zlibInflateEnd: no ZLIB structure to delete");
        return;
    }
    // zlib's internal state hangs off the structure, so it has to be released before the structure
    // is deleted. A bad return code is only traced, and the structure is deleted all the same.
    if (inflateEnd(*handle) != Z_OK)
    {
        scope.sendWarning("[SWDL] zlibInflateEnd: Z_OK != inflateEnd()");
    }
    delete *handle;
    *handle = nullptr;
}

// Inflates input from *offset to its end, continuing the state left in stream by earlier calls, so
// one zlib stream may be spread over many transfer blocks. *offset moves on by the bytes zlib
// took, and unconsumed tells how many were left. On an error, output still holds the bytes of the
// steps completed before it, and the stream has already advanced, so the same input cannot simply
// be fed again.
tZyUInt32 CGSwdlToolbox::zlibInflateStream(CZyBuffer& output, tZyUInt32& produced, tZyUInt32& unconsumed,
                                           CZyBuffer const& input, z_stream_s* stream, tZyUInt32* offset,
                                           tZyUInt32 maxOutput)
{
    CZyTraceScope scope(sInflateDef);
    produced = 0;
    unconsumed = 0;
    if (stream == nullptr || offset == nullptr)
    {
        scope.sendError("[SWDL] zlibInflate: NULL pointer for data");
        return kMissingFile;
    }
    tZyUInt32 const size = input.getSize();
    // An offset equal to the size is allowed: the loop is skipped and the call succeeds with empty
    // output.
    if (*offset > size)
    {
        scope.sendFormattedError(
            "[SWDL] zlibInflate: offset (%Xh) too bigg for data length (%Xh), mapping to SWDL errorcode %Xh", *offset,
            size, kInflateError);
        return kInflateError;
    }
    tZyUInt32 remaining = size - *offset;
    // First guess of three times the input, multiplied in 64 bits because 0x60000000 * 3 no longer
    // fits 32. The guess is no limit; the loop grows the buffer when it proves too small.
    output.resize(clampTo(static_cast<tZyUInt64>(remaining) * 3u, maxOutput));
    tZyUInt8 area[kChunk];
    bool ended = false;
    tZyUInt32 result = 0;
    while (remaining > 0 && !ended && result == 0)
    {
        tZyUInt32 const chunk = remaining < kChunk ? remaining : kChunk;
        stream->next_in = input.getData() + *offset;
        stream->avail_in = chunk;
        // Repeats while zlib fills the whole area, since more output may then be waiting inside it
        // even with no input left. If the output ended exactly at the area's end, the extra round
        // returns Z_BUF_ERROR with step 0; that code is not treated as an error and the loop ends.
        do
        {
            stream->next_out = area;
            stream->avail_out = kChunk;
            int rc = inflate(stream, Z_NO_FLUSH);
            tZyUInt32 const step = kChunk - stream->avail_out;
            // No preset dictionary is supplied anywhere here, so a stream asking for one cannot be
            // continued and counts as corrupt. Z_NEED_DICT is positive and would otherwise slip
            // past the error check below.
            if (rc == Z_NEED_DICT)
            {
                scope.sendFormattedMessage("[SWDL] zlibInflate: error=%d, changing to %d", rc, Z_DATA_ERROR);
                rc = Z_DATA_ERROR;
            }
            if (rc == Z_MEM_ERROR || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR)
            {
                scope.sendFormattedError("[SWDL] zlibInflate: error=%d, mapping to SWDL errorcode %Xh", rc,
                                         kInflateError);
                result = kInflateError;
                break;
            }
            // Checked before the buffer grows or the step is copied, so neither output nor its
            // allocation passes maxOutput. The step that would cross the limit is dropped whole.
            if (static_cast<tZyUInt64>(produced) + step > maxOutput)
            {
                scope.sendFormattedError("[SWDL] zlibInflate: output above %Xh bytes, mapping to SWDL errorcode %Xh",
                                         maxOutput, kOutOfMemory);
                result = kOutOfMemory;
                break;
            }
            if (static_cast<tZyUInt64>(produced) + step > output.getSize())
            {
                // Doubling keeps a large expansion linear in its size.
                tZyUInt64 const grown = static_cast<tZyUInt64>(produced) + 3u * step;
                tZyUInt64 const doubled = static_cast<tZyUInt64>(output.getSize()) * 2u;
                // Example with 100 input bytes: the buffer starts at 300; the first full step of
                // 16384 grows it to 49152, the fourth to 98304, and the seventh doubles it to
                // 196608. Clamping still leaves room for this step, because produced + step was
                // found to be within maxOutput.
                output.resize(clampTo(grown > doubled ? grown : doubled, maxOutput));
            }
            if (step > 0)
            {
                std::memcpy(output.getBuffer() + produced, area, step);
                produced += step;
            }
            if (rc == Z_STREAM_END)
            {
                ended = true;
                break;
            }
        } while (stream->avail_out == 0);
        // Behind the end of the zlib stream nothing is fed: what it left of
        // this chunk, and every later chunk, stays unconsumed.
        tZyUInt32 const used = chunk - stream->avail_in;
        *offset += used;
        remaining -= used;
        if (used < chunk)
        {
            // zlib takes every byte while it has room for output; bytes it
            // left are reported, never skipped.
            break;
        }
    }
    // The stream outlives this call but the input belongs to the caller, so no pointer into it is
    // left behind.
    stream->next_in = Z_NULL;
    stream->avail_in = 0;
    unconsumed = remaining;
    // Cuts the spare capacity off, so the size of output equals produced on success and on error
    // alike.
    output.truncate(produced);
    return result;
}

// Either pointer may be null when the caller does not want that figure. The return value is the
// platform's free memory, separate from the two heap figures.
tZyUInt64 CGSwdlToolbox::getMemoryInfo(tZyUInt64* arena, tZyUInt64* allocated)
{
    if (arena != nullptr)
    {
        *arena = 0;
    }
    if (allocated != nullptr)
    {
        *allocated = 0;
    }
    tZyUInt64 heap = 0;
    tZyUInt64 used = 0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's allocator serves every block; the C library's figures
    // read 0 then.
    heap = __sanitizer_get_heap_size();
    used = __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped apart from the arena and count as well.
    struct mallinfo2 const info = mallinfo2();
    heap = info.arena + info.hblkhd;
    used = info.uordblks + info.hblkhd;
#endif
    if (arena != nullptr)
    {
        *arena = heap;
    }
    if (allocated != nullptr)
    {
        *allocated = used;
    }
    return plat_free_memory();
}
