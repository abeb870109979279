// The rpm worker: command, child process, non-blocking reads of its output.
#include "ZySwdlRpmWorker.hpp"

#include "ZySwdlRpmWorkerEvent.hpp"

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "../common/ChildProcess.hpp"
#include "../common/JobTrace.hpp"

#include <plat/syspath.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

CZyClassID const CZySwdlRpmWorkerEvent::sClassID("CZySwdlRpmWorkerEvent");

namespace
{
#define RPMW_SCOPE SWDLJOBS_SCOPE("CZySwdlRpmWorker")
CZyTraceScopeDef sDtorDef(RPMW_SCOPE, "dtor");
CZyTraceScopeDef sExecuteDef(RPMW_SCOPE, "execute");
CZyTraceScopeDef sStartDef(RPMW_SCOPE, "startRpm");
CZyTraceScopeDef sStatusDef(RPMW_SCOPE, "checkStatus");
CZyTraceScopeDef sMessageDef(RPMW_SCOPE, "checkRpmMessage");
CZyTraceScopeDef sPrepareDef(RPMW_SCOPE, "prepareRpmPackageExecution");

// The package database of the unit, shared with the package manager.
char const* const kDatabase = "/var/opt/sys/lib/rpm";
size_t const kListBytes = 2048;
int const kPollMs = 50;
int const kStopGraceMs = 5000;

bool endsWithNoCase(std::string const& text, char const* suffix)
{
    size_t const n = strlen(suffix);
    if (text.size() < n)
    {
        return false;
    }
    for (size_t i = 0; i < n; ++i)
    {
        if (tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
        {
            return false;
        }
    }
    return true;
}

// The world's root, "" outside a world.
std::string worldRoot()
{
    std::string root = plat_system_path("/");
    root.erase(root.size() - 1);
    return root;
}

// The install options a package list may give rpm. Any other word goes after
// "--", where rpm reads it as a package file: an option such as --eval or
// --rcfile would let the list run commands or redirect the tool.
char const* const kListOptions[] = {"--upgrade",    "--install",  "--freshen",      "--verbose",     "--hash",
                                    "--percent",    "--nodeps",   "--force",        "--replacepkgs", "--replacefiles",
                                    "--oldpackage", "--test",     "--excludedocs",  "--ignorearch",  "--ignoreos",
                                    "--ignoresize", "--badreloc", "--force-debian", "--quiet"};
// Those that take the next word as their value, or "=value".
char const* const kListValueOptions[] = {"--dbpath", "--root", "--relocate", "--prefix", "--excludepath"};
// Letters of a short cluster such as "-Uvh".
char const* const kListShortLetters = "UiFvh";

// 0: not an allowed option, 1: an option alone, 2: an option whose value is
// the next word.
int listOptionWords(std::string const& w)
{
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-')
    {
        return w.find_first_not_of(kListShortLetters, 1) == std::string::npos ? 1 : 0;
    }
    for (char const* o : kListOptions)
    {
        if (w == o)
        {
            return 1;
        }
    }
    for (char const* o : kListValueOptions)
    {
        size_t const n = strlen(o);
        if (w == o)
        {
            return 2;
        }
        if (w.compare(0, n, o) == 0 && w.size() > n && w[n] == '=')
        {
            return 1;
        }
    }
    return 0;
}

bool hasOption(std::vector<std::string> const& words, char const* option)
{
    size_t const n = strlen(option);
    return std::any_of(words.begin(), words.end(),
                       [&](std::string const& w)
                       { return w.compare(0, n, option) == 0 && (w.size() == n || w[n] == '='); });
}

char const* kindText(CZySwdlRpmOutput::EKind kind)
{
    switch (kind)
    {
    case CZySwdlRpmOutput::NEWER:
        return "ERROR from RPM: a newer package is already installed!";
    case CZySwdlRpmOutput::ALREADY:
        return "WARNING from RPM Package already installed. Ignore it. ";
    case CZySwdlRpmOutput::DEPENDENCIES:
        return "ERROR from RPM: need another package to be installed first!";
    default:
        return nullptr;
    }
}
} // namespace

CZySwdlRpmWorker::CZySwdlRpmWorker(CZyString const& packagePath)
    : mPackagePath(packagePath.getBuffer()), mStatus(CZySwdlRpmOutput::IDLE), mProgress(0), mError(0),
      mStep(STEP_PREPARE), mPipe(-1), mChild(-1), mOutputEnded(false), mPackageCount(0)
{
}

CZySwdlRpmWorker::~CZySwdlRpmWorker()
{
    CZyTraceScope scope(sDtorDef);
    if (mPipe >= 0)
    {
        close(mPipe);
        mPipe = -1;
    }
    if (mChild > 0)
    {
        // Stopped by the job's watchdog: the tool is ended and reaped, never left.
        scope.sendFormattedWarning("RPM still runs (PID=%d): stopping it", static_cast<int>(mChild));
        SwdlJobChild::stop(mChild, kStopGraceMs);
        mChild = -1;
    }
}

void CZySwdlRpmWorker::post(tZyUInt32 state, tZyUInt8 progress, tZyUInt32 error, tZyUInt8 heartbeat)
{
    CZySwdlRpmWorkerEvent::create(SZySwdlRpmWorkerEventData{state, progress, error, heartbeat})->send();
}

int CZySwdlRpmWorker::execute()
{
    CZyTraceScope scope(sExecuteDef);
    scope.sendFormattedMessage("RPM Worker: internal state=%d (entry)", static_cast<int>(mStep));
    int sleepMs = kPollMs;
    switch (mStep)
    {
    case STEP_PREPARE:
        post(CZySwdlRpmOutput::IDLE, 0, 0, 0);
        mStep = prepareRpmPackageExecution() ? STEP_START : STEP_FAILED;
        break;
    case STEP_START:
        post(CZySwdlRpmOutput::WORKING, 0, 0, 0);
        mStep = startRpm() ? STEP_POLL : STEP_FAILED;
        break;
    case STEP_DONE:
        // Idle until the job stops the worker.
        sleepMs = -1;
        break;
    case STEP_FAILED:
        mStatus = CZySwdlRpmOutput::ERROR;
        post(mStatus, mProgress, mError, 0);
        mStep = STEP_DONE;
        break;
    default:
    {
        int const r = checkStatus();
        bool const beat = mOutput->takeHeartbeat();
        if (mStatus == CZySwdlRpmOutput::FINISHED)
        {
            scope.sendMessage("RPM finished...");
            mStep = STEP_DONE;
        }
        else if (r != 0 || mStatus == CZySwdlRpmOutput::ERROR)
        {
            scope.sendError("Error detected with RPM...");
            mStep = STEP_DONE;
        }
        post(mStatus, mProgress, mError, beat ? 1 : 0);
        break;
    }
    }
    scope.sendFormattedMessage("RPM Worker: internal state=%d (exit)", static_cast<int>(mStep));
    return sleepMs;
}

bool CZySwdlRpmWorker::buildCommand(std::string const& packagePath, std::vector<std::string>& argv, tZyUInt8& count,
                                    tZyUInt32& error)
{
    CZyTraceScope scope(sPrepareDef);
    std::string const root = worldRoot();
    std::vector<std::string> const relocation =
        root.empty() ? std::vector<std::string>{}
                     : std::vector<std::string>{"--relocate", "/=" + root + "/", "--badreloc"};
    std::string const database = plat_system_path(kDatabase);
    argv.clear();
    count = 0;
    // Only a lower-case "txt" makes a list: "x.TXT" is a package.
    bool const list = packagePath.size() >= 3 && packagePath.compare(packagePath.size() - 3, 3, "txt") == 0;
    if (!list)
    {
        size_t const slash = packagePath.rfind('/');
        size_t const dot = packagePath.rfind('.');
        std::string const name = slash == std::string::npos ? packagePath : packagePath.substr(slash + 1);
        std::string const dir = slash == std::string::npos ? "" : packagePath.substr(0, slash);
        std::string const ext = dot == std::string::npos ? "" : packagePath.substr(dot + 1);
        scope.sendFormattedMessage("RPM Package to install: Full=%s, Name=%s, Path=%s, Ext=%s", packagePath.c_str(),
                                   name.c_str(), dir.c_str(), ext.c_str());
        argv = {"rpm", "--dbpath", database, "--upgrade", "--percent", "--verbose", "--force-debian"};
        argv.insert(argv.end(), relocation.begin(), relocation.end());
        argv.push_back("--");
        argv.push_back(plat_native_path(packagePath));
        count = 1;
        return true;
    }
    // A package list: rpm's words on its first line.
    std::string line;
    int fd = CZySWDLFileAccessHelper::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0)
    {
        std::vector<char> buffer(kListBytes, '\0');
        tZyInt32 const got = CZySWDLFileAccessHelper::read(fd, buffer.data(), kListBytes - 1);
        CZySWDLFileAccessHelper::close(fd);
        if (got > 0)
        {
            line.assign(buffer.data(), static_cast<size_t>(got));
            line = line.substr(0, line.find_first_of("\r\n"));
        }
    }
    std::vector<std::string> words;
    size_t start = 0;
    while ((start = line.find_first_not_of(" \t", start)) != std::string::npos)
    {
        size_t const end = line.find_first_of(" \t", start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end;
    }
    if (!words.empty() && words.front() == "rpm")
    {
        words.erase(words.begin());
    }
    std::vector<std::string> options;
    std::vector<std::string> operands;
    for (size_t i = 0; i < words.size(); ++i)
    {
        std::string& w = words[i];
        // This rpm has no repackaging and refuses the option.
        if (w == "--norepackage")
        {
            continue;
        }
        int const taken = listOptionWords(w);
        if (taken > 0)
        {
            options.push_back(w);
            if (taken == 2 && i + 1 < words.size())
            {
                options.push_back(words[++i]);
            }
            continue;
        }
        if (endsWithNoCase(w, ".rpm"))
        {
            ++count;
            scope.sendFormattedMessage("RPM job: found RPM package %d", count);
            if (w[0] == '/')
            {
                w = plat_native_path(w);
            }
        }
        operands.push_back(w);
    }
    if (count == 0)
    {
        SwdlJobsTrace::errorLog(scope, "RPM job: error with txt-file = %s", packagePath.c_str());
        error = 0x3012;
        return false;
    }
    argv = {"rpm"};
    if (!hasOption(options, "--dbpath"))
    {
        argv.insert(argv.end(), {"--dbpath", database});
    }
    if (!hasOption(options, "--force-debian"))
    {
        argv.push_back("--force-debian");
    }
    if (!hasOption(options, "--relocate") && !hasOption(options, "--prefix"))
    {
        argv.insert(argv.end(), relocation.begin(), relocation.end());
    }
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), operands.begin(), operands.end());
    std::string joined;
    for (std::string const& a : argv)
    {
        joined += (joined.empty() ? "" : " ") + a;
    }
    scope.sendFormattedMessage("RPM job: commandline by txt-file %s = %s", packagePath.c_str(), joined.c_str());
    return true;
}

bool CZySwdlRpmWorker::prepareRpmPackageExecution()
{
    mPackageCount = 0;
    if (!buildCommand(mPackagePath, mCommand, mPackageCount, mError))
    {
        return false;
    }
    mOutput.reset(new CZySwdlRpmOutput(mPackageCount));
    mOutput->onLine = [](std::string const& line, CZySwdlRpmOutput::EKind kind)
    {
        CZyTraceScope scope(sMessageDef);
        scope.sendFormattedMessage("Reading from pipe returns %s", line.c_str());
        char const* const text = kindText(kind);
        if (kind == CZySwdlRpmOutput::ALREADY)
        {
            scope.sendWarning(text);
        }
        else if (text != nullptr)
        {
            scope.sendError(text);
        }
        else if (kind == CZySwdlRpmOutput::PROBLEM)
        {
            scope.sendFormattedWarning("RPM encountered a problem: %s. Wait for next line...", line.c_str());
        }
        else if (kind == CZySwdlRpmOutput::BAD_PERCENT)
        {
            scope.sendFormattedError("RPM progress at %s!?", line.c_str() + (line.size() > 3 ? 3 : line.size()));
        }
        else if (kind == CZySwdlRpmOutput::UNKNOWN)
        {
            scope.sendFormattedWarning("Don't know how to handle message '%s' from RPM!", line.c_str());
        }
    };
    return true;
}

bool CZySwdlRpmWorker::startRpm()
{
    CZyTraceScope scope(sStartDef);
    mProgress = 0;
    mStatus = CZySwdlRpmOutput::WORKING;
    mError = 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        mStatus = CZySwdlRpmOutput::ERROR;
        mError = 0x3011;
        scope.sendFormattedError("FAILURE: pipe for %s: %s", mCommand[0].c_str(), strerror(errno));
        return false;
    }
    // The worker looks for English phrases.
    mChild = SwdlJobChild::spawn(mCommand, fds[1], {"LC_ALL=C"});
    int const e = errno;
    close(fds[1]);
    if (mChild < 0)
    {
        close(fds[0]);
        mStatus = CZySwdlRpmOutput::ERROR;
        mError = 0x3011;
        SwdlJobsTrace::errorLog(scope, "FAILURE: spawn of %s: %s", mCommand[0].c_str(), strerror(e));
        return false;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    mPipe = fds[0];
    scope.sendFormattedMessage("RPM started, PID=%d, packages=%d", static_cast<int>(mChild), mPackageCount);
    return true;
}

int CZySwdlRpmWorker::checkStatus()
{
    CZyTraceScope scope(sStatusDef);
    if (mStatus == CZySwdlRpmOutput::ERROR || mChild < 0)
    {
        mStatus = CZySwdlRpmOutput::ERROR;
        mError = mError != 0 ? mError : 0x3012;
        return -1;
    }
    // All output there is now, line by line; the tool is never blocked on a full pipe.
    while (!mOutputEnded)
    {
        char buffer[4096];
        ssize_t const n = read(mPipe, buffer, sizeof buffer);
        if (n > 0)
        {
            mOutput->feed(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        {
            mOutput->endOfOutput();
            mOutputEnded = true;
            close(mPipe);
            mPipe = -1;
        }
        break;
    }
    mProgress = mOutput->getProgress();
    if (!mOutputEnded)
    {
        return 0;
    }
    int const status = SwdlJobChild::poll(mChild);
    if (status < 0)
    {
        return 0;
    }
    mChild = -1;
    int const code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (code == 0 || (!mOutput->sawError() && mOutput->sawAlreadyInstalled()))
    {
        mStatus = CZySwdlRpmOutput::FINISHED;
        mError = 0;
        mProgress = 100;
    }
    else
    {
        mStatus = CZySwdlRpmOutput::ERROR;
        mError = 0x3012;
    }
    scope.sendFormattedMessage("RPM update status: exit=%d, state=%Xh, progress=%d%%, error=%Xh", code, mStatus,
                               mProgress, mError);
    return mStatus == CZySwdlRpmOutput::ERROR ? -1 : 0;
}
