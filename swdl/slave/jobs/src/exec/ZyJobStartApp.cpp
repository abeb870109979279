// The start-application job: copy, CRC-32, MD5 and signature, then spawn.
#include <swdljobs/ZyJobStartApp.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/AES.hpp"
#include "../common/ChildProcess.hpp"
#include "../common/JobPaths.hpp"
#include "../common/JobTrace.hpp"
#include "../common/MD5.hpp"

#include <plat/fd.h>
#include <plat/syspath.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
#define SA_SCOPE SWDLJOBS_SCOPE("CZyJobStartApp")
CZyTraceScopeDef sCtorDef(SA_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(SA_SCOPE, "dtor");
CZyTraceScopeDef sExecuteDef(SA_SCOPE, "execute");
CZyTraceScopeDef sInitDef(SA_SCOPE, "init");
CZyTraceScopeDef sCheckDef(SA_SCOPE, "check");
CZyTraceScopeDef sSpawnDef(SA_SCOPE, "spawnProcess");

using namespace ZySWDLKeys;

char const* const kWho = "[SWDL Core] StartApp";
char const* const kShmem = "/dev/shmem/";
tZyUInt32 const kKeyRecord = 2;
size_t const kReadChunk = 32768;

tZyInt32 keep(tZyInt32 result, tZyInt32 code)
{
    return result != 0 ? result : code;
}

int hexDigit(char c)
{
    return isxdigit(static_cast<unsigned char>(c)) ? static_cast<int>(CGSwdlToolbox::hexCharToInt(&c)) : -1;
}

// Exactly 2 * out.size() digits, else false.
bool decodeHex(std::string const& text, std::vector<tZyUInt8>& out)
{
    if (text.size() != 2 * out.size())
    {
        return false;
    }
    for (size_t i = 0; i < out.size(); ++i)
    {
        int const hi = hexDigit(text[2 * i]);
        int const lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
        {
            return false;
        }
        out[i] = static_cast<tZyUInt8>(hi << 4 | lo);
    }
    return true;
}

char const* levelName(tZyUInt32 level)
{
    static char const* const kNames[] = {"NONE", "MIDDLE", "NEARLY_HIGH"};
    return level < 3 ? kNames[level] : "HIGH";
}

// A plain file name: no "/", not "." or "..", not empty.
bool plainName(std::string const& name)
{
    return !name.empty() && name != "." && name.find('/') == std::string::npos && !SwdlJobPaths::hasDotDot(name);
}
} // namespace

CZyJobStartApp::CZyJobStartApp(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mDataObject(getDataObject()), mResult(0), mSignature("(MissingSignature)"),
      mExpectedMD5("(MissingMD5)"), mExpectedCRC32(0), mApplicationFile("(MissingApplication)")
{
    CZyTraceScope(sCtorDef).sendMessage("CZyJobStartApp created");
    // The accessor asserts and gives "" when the table is shorter.
    mKey = CGSwdlDevCtrlConfig::getKey(kKeyRecord);
}

CZyJobStartApp::~CZyJobStartApp()
{
    CZyTraceScope(sDtorDef).sendMessage("CZyJobStartApp deleted");
}

void CZyJobStartApp::execute()
{
    CZyTraceScope scope(sExecuteDef);
    scope.sendFormattedMessage("%s: Starting application for dataObject %s", kWho, mDataObject->getName().getBuffer());
    if (!CGSwdlDevCtrlConfig::isStartAppCheckDisabled() &&
        mDataObject->getValue(KEY_ExecutionCondition) != KEY_ProcessAfterCheckMemory)
    {
        mResult = 0x3015;
        SwdlJobsTrace::errorLog(scope,
                                "%s: No successful CheckMemory performed so starting application is not allowed! SWDL "
                                "error is %Xh(%s)!",
                                kWho, static_cast<unsigned>(mResult),
                                CGSwdlToolbox::getErrorText(static_cast<tZyUInt32>(mResult)).getBuffer());
        finish(static_cast<tZyUInt32>(mResult));
        return;
    }
    mResult = init(mDataObject);
    if (mResult == 0)
    {
        mResult = check();
    }
    if (mResult == 0 && spawnProcess(mExecutable, mArguments, 10, false) == -1)
    {
        mResult = 0x3020;
    }
    finish(static_cast<tZyUInt32>(mResult));
}

tZyInt32 CZyJobStartApp::init(IZySWDLBaseData* dataObject)
{
    CZyTraceScope scope(sInitDef);
    tZyInt32 result = 0;
    auto required = [&](char const* key, CZyString& into)
    {
        if (!dataObject->hasKey(key))
        {
            scope.sendFormattedError("%s: Missing key %s", kWho, key);
            result = 0x1201;
            return;
        }
        into = dataObject->getValue(key);
    };
    required(KEY_Signature, mSignature);
    required(KEY_MD5, mExpectedMD5);
    CZyString crcText;
    required(KEY_CRC32, crcText);
    mExpectedCRC32 = dataObject->getValueHex(KEY_CRC32);
    if (dataObject->hasKey(KEY_Args))
    {
        mArguments = dataObject->getValue(KEY_Args);
    }
    mApplicationFile = CZyString((std::string(dataObject->getValue(KEY_MountPoint).getBuffer()) +
                                  dataObject->getValue(KEY_SourcePath).getBuffer())
                                     .c_str());
    if (result != 0)
    {
        return result;
    }
    if (!dataObject->hasKey(KEY_On))
    {
        std::string const name = dataObject->getValue(KEY_Name).getBuffer();
        // The name comes from the master: it must stay inside the directory.
        if (!plainName(name))
        {
            scope.sendFormattedError("%s: Name '%s' is no plain file name", kWho, name.c_str());
            return 0x1201;
        }
        CZyString const destination((kShmem + name).c_str());
        scope.sendFormattedWarning("%s: copy %s to %s", kWho, mApplicationFile.getBuffer(), destination.getBuffer());
        if (!copyToShmem(mApplicationFile, destination))
        {
            // Never the check of an older file of that name.
            SwdlJobsTrace::errorLog(scope, "%s: copy of %s to %s failed", kWho, mApplicationFile.getBuffer(),
                                    destination.getBuffer());
            return 0x3014;
        }
        mApplicationFile = destination;
        scope.sendFormattedMessage("%s: new executable=%s", kWho, mApplicationFile.getBuffer());
        mExecutable = CZyString(plat_native_path(destination.getBuffer()).c_str());
    }
    else
    {
        std::string args = dataObject->getValue(KEY_On).getBuffer();
        args += " " + plat_native_path(mApplicationFile.getBuffer());
        if (!mArguments.isEmpty())
        {
            args += std::string(" ") + mArguments.getBuffer();
        }
        mExecutable = "on";
        mArguments = CZyString(args.c_str());
    }
    return 0;
}

bool CZyJobStartApp::copyToShmem(CZyString const& source, CZyString const& destination)
{
    CZyTraceScope scope(sInitDef);
    int in = CZySWDLFileAccessHelper::open(source.getBuffer(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0)
    {
        return false;
    }
    // A new file each time: an old one, or a link planted under the name, is
    // replaced and never written through.
    plat_unlink(destination.getBuffer());
    int out = plat_open(destination.getBuffer(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    bool ok = out >= 0;
    std::vector<char> buffer(kReadChunk);
    while (ok)
    {
        tZyInt32 const n = CZySWDLFileAccessHelper::read(in, buffer.data(), static_cast<tZyUInt32>(buffer.size()));
        if (n <= 0)
        {
            ok = n == 0;
            break;
        }
        ok = CZySWDLFileAccessHelper::write(out, buffer.data(), static_cast<tZyUInt32>(n)) == n;
    }
    CZySWDLFileAccessHelper::close(in);
    if (out >= 0)
    {
        // Executable, never world-writable.
        if (ok && CZySWDLFileAccessHelper::fchmod(out, 0x755) != 0)
        {
            int const e = errno;
            scope.sendFormattedError("%s: error with chmod(%s,%o), errno=%d(%s)", kWho, destination.getBuffer(), 0755,
                                     e, strerror(e));
        }
        else if (ok)
        {
            scope.sendFormattedMessage("%s: mark app executable, chmod(%s,%o)", kWho, destination.getBuffer(), 0755);
        }
        CZySWDLFileAccessHelper::close(out);
    }
    return ok;
}

tZyInt32 CZyJobStartApp::check()
{
    CZyTraceScope scope(sCheckDef);
    scope.sendFormattedMessage("%s: Checking %s", kWho, mApplicationFile.getBuffer());
    tZyInt32 result = 0;
    std::vector<tZyUInt8> buffer(kReadChunk);
    errno = 0;
    sync();
    if (errno != 0)
    {
        int const e = errno;
        scope.sendFormattedWarning("%s: SYNC() with errno %d(%s)", kWho, e, strerror(e));
    }
    int fd = CZySWDLFileAccessHelper::open(mApplicationFile.getBuffer(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
    {
        int const e = errno;
        SwdlJobsTrace::errorLog(scope, "%s: Unable to open %s, errno=%d(%s)", kWho, mApplicationFile.getBuffer(), e,
                                strerror(e));
        return 0x3011;
    }
    tZyUInt32 crc = 0xFFFFFFFFu;
    MD5Context md5;
    MD5Begin(&md5);
    for (;;)
    {
        tZyInt32 const n = CZySWDLFileAccessHelper::read(fd, buffer.data(), static_cast<tZyUInt32>(buffer.size()));
        if (n <= 0)
        {
            if (n < 0)
            {
                int const e = errno;
                scope.sendFormattedError("%s: Error reading %s, errno=%d(%s(", kWho, mApplicationFile.getBuffer(), e,
                                         strerror(e));
                result = 0x3014;
            }
            break;
        }
        CGSwdlToolbox::crc32Update(static_cast<tZyUInt32>(n), crc, buffer.data(), false);
        MD5Add(&md5, buffer.data(), static_cast<size_t>(n));
    }
    crc = ~crc;
    MD5End(&md5);
    std::string const digest = MD5HexText(&md5);
    CZySWDLFileAccessHelper::close(fd);

    if (crc == mExpectedCRC32)
    {
        scope.sendFormattedMessage("%s: CRC32 OK", kWho);
    }
    else
    {
        scope.sendFormattedError("%s: CRC32 mismatch (Soll=%08Xh/Ist=%08Xh)", kWho, mExpectedCRC32, crc);
        result = keep(result, 0x3027);
    }
    std::string const expected = mExpectedMD5.getBuffer();
    // Case matters: the digest text is upper case.
    if (digest != expected)
    {
        scope.sendFormattedError("%s: MD5 mismatch (Soll=%s/Ist=%s)", kWho, expected.c_str(), digest.c_str());
        return keep(result, 0x3027);
    }
    scope.sendFormattedMessage("%s: MD5 OK, check with AES", kWho);
    std::vector<tZyUInt8> key(32);
    std::vector<tZyUInt8> signature(16, 0);
    std::string decrypted;
    // A key or signature of any other length or digit is a mismatch.
    if (decodeHex(mKey.getBuffer(), key) && decodeHex(mSignature.getBuffer(), signature))
    {
        AES aes;
        aes.SetSizes(static_cast<int>(8 * key.size()), 128);
        aes.PrepareDecryption(key.data());
        tZyUInt8 plain[16];
        aes.Decrypt(signature.data(), plain, static_cast<unsigned>((signature.size() * 8) / 128), AES::CBC);
        char text[33];
        for (int i = 0; i < 16; ++i)
        {
            snprintf(text + 2 * i, 3, "%02X", plain[i]);
        }
        decrypted = text;
    }
    if (!decrypted.empty() && decrypted == expected)
    {
        scope.sendFormattedMessage("%s: AES OK", kWho);
        return result;
    }
    scope.sendFormattedError("%s: AES NOK (MD5 does not match decypted signature)", kWho);
    tZyUInt32 const level = CGSwdlDevCtrlConfig::getSecurityLevel();
    if (level >= CGSwdlDevCtrlConfig::SECURITY_HIGH)
    {
        return keep(result, 0x3027);
    }
    scope.sendFormattedWarning("%s: AES NOK, skip error due to security level %d (%s)", kWho, level, levelName(level));
    scope.sendFormattedWarning("%s: Base=%s, MD5=%s, got %s)", kWho, mSignature.getBuffer(), expected.c_str(),
                               decrypted.c_str());
    return result;
}

tZyInt32 CZyJobStartApp::spawnProcess(CZyString const& executable, CZyString const& arguments, tZyInt32 priority,
                                      bool noZombie)
{
    CZyTraceScope scope(sSpawnDef);
    scope.sendFormattedMessage("%s: executable path=%s, args=%s", kWho, executable.getBuffer(), arguments.getBuffer());
    scope.sendFormattedMessage("%s: priority %d not applied (virtual priorities), noZombie=%d", kWho,
                               static_cast<int>(priority), noZombie ? 1 : 0);
    std::vector<std::string> const argv = SwdlJobChild::argumentVector(executable.getBuffer(), arguments.getBuffer());
    pid_t const pid = SwdlJobChild::spawn(argv, -1, {});
    int const e = errno;
    scope.sendFormattedWarning("%s: Child process %s (%s) started, PID=%d", kWho, executable.getBuffer(),
                               arguments.getBuffer(), static_cast<int>(pid));
    if (pid < 0)
    {
        SwdlJobsTrace::errorLog(scope, "%s: Spawning child process %s failed, errno=%d(%s)", kWho,
                                executable.getBuffer(), e, strerror(e));
        return -1;
    }
    // The job does not wait for the application; a detached reaper does.
    std::thread([pid] { SwdlJobChild::wait(pid); }).detach();
    return 0;
}
