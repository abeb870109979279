#ifndef SWDL_COMMON_GSWDLTOOLBOX_HPP
#define SWDL_COMMON_GSWDLTOOLBOX_HPP

// The software download's free helpers: error texts, checksums, little-endian
// reads, rounding, time stamps, path checks, the temporary directory, file
// deletion and program starts from a command line. All static, no state but
// trace scopes; safe on any thread.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <sys/types.h>

class CZyBuffer;
struct z_stream_s;

// SWDL error codes: 16-bit results carried in 32-bit integers, 0 = success.
// The ones this library answers itself; getErrorText knows them all.
namespace SwdlError
{
constexpr tZyUInt32 NO_ERROR = 0x0000u;
constexpr tZyUInt32 MEDIUM_MISSING_FILE = 0x1203u;
constexpr tZyUInt32 DATA_UNSPECIFIC = 0x120Eu;
constexpr tZyUInt32 DEVICE_PROGRAMMING = 0x3016u;
constexpr tZyUInt32 IOC_VERIFY_CRC = 0x3027u;
constexpr tZyUInt32 OUT_OF_MEMORY = 0x3029u;
} // namespace SwdlError

class CGSwdlToolbox
{
public:
    // The most arguments an argument vector holds (a null entry follows them).
    enum
    {
        MAX_SPAWN_ARGS = 20
    };

    enum EChecksumKind
    {
        CHECKSUM_CRC16,
        CHECKSUM_SUM16,
        CHECKSUM_SUM8,
        CHECKSUM_CRC32
    };

    // "%Xh=%s%s": the low 16 bits, the table text ("??????" for a code the
    // table lacks; the whole 32-bit code is looked up) and
    // "(old/unsupported error code)" when bit 15 is set. At most 83
    // characters, a string of its own per call.
    static CZyString getErrorText(tZyUInt32 code);

    // 0-15 for 0-9, A-F, a-f; 0 for anything else and for null.
    static tZyUInt32 hexCharToInt(char const* c);
    // Characters that are no digits count as 0.
    static tZyUInt32 hexStringToUInt(CZyString const& text);
    static tZyUInt32 getUInt32LE(tZyUInt8 const* p);
    static tZyUInt16 getUInt16LE(tZyUInt8 const* p);
    static tZyUInt32 swap32(tZyUInt32 v);
    static tZyUInt16 swap16(tZyUInt16 v);

    // *result holds the start value and receives the checksum (the 16- and
    // 8-bit kinds use and store its low bits only). CRC16 is not supported
    // (0x3027, result untouched); a null data or result pointer gives 0x3029.
    // CRC32 continues the reflected CRC-32 from the start value and inverts
    // once at the end when length is not 0: start 0xFFFFFFFF gives the usual
    // CRC-32.
    static tZyUInt32 CalculateChecksum(EChecksumKind kind, tZyUInt8 const* data, tZyUInt32 length, tZyUInt32* result);

    // Continues a running CRC-32 (kept without the final inversion) over
    // length bytes; with final set and length not 0 it then inverts. A call
    // with length 0 only inverts: the finalisation call.
    static void crc32Update(tZyUInt32 length, tZyUInt32& crc, tZyUInt8 const* data, bool final);

    static tZyUInt32 SwdlCeil(double value);
    // Wraps on overflow; exponent 0 gives 1.
    static tZyUInt32 SwdlPow(tZyUInt32 base, tZyUInt32 exponent);
    // Real-time clock in ms (a time stamp, not for time-outs); 0 on failure.
    static tZyUInt64 getTimeMs();
    // Monotonic clock in ms, for every time-out: a clock change during an
    // update neither cuts nor stretches one.
    static tZyUInt64 getMonotonicMs();

    // True when path (backslashes read as slashes) begins with prefix (given
    // without a trailing slash), has a "/" right after it and contains no
    // ".." component.
    static bool CheckPathPrefix(CZyString const& path, CZyString const& prefix);

    // A boot option "-Name=value": value receives what follows the argument's
    // first "=" when option appears anywhere in it.
    static bool bootOptionValue(CZyString const& argument, char const* option, CZyString& value);

    // Paths follow the software download's path rule (README.md).
    static tZyUInt32 getFileSize(CZyString const& path); // 0 when it cannot be stated
    static bool fileExists(CZyString const& path);
    // Makes sure "/tmp" exists; path receives "/tmp" on success.
    static bool getValidTempPath(CZyString& path);
    static bool deleteFile(CZyString const& path);
    // "/var/" + name + suffix, or false (with a warning) for a name that is
    // empty, ".", ".." or holds a "/": names come from the master.
    static bool makeDumpPath(CZyString const& name, char const* suffix, CZyString& path);
    // Writes a dump file of such a path: created or truncated, mode 0600,
    // never through a link; false when it cannot be opened.
    static bool writeDumpFile(CZyString const& path, tZyUInt8 const* data, tZyUInt32 size);

    // Splits at every single space (no quoting) into at most maxArgs
    // separately allocated arguments followed by a null entry; argv must hold
    // maxArgs + 1 entries. The number of arguments; 0 for an empty line,
    // maxArgs 0 or a null vector.
    static int commandline2SwdlArgv(CZyString const& commandLine, int maxArgs, char** argv);
    static void cleanupSwdlArgv(char** argv, int count);
    // Starts argv[0] through the search path on the own node, with the
    // environment and the standard descriptors of this process, and does not
    // wait: a detached thread reaps the child. The process id, or -1.
    static pid_t SwdlSpawnp(char** argv, int count);
    static pid_t SwdlSpawn(CZyString const& commandLine);

    // Master only: defined by the master's sources (swdl_container), which
    // the slave does not link. Inflation of update-container data in 16 KiB
    // steps through a stream held in *handle (null when none).
    // 0, 0x1200 (null handle, no memory) or 0x120A (zlib refuses).
    static tZyUInt32 zlibInflateStreamInit(z_stream_s** handle);
    // Ends and frees the stream; *handle becomes null.
    static void zlibInflateStreamEnd(z_stream_s** handle);
    // Inflates input from *offset to its end into output (replaced, cut to
    // produced bytes). At the end of the zlib stream feeding stops: *offset
    // then stands behind the last byte consumed and unconsumed counts every
    // byte of input behind it. Output beyond maxOutput bytes stops the call
    // with 0x3029 (output keeps what fitted). 0, 0x1203 (no stream), 0x120A
    // (bad offset, corrupt data, a preset dictionary) or 0x3029.
    static tZyUInt32 zlibInflateStream(CZyBuffer& output, tZyUInt32& produced, tZyUInt32& unconsumed,
                                       CZyBuffer const& input, z_stream_s* stream, tZyUInt32* offset,
                                       tZyUInt32 maxOutput = 0xFFFFFFFFu);
    // The node's free memory (0 when it cannot be stated); the process's
    // heap arena and allocated bytes in the out-parameters (each may be null).
    static tZyUInt64 getMemoryInfo(tZyUInt64* arena, tZyUInt64* allocated);
};

#endif
