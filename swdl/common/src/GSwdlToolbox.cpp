// The toolbox: checksums, conversions, path checks, temporary directory,
// deletion and program starts.
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "SwdlTrace.hpp"

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace
{
#define TB_SCOPE SWDL_SCOPE_PREFIX "CGSwdlToolbox"
CZyTraceScopeDef sChecksumDef(TB_SCOPE, "CalculateChecksum");
CZyTraceScopeDef sMathDef(TB_SCOPE, "math");
CZyTraceScopeDef sPathDef(TB_SCOPE, "CheckPathPrefix");
CZyTraceScopeDef sTempDef(TB_SCOPE, "getValidTempPath");
CZyTraceScopeDef sDeleteDef(TB_SCOPE, "deleteFile");
CZyTraceScopeDef sDumpDef(TB_SCOPE, "makeDumpPath");
CZyTraceScopeDef sArgvDef(TB_SCOPE, "argv");
CZyTraceScopeDef sSpawnDef(TB_SCOPE, "spawn");

char const* const sTempPath = "/tmp";

char const* errorTableText(tZyUInt32 code)
{
    switch (code)
    {
    case 0x0000:
        return "no error";
    case 0x1200:
        return "medium failure";
    case 0x1201:
        return "medium structure";
    case 0x1202:
        return "medium wrong format";
    case 0x1203:
        return "medium missing file";
    case 0x1204:
        return "medium no CRC";
    case 0x1205:
        return "medium no signature";
    case 0x1206:
        return "medium wrong configuration";
    case 0x1208:
        return "CRC error in data";
    case 0x1209:
        return "signature error in data";
    case 0x120A:
        return "error while inflating zlib-compressed data";
    case 0x120B:
        return "error while deflating data (zlib-compression)";
    case 0x120C:
        return "no CPU Tag for all download objects";
    case 0x120D:
        return "wrong CPU Tag, valid are CPU=Intel or CPU=Jacinto";
    case 0x120E:
        return "unspecific error with data/medium";
    case 0x120F:
        return "data error/corrupted data";
    case 0x2000:
        return "MOST device failure";
    case 0x2011:
        return "MOST device not reachable (busy?)";
    case 0x2020:
        return "MOST timeout (no answer)";
    case 0x2100:
        return "MOST communication";
    case 0x2101:
        return "MOST no file file transfer";
    case 0x2102:
        return "MOST security check";
    case 0x2103:
        return "MOST device programming";
    case 0x2201:
        return "MOST memory erase";
    case 0x2202:
        return "MOST memory programming";
    case 0x2300:
        return "MOST new SW";
    case 0x2301:
        return "MOST blockcount";
    case 0x2302:
        return "MOST checksum";
    case 0x2303:
        return "MOST signature";
    case 0x2305:
        return "MOST range";
    case 0x3000:
        return "Reset unexpected";
    case 0x3011:
        return "device not reachable";
    case 0x3012:
        return "device answer";
    case 0x3013:
        return "device communication";
    case 0x3014:
        return "device file transfer";
    case 0x3015:
        return "device security check";
    case 0x3016:
        return "device programming";
    case 0x3017:
        return "device failure";
    case 0x3018:
        return "device memory erase";
    case 0x3019:
        return "device memory programming";
    case 0x3020:
        return "device new SW";
    case 0x3021:
        return "device blockcount";
    case 0x3022:
        return "device memory range";
    case 0x3023:
        return "device activation";
    case 0x3024:
        return "device activation (wrong module)";
    case 0x3025:
        return "device module activation";
    case 0x3026:
        return "device signature activation";
    case 0x3027:
        return "IOC verify/CRC";
    case 0x3028:
        return "DiagIF out of sequence";
    case 0x3029:
        return "SWDL out of memory";
    case 0x302A:
        return "no disk space";
    case 0x302B:
        return "core disconnected";
    case 0x3030:
        return "Error with permissions/access rights";
    case 0x3101:
        return "LOGISTIC_INDEX_OUT_OF_RANGE";
    case 0x3102:
        return "LOGISTIC_NO_FINGERPRINT_SET";
    case 0x3103:
        return "LOGISTIC_NO_CURRENT_MODULE";
    case 0x3104:
        return "LOGISTIC_CRC_OR_SIGNATURE_ERROR";
    case 0x3105:
        return "LOGISTIC_FILE_ERROR";
    case 0x3106:
        return "LOGISTIC_FATAL_ERROR";
    case 0xA302:
        return "CRC_CHECK_ERR of a file";
    default:
        return "??????";
    }
}

// zlib's crc32 works on the inverted running value.
tZyUInt32 crc32Continue(tZyUInt32 running, tZyUInt8 const* data, tZyUInt32 length)
{
    return ~static_cast<tZyUInt32>(
        ::crc32(static_cast<uLong>(~running & 0xFFFFFFFFu), data, static_cast<uInt>(length)));
}

// Waits for one child in a thread of its own, so that it never stays a
// zombie and nobody's own waits are disturbed.
void reapDetached(pid_t pid)
{
    std::thread(
        [pid]()
        {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
}
} // namespace

CZyString CGSwdlToolbox::getErrorText(tZyUInt32 code)
{
    char text[96];
    tZyUInt32 const low = code & 0xFFFFu;
    std::snprintf(text, sizeof text, "%Xh=%s%s", low, errorTableText(code),
                  (low & 0x8000u) != 0 ? "(old/unsupported error code)" : "");
    return CZyString(text);
}

tZyUInt32 CGSwdlToolbox::hexCharToInt(char const* c)
{
    if (c == nullptr)
    {
        return 0;
    }
    if (*c >= '0' && *c <= '9')
    {
        return static_cast<tZyUInt32>(*c - '0');
    }
    if (*c >= 'A' && *c <= 'F')
    {
        return static_cast<tZyUInt32>(*c - 'A' + 10);
    }
    if (*c >= 'a' && *c <= 'f')
    {
        return static_cast<tZyUInt32>(*c - 'a' + 10);
    }
    return 0;
}

tZyUInt32 CGSwdlToolbox::hexStringToUInt(CZyString const& text)
{
    tZyUInt32 value = 0;
    for (char const* p = text.getBuffer(); *p != '\0'; ++p)
    {
        value = (value << 4) | hexCharToInt(p);
    }
    return value;
}

tZyUInt32 CGSwdlToolbox::getUInt32LE(tZyUInt8 const* p)
{
    return static_cast<tZyUInt32>(p[0]) | static_cast<tZyUInt32>(p[1]) << 8 | static_cast<tZyUInt32>(p[2]) << 16 |
           static_cast<tZyUInt32>(p[3]) << 24;
}

tZyUInt16 CGSwdlToolbox::getUInt16LE(tZyUInt8 const* p)
{
    return static_cast<tZyUInt16>(p[0] | p[1] << 8);
}

tZyUInt32 CGSwdlToolbox::swap32(tZyUInt32 v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

tZyUInt16 CGSwdlToolbox::swap16(tZyUInt16 v)
{
    return static_cast<tZyUInt16>((v >> 8) | (v << 8));
}

tZyUInt32 CGSwdlToolbox::CalculateChecksum(EChecksumKind kind, tZyUInt8 const* data, tZyUInt32 length,
                                           tZyUInt32* result)
{
    CZyTraceScope scope(sChecksumDef);
    static char const* const start[] = {
        "[SWDL] Toolbox: Calculation CRC16 checksum...", "[SWDL] Toolbox: Calculation 16 bit checksum...",
        "[SWDL] Toolbox: Calculation 8 bit checksum...", "[SWDL] Toolbox: Calculation CRC32 checksum..."};
    scope.sendMessage(start[kind <= CHECKSUM_CRC32 ? kind : CHECKSUM_CRC32]);
    if (data == nullptr || result == nullptr)
    {
        scope.sendError("[SWDL] Toolbox: NULL-pointer for checksum and/or init data");
        return SwdlError::OUT_OF_MEMORY;
    }
    switch (kind)
    {
    case CHECKSUM_CRC16:
        scope.sendFormattedError("[SWDL] Toolbox: CRC16 checksum not supported, error=%Xh", SwdlError::IOC_VERIFY_CRC);
        return SwdlError::IOC_VERIFY_CRC;
    case CHECKSUM_SUM16:
    {
        tZyUInt16 s = static_cast<tZyUInt16>(*result);
        for (tZyUInt32 i = 0; i < length; ++i)
        {
            s = static_cast<tZyUInt16>(s + data[i]);
        }
        *result = static_cast<tZyUInt16>(~((s & 0xFFu) + (s >> 8)));
        if (sChecksumDef.isFlagSet(0x08))
        {
            scope.sendMessageUnconditionally(
                "[SWDL] Toolbox: The checksum is computed as the 16-bit sum of all bytes, followed by adding the upper "
                "and lower bytes, and taking the 1s compliment.");
        }
        return SwdlError::NO_ERROR;
    }
    case CHECKSUM_SUM8:
    {
        tZyUInt8 s = static_cast<tZyUInt8>(*result);
        for (tZyUInt32 i = 0; i < length; ++i)
        {
            s = static_cast<tZyUInt8>(s + data[i]);
        }
        *result = static_cast<tZyUInt8>(~s);
        return SwdlError::NO_ERROR;
    }
    case CHECKSUM_CRC32:
    default:
        if (length != 0)
        {
            crc32Update(length, *result, data, true);
        }
        return SwdlError::NO_ERROR;
    }
}

void CGSwdlToolbox::crc32Update(tZyUInt32 length, tZyUInt32& crc, tZyUInt8 const* data, bool final)
{
    if (length == 0 || data == nullptr)
    {
        crc = ~crc;
        return;
    }
    crc = crc32Continue(crc, data, length);
    if (final)
    {
        crc = ~crc;
    }
}

tZyUInt32 CGSwdlToolbox::SwdlCeil(double value)
{
    tZyUInt32 result = static_cast<tZyUInt32>(value);
    if (static_cast<double>(result) < value)
    {
        ++result;
    }
    CZyTraceScope(sMathDef).sendFormattedMessage("[SWDL] Ceil: round %f up to next integer = %d/%Xh", value,
                                                 static_cast<int>(result), result);
    return result;
}

tZyUInt32 CGSwdlToolbox::SwdlPow(tZyUInt32 base, tZyUInt32 exponent)
{
    tZyUInt32 result = 1;
    for (tZyUInt32 i = 0; i < exponent; ++i)
    {
        result *= base;
    }
    CZyTraceScope(sMathDef).sendFormattedMessage("[SWDL] Pow: %d pow %d = %d", static_cast<int>(base),
                                                 static_cast<int>(exponent), static_cast<int>(result));
    return result;
}

tZyUInt64 CGSwdlToolbox::getTimeMs()
{
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
    {
        return 0;
    }
    return (static_cast<tZyUInt64>(now.tv_sec) * 1000000000u + static_cast<tZyUInt64>(now.tv_nsec)) / 1000000u;
}

tZyUInt64 CGSwdlToolbox::getMonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<tZyUInt64>(now.tv_sec) * 1000u + static_cast<tZyUInt64>(now.tv_nsec) / 1000000u;
}

bool CGSwdlToolbox::bootOptionValue(CZyString const& argument, char const* option, CZyString& value)
{
    std::string const text(argument.getBuffer(), argument.getByteLength());
    if (text.find(option) == std::string::npos)
    {
        return false;
    }
    value = CZyString(text.substr(text.find('=') + 1).c_str());
    return true;
}

bool CGSwdlToolbox::CheckPathPrefix(CZyString const& path, CZyString const& prefix)
{
    CZyTraceScope scope(sPathDef);
    std::string p(path.getBuffer(), path.getByteLength());
    for (char& c : p)
    {
        if (c == '\\')
        {
            c = '/';
        }
    }
    std::string const pre(prefix.getBuffer(), prefix.getByteLength());
    if (!pre.empty() && p.compare(0, pre.size(), pre) != 0)
    {
        scope.sendFormattedWarning("Path %s does not begin with prefix %s", p.c_str(), pre.c_str());
        return false;
    }
    // Every ".." component, the last one included, could leave the prefix.
    for (std::size_t begin = 0; begin <= p.size();)
    {
        std::size_t end = p.find('/', begin);
        if (end == std::string::npos)
        {
            end = p.size();
        }
        if (p.compare(begin, end - begin, "..") == 0)
        {
            scope.sendFormattedWarning("Path %s contains ../", p.c_str());
            return false;
        }
        begin = end + 1;
    }
    if (p.size() <= pre.size() || p[pre.size()] != '/')
    {
        scope.sendFormattedWarning("Path %s does not begin with / after prefix: %s", p.c_str(), pre.c_str());
        return false;
    }
    return true;
}

tZyUInt32 CGSwdlToolbox::getFileSize(CZyString const& path)
{
    tZyUInt32 size = 0;
    if (CZySWDLFileAccessHelper::getFileSize(path.getBuffer(), size) != 0)
    {
        return 0;
    }
    return size;
}

bool CGSwdlToolbox::fileExists(CZyString const& path)
{
    struct stat record;
    return CZySWDLFileAccessHelper::stat(path.getBuffer(), &record) == 0;
}

bool CGSwdlToolbox::getValidTempPath(CZyString& path)
{
    CZyTraceScope scope(sTempDef);
    CZyString const mapped = CZySWDLFileAccessHelper::mapPath(sTempPath);
    struct stat record;
    if (plat_stat(mapped.getBuffer(), &record) == 0 && S_ISDIR(record.st_mode))
    {
        scope.sendFormattedMessage("Temp Path %s already exists", sTempPath);
    }
    else
    {
        scope.sendFormattedMessage("Calling mkdir to create %s", sTempPath);
        if (plat_mkdir(mapped.getBuffer(), 0755) != 0)
        {
            int const e = errno;
            // Another thread may have made it since the check.
            bool const madeMeanwhile =
                e == EEXIST && plat_stat(mapped.getBuffer(), &record) == 0 && S_ISDIR(record.st_mode);
            if (!madeMeanwhile)
            {
                if (e == EEXIST)
                {
                    scope.sendFormattedError("Unable to create dir %s", sTempPath);
                }
                else
                {
                    scope.sendFormattedError("[SWDL] getValidTempPath: error creating temp dir %s, ernno=%d(%s)",
                                             sTempPath, e, strerror(e));
                }
                return false;
            }
        }
    }
    path = sTempPath;
    return true;
}

bool CGSwdlToolbox::deleteFile(CZyString const& path)
{
    if (plat_unlink(CZySWDLFileAccessHelper::mapPath(path.getBuffer()).getBuffer()) != 0)
    {
        int const e = errno;
        CZyTraceScope(sDeleteDef)
            .sendFormattedError("[SWDL] deleteFile: error deleteing file %s, ernno=%d(%s)", path.getBuffer(), e,
                                strerror(e));
        return false;
    }
    return true;
}

bool CGSwdlToolbox::makeDumpPath(CZyString const& name, char const* suffix, CZyString& path)
{
    std::string const n(name.getBuffer(), name.getByteLength());
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos)
    {
        CZyTraceScope(sDumpDef).sendFormattedWarning("[SWDL Core] %s not dumped: unsafe name", n.c_str());
        return false;
    }
    path = CZyString("/var/") + name + CZyString(suffix != nullptr ? suffix : "");
    return true;
}

bool CGSwdlToolbox::writeDumpFile(CZyString const& path, tZyUInt8 const* data, tZyUInt32 size)
{
    int handle =
        CZySWDLFileAccessHelper::open(path.getBuffer(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle < 0)
    {
        return false;
    }
    if (size > 0)
    {
        CZySWDLFileAccessHelper::write(handle, data, size);
    }
    CZySWDLFileAccessHelper::close(handle);
    return true;
}

int CGSwdlToolbox::commandline2SwdlArgv(CZyString const& commandLine, int maxArgs, char** argv)
{
    CZyTraceScope scope(sArgvDef);
    if (commandLine.isEmpty() || maxArgs <= 0 || argv == nullptr)
    {
        scope.sendFormattedError(
            "[SWDL] commandline2SwdlArgv: none of commandline(%s), maxArgCnt(%d), argv(%p) may by empty or NULL!",
            commandLine.getBuffer(), maxArgs, static_cast<void*>(argv));
        return 0;
    }
    char const* p = commandLine.getBuffer();
    char const* const end = p + commandLine.getByteLength();
    int count = 0;
    while (p < end && count < maxArgs)
    {
        char const* stop = static_cast<char const*>(std::memchr(p, ' ', static_cast<std::size_t>(end - p)));
        if (stop == nullptr)
        {
            stop = end;
        }
        std::size_t const n = static_cast<std::size_t>(stop - p);
        char* arg = static_cast<char*>(std::malloc(n + 1));
        if (arg == nullptr)
        {
            break;
        }
        std::memcpy(arg, p, n);
        arg[n] = '\0';
        argv[count] = arg;
        scope.sendFormattedMessage("[SWDL] commandline2SwdlArgv: argv[%d]=%s", count, arg);
        ++count;
        p = stop;
        while (p < end && *p == ' ')
        {
            ++p;
        }
    }
    argv[count] = nullptr;
    return count;
}

void CGSwdlToolbox::cleanupSwdlArgv(char** argv, int count)
{
    CZyTraceScope scope(sArgvDef);
    if (argv == nullptr)
    {
        scope.sendError("[SWDL] cleanupSwdlArgv: Ups - argv is NULL!");
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        if (argv[i] == nullptr)
        {
            scope.sendFormattedError("[SWDL] cleanupSwdlArgv: Ups - argv[%d] is NULL!", i);
            continue;
        }
        std::free(argv[i]);
        argv[i] = nullptr;
    }
}

pid_t CGSwdlToolbox::SwdlSpawnp(char** argv, int count)
{
    CZyTraceScope scope(sSpawnDef);
    if (argv == nullptr || count <= 0 || argv[0] == nullptr)
    {
        scope.sendFormattedError("[SWDL] Spawnp: none of argv(%p) or argc(%d) may by NULL!", static_cast<void*>(argv),
                                 count);
        return -1;
    }
    // The own node, this process's environment and standard descriptors.
    pid_t const pid = plat_spawn(nullptr, argv[0], argv, nullptr);
    if (pid < 0)
    {
        int const e = errno;
        scope.sendFormattedError("[SWDL] Spawnp: error spawning %s, ernno=%d(%s)", argv[0], e, strerror(e));
        return -1;
    }
    reapDetached(pid);
    scope.sendFormattedMessage("[SWDL] pawnp: spawning %s, PID=%d", argv[0], static_cast<int>(pid));
    return pid;
}

pid_t CGSwdlToolbox::SwdlSpawn(CZyString const& commandLine)
{
    CZyTraceScope(sSpawnDef).sendFormattedMessage("[SWDL] Spawn: spawning '%s'!", commandLine.getBuffer());
    char* argv[MAX_SPAWN_ARGS + 1] = {};
    int const count = commandline2SwdlArgv(commandLine, MAX_SPAWN_ARGS, argv);
    pid_t const pid = SwdlSpawnp(argv, count);
    cleanupSwdlArgv(argv, count);
    return pid;
}
