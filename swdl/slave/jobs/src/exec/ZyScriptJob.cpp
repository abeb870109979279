// The script job: a secure-path file or the payload, run by CGSwdlScript in
// the job's own executor thread.
#include <swdljobs/GSwdlScript.hpp>
#include <swdljobs/ZyScriptJob.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "../common/JobTrace.hpp"

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
#define SCR_SCOPE SWDLJOBS_SCOPE("CZyScriptJob")
CZyTraceScopeDef sDtorDef(SCR_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(SCR_SCOPE, "execute");
CZyTraceScopeDef sReceiveDef(SCR_SCOPE, "receiveData");
CZyTraceScopeDef sFileDef(SCR_SCOPE, "GetScriptFromFile");

char const* const kWho = "[SWDL Core] Script";
char const* const kEvalResult = "EvalResult";
char const* const kTrue = "True";
// The executor calls execute again at once while the payload is awaited.
useconds_t const kWaitPauseUs = 50 * 1000;

enum
{
    WAITING = 0,
    KEPT = 1,
    EMPTY = 2
};
} // namespace

CZyScriptJob::CZyScriptJob(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZyDelayJob(dataObject, handle), mStarted(0), mEvaluate(0), mVerbose(0), mDelivery(WAITING)
{
}

CZyScriptJob::~CZyScriptJob()
{
    CZyTraceScope(sDtorDef).sendMessage("CZyScriptJob deleted");
}

void CZyScriptJob::execute()
{
    CZyTraceScope scope(sExecuteDef);
    mEvaluationValue = getDataObject()->getValue(kEvalResult);
    mEvaluate = mEvaluationValue == kTrue ? 1 : 0;
    if (mEvaluate != 0)
    {
        scope.sendMessage("Return value of an executed Script will be evaluated");
    }
    if (mStarted != 0)
    {
        int const delivery = mDelivery.load(std::memory_order_acquire);
        if (delivery == KEPT)
        {
            CZyString text;
            {
                std::lock_guard<std::mutex> const guard(mLock);
                text = mPayload;
            }
            runScript(text);
        }
        else if (delivery == EMPTY)
        {
            SwdlJobsTrace::errorLog(scope, "%s: no script text delivered", kWho);
            finish(0x1203);
        }
        else
        {
            usleep(kWaitPauseUs);
        }
        return;
    }
    mStarted = 1;
    setInitialProgress(getDataObject()->getDataSize());
    CZyString const secure = CGSwdlDevCtrlConfig::getSecureScriptPath();
    if (secure.isEmpty())
    {
        // The text comes in receiveData, perhaps in this call already.
        requestObjectData();
        return;
    }
    if (!CGSwdlDevCtrlConfig::isPathCheckEnabled())
    {
        SwdlJobsTrace::errorLog(
            scope, "%s: Script execution is currently not allowed (CheckMemory has not (successfully) been called yet)",
            kWho);
        finish(0xA312);
        return;
    }
    CZyString const path = getDataObject()->getTargetPath();
    if (!CGSwdlToolbox::CheckPathPrefix(path, secure))
    {
        SwdlJobsTrace::errorLog(scope, "%s: CheckPathPrefix has failed strTargetPath=%s ; strSecureScriptPath=%s ",
                                kWho, path.getBuffer(), secure.getBuffer());
        finish(0x120E);
        return;
    }
    CZyString text;
    if (!GetScriptFromFile(path, text))
    {
        finish(0x120F);
        return;
    }
    runScript(text);
}

void CZyScriptJob::receiveData(tZyUInt8* data, tZyUInt32 length)
{
    CZyTraceScope scope(sReceiveDef);
    scope.sendFormattedMessage("data received %p length: %d", static_cast<void*>(data), length);
    if (data == nullptr || length == 0)
    {
        mDelivery.store(EMPTY, std::memory_order_release);
        return;
    }
    {
        std::lock_guard<std::mutex> const guard(mLock);
        mPayload = CZyString(std::string(reinterpret_cast<char const*>(data), length).c_str());
    }
    mDelivery.store(KEPT, std::memory_order_release);
}

void CZyScriptJob::runScript(CZyString const& text)
{
    CZyTraceScope scope(sExecuteDef);
    tZyInt32 const r = CGSwdlScript(text, mVerbose != 0).run(mEvaluate != 0);
    tZyUInt32 result = 0;
    if (r != 0)
    {
        if (mEvaluate != 0)
        {
            scope.sendFormattedError("Result of script execution has been evaluated: %d !=0", static_cast<int>(r));
        }
        else
        {
            scope.sendFormattedError("Result of script execution has not been evaluated however error is: %d ",
                                     static_cast<int>(r));
        }
        result = 0x3017;
    }
    progress(getDataObject()->getDataSize());
    finish(result);
}

bool CZyScriptJob::GetScriptFromFile(CZyString const& path, CZyString& text)
{
    CZyTraceScope scope(sFileDef);
    if (!CGSwdlToolbox::fileExists(path))
    {
        scope.sendFormattedError("%s: File does not exist %s", kWho, path.getBuffer());
        return false;
    }
    tZyUInt32 const size = CGSwdlToolbox::getFileSize(path);
    if (size > MAX_SCRIPT_BYTES)
    {
        scope.sendFormattedError("%s: %s holds %u bytes, more than a script may", kWho, path.getBuffer(), size);
        return false;
    }
    int fd = CZySWDLFileAccessHelper::open(path.getBuffer(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
    {
        scope.sendFormattedError("%s: Unable to open file %s", kWho, path.getBuffer());
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    tZyInt32 const got = size == 0 ? 0 : CZySWDLFileAccessHelper::read(fd, buffer.data(), size);
    CZySWDLFileAccessHelper::close(fd);
    if (got != static_cast<tZyInt32>(size))
    {
        scope.sendFormattedError("%s: Read bytes %02Xh != requested bytes %02Xh", kWho, static_cast<unsigned>(got),
                                 size);
        return false;
    }
    text = CZyString(buffer.data());
    return true;
}
