// The script runner: a temporary file and "sh" on it, no shell string.
#include <swdljobs/GSwdlScript.hpp>

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "../common/ChildProcess.hpp"
#include "../common/JobTrace.hpp"

#include <plat/fd.h>
#include <plat/syspath.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
#define SCRIPT_SCOPE SWDLJOBS_SCOPE("CGSwdlScript")
CZyTraceScopeDef sPrepareDef(SCRIPT_SCOPE, "prepareSWDL");
CZyTraceScopeDef sSpawnDef(SCRIPT_SCOPE, "spawnProcess");
CZyTraceScopeDef sJoinDef(SCRIPT_SCOPE, "joinProcess");
CZyTraceScopeDef sCopyDef(SCRIPT_SCOPE, "CopyBufferToTempFile");

char const* const kWho = "[SWDL Core] Script";
std::mutex sCounterLock;
tZyUInt32 sCounter = 1;
// A crowded directory is not searched for ever.
int const kMaxNameTries = 1000;
} // namespace

CGSwdlScript::CGSwdlScript(CZyString const& text, bool verbose) : mText(text), mChild(-1), mVerbose(verbose ? 1 : 0) {}

CGSwdlScript::~CGSwdlScript()
{
    mChild = -1;
    if (!mTempPath.isEmpty())
    {
        CZySWDLFileAccessHelper::unlink(mTempPath.getBuffer());
    }
}

tZyInt32 CGSwdlScript::run(bool wantResult)
{
    tZyInt32 const r = prepareSWDL();
    if (r != 0)
    {
        return r;
    }
    tZyInt32 const code = joinProcess();
    return wantResult ? code : 0;
}

tZyInt32 CGSwdlScript::prepareSWDL()
{
    CZyTraceScope scope(sPrepareDef);
    CZyString path;
    if (!CopyBufferToTempFile(mText, path))
    {
        scope.sendFormattedError("%s: Cannot create %s", kWho, path.getBuffer());
        return -1;
    }
    // sh gets the file's native path; it never passes through a shell.
    std::string const native = plat_native_path(path.getBuffer());
    CZyString const arguments((mVerbose != 0 ? "-v " + native : native).c_str());
    tZyUInt32 size = 0;
    if (CZySWDLFileAccessHelper::getFileSize(path.getBuffer(), size) == 0)
    {
        scope.sendFormattedMessage("%s: Script %s available, size=%Xh", kWho, path.getBuffer(), size);
    }
    else
    {
        scope.sendFormattedError("%s: Script %s not available!", kWho, path.getBuffer());
    }
    tZyInt32 const code = spawnProcess("sh", arguments, 10);
    scope.sendFormattedMessage("%s: %d=spawnProcess(%s,%s), code=%d", kWho, static_cast<int>(mChild), "sh",
                               arguments.getBuffer(), code);
    return code;
}

bool CGSwdlScript::CopyBufferToTempFile(CZyString const& text, CZyString& path)
{
    CZyTraceScope scope(sCopyDef);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kMaxNameTries; ++tries)
    {
        tZyUInt32 n;
        {
            std::lock_guard<std::mutex> const guard(sCounterLock);
            n = sCounter++;
        }
        path = CZyString((std::string(getScriptTempDir()) + "script" + std::to_string(n)).c_str());
        scope.sendFormattedWarning("%s: Create %s, SWLL will execute this temporary script!", kWho, path.getBuffer());
        // Never an existing file or link: a name that is taken takes the next number.
        // Once, through libplat: a taken name is no transient error to retry.
        fd = plat_open(path.getBuffer(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST && errno != ELOOP)
        {
            break;
        }
    }
    if (fd < 0)
    {
        scope.sendFormattedError("%s: Cannot open %s", kWho, path.getBuffer());
        return false;
    }
    mTempPath = path;
    tZyUInt32 const length = static_cast<tZyUInt32>(text.getLength());
    tZyInt32 const written = CZySWDLFileAccessHelper::write(fd, text.getBuffer(), length);
    if (written != static_cast<tZyInt32>(length))
    {
        scope.sendFormattedError("%s: %d=write(fd=%d(%s),%d/%Xh)", kWho, written, fd, path.getBuffer(), length, length);
    }
    CZySWDLFileAccessHelper::close(fd);
    return written == static_cast<tZyInt32>(length);
}

tZyInt32 CGSwdlScript::spawnProcess(char const* executable, CZyString const& arguments, tZyInt32 priority)
{
    CZyTraceScope scope(sSpawnDef);
    scope.sendFormattedMessage("pExecutablePath = %s", executable);
    scope.sendFormattedMessage("pArgs = %s", arguments.getBuffer());
    scope.sendFormattedMessage("%s: priority %d not applied (virtual priorities)", kWho, static_cast<int>(priority));
    std::vector<std::string> const argv = SwdlJobChild::argumentVector(executable, arguments.getBuffer());
    mChild = SwdlJobChild::spawn(argv, -1, {});
    int const e = errno;
    scope.sendFormattedWarning("%s: Child process %s (%s) started, PID=%d", kWho, executable, arguments.getBuffer(),
                               static_cast<int>(mChild));
    if (mChild < 0)
    {
        SwdlJobsTrace::errorLog(scope, "%s: spawning child process %s failed (%s)", kWho, executable, strerror(e));
        return -1;
    }
    return 0;
}

tZyInt32 CGSwdlScript::joinProcess()
{
    CZyTraceScope scope(sJoinDef);
    if (mChild < 0)
    {
        return -1;
    }
    int const status = SwdlJobChild::wait(mChild);
    mChild = -1;
    if (status == 0)
    {
        return 0;
    }
    // A signal death is a failure as well: 128 + signal, as a shell reports it.
    int const code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    int const signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    scope.sendFormattedWarning("%s: Executing script returned %Xh, exit code is %d/%Xh, signal is %d%Xh", kWho,
                               static_cast<unsigned>(status), code, static_cast<unsigned>(code), signal,
                               static_cast<unsigned>(signal));
    return code;
}
