// The erase job: a depth-first removal per listed path in the job's own
// thread, without a shell and without following links.
#include <swdljobs/ZyJobErase.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>

#include "../common/JobPaths.hpp"
#include "../common/JobTrace.hpp"

#include <plat/syspath.h>

#include <cstdio>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace
{
#define ERA_SCOPE SWDLJOBS_SCOPE("CZyJobErase")
CZyTraceScopeDef sCtorDef(ERA_SCOPE, "constructor");
CZyTraceScopeDef sDtorDef(ERA_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(ERA_SCOPE, "execute");
CZyTraceScopeDef sReceiveDef(ERA_SCOPE, "receiveData");
CZyTraceScopeDef sLineDef(ERA_SCOPE, "extractLine");

int removeEntry(char const* path, struct stat const*, int, struct FTW*)
{
    // Outcomes are not judged: a path that stays is no failure of the job.
    ::remove(path);
    return 0;
}

} // namespace

CZyJobErase::CZyJobErase(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mPosition(0), mRequested(false), mReceived(false)
{
    tZyUInt32 const size = getDataObject()->getDataSize();
    CZyTraceScope(sCtorDef).sendFormattedMessage("set the initial progress %d", size);
    setInitialProgress(size);
}

CZyJobErase::~CZyJobErase()
{
    CZyTraceScope(sDtorDef).sendMessage("CZyJobErase deleted");
}

void CZyJobErase::execute()
{
    CZyTraceScope scope(sExecuteDef);
    if (!mRequested)
    {
        scope.sendFormattedMessage("JOB erase: read list from %s", getDataObject()->getName().getBuffer());
        mReceived.store(false);
        mRequested = true;
        getDataObject()->readRequest(this, MAX_LIST_BYTES);
        return;
    }
    if (!mReceived.load(std::memory_order_acquire))
    {
        usleep(50 * 1000);
        return;
    }
    CZyString line;
    if (extractLine(line))
    {
        mReceived.store(false);
        finish(0);
        return;
    }
    std::string const path = line.getBuffer();
    scope.sendFormattedMessage("file to  erase command: %s", path.c_str());
    progress(static_cast<tZyUInt32>(path.size()));
    if (SwdlJobPaths::hasDotDot(path))
    {
        scope.sendFormattedError("CZyJobErase: %s holds a \"..\" component, skipped", path.c_str());
        return;
    }
    std::string const native = plat_native_path(path);
    // A served path ("/dev/...", "/net/...") stays as it is: it has no tree
    // of files here to walk, and the machine's own would be the wrong one.
    if (native.compare(0, 5, "/dev/") == 0 || native.compare(0, 5, "/net/") == 0)
    {
        scope.sendFormattedError("CZyJobErase: %s is a served path, not removed", path.c_str());
        return;
    }
    nftw(native.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void CZyJobErase::receiveData(tZyUInt8* data, tZyUInt32 length)
{
    CZyTraceScope scope(sReceiveDef);
    scope.sendFormattedMessage("data received %p length: %d", static_cast<void*>(data), length);
    // An empty delivery would leave the job waiting for ever: no data too.
    if (data == nullptr || length == 0)
    {
        SwdlJobsTrace::errorLog(scope, "Could not read list of files to erase");
        finish(0x1200);
        return;
    }
    {
        tZyUInt32 const kept = length > MAX_LIST_BYTES ? static_cast<tZyUInt32>(MAX_LIST_BYTES) : length;
        scope.sendFormattedMessage("readBytes: length: %d filelength: %d", kept, getDataObject()->getDataSize());
        mList.insert(mList.end(), data, data + kept);
        mReceived.store(true, std::memory_order_release);
    }
}

bool CZyJobErase::extractLine(CZyString& text)
{
    CZyTraceScope scope(sLineDef);
    std::string line;
    while (mPosition < mList.size() && mList[mPosition] != '\n')
    {
        if (mList[mPosition] != '\r')
        {
            line.push_back(static_cast<char>(mList[mPosition]));
        }
        ++mPosition;
    }
    if (mPosition < mList.size())
    {
        ++mPosition;
    }
    text = CZyString((std::string(text.getBuffer()) + line).c_str());
    return line.empty();
}
