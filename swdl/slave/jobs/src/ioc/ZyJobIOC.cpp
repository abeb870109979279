// The five I/O-controller jobs: the common start (init, the wait for the
// receiver) and each job's first request; the answers drive the rest.
#include <swdljobs/ZyJobIOC.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>

#include "../common/JobTrace.hpp"

#include <cstdio>
#include <unistd.h>

namespace
{
#define IOC_JOB_DEFS(cls)                                                                                              \
    CZyTraceScopeDef s##cls##Dtor(SWDLJOBS_SCOPE(#cls), "destructor");                                                 \
    CZyTraceScopeDef s##cls##Execute(SWDLJOBS_SCOPE(#cls), "execute");
IOC_JOB_DEFS(CZyJobIOCIdent)
IOC_JOB_DEFS(CZyJobIOCErase)
IOC_JOB_DEFS(CZyJobIOCProgram)
IOC_JOB_DEFS(CZyJobIOCVerify)
IOC_JOB_DEFS(CZyJobIOCActivateDeactivate)
#undef IOC_JOB_DEFS

// The common frame: true when the job's own part may run now.
bool readyToRun(CZyJobIOCBase& job, CZyTraceScope const& scope, char const* who, tZyUInt32 initResult)
{
    CZyString const name = job.getDataObject()->getName();
    if (initResult != 0)
    {
        SwdlJobsTrace::errorLog(scope, "%s - there was an error with init() for object %s", who, name.getBuffer());
        job.finish(initResult);
        return false;
    }
    if (!CZyJobIOCBase::isIPCReady())
    {
        scope.sendFormattedWarning("%s - IOC communication for object %s not yet ready...", who, name.getBuffer());
        return false;
    }
    return true;
}

// A first request that could not be written ends the job with an error:
// after a closed channel the job has already ended with 0x3016.
void firstWriteFailed(CZyJobIOCBase& job, CZyTraceScope const& scope, char const* text)
{
    SwdlJobsTrace::errorLog(scope, "%s", text);
    if (!job.isFinished())
    {
        job.finish(0x3013);
    }
}
} // namespace

CZyJobIOCIdent::CZyJobIOCIdent(IZySWDLBaseData* dataObject, tZyUInt32 handle) : CZyJobIOCBase(dataObject, handle)
{
    setInitialProgress(1);
}

CZyJobIOCIdent::~CZyJobIOCIdent()
{
    CZyTraceScope(sCZyJobIOCIdentDtor).sendMessage("CZyJobIOCIdent deleted");
}

void CZyJobIOCIdent::execute()
{
    CZyTraceScope const scope(sCZyJobIOCIdentExecute);
    scope.sendMessage("JOB : I have to Identify the kind of the HeadUnit ");
    tZyUInt32 const r = init(true);
    if (!readyToRun(*this, scope, "CZyJobIOCIdent::execute()", r))
    {
        if (r == 0)
            waitForReady();
        return;
    }
    usleep(2000);
    progress(1);
    if (startGetHUDeviceName() == -1)
    {
        firstWriteFailed(*this, scope, "CZyJobIOCProgram::execute() - there was an error with startGetHUDeviceName()");
    }
}

CZyJobIOCErase::CZyJobIOCErase(IZySWDLBaseData* dataObject, tZyUInt32 handle) : CZyJobIOCBase(dataObject, handle)
{
    setInitialProgress(1);
}

CZyJobIOCErase::~CZyJobIOCErase()
{
    CZyTraceScope(sCZyJobIOCEraseDtor).sendMessage("CZyJobIOCErase deleted");
}

void CZyJobIOCErase::execute()
{
    CZyTraceScope const scope(sCZyJobIOCEraseExecute);
    IZySWDLBaseData* const o = getDataObject();
    CZyString const name = o->getName();
    scope.sendFormattedMessage("JOB : I have to Erase IOC data for dataObject : %s", name.getBuffer());
    tZyUInt32 const r = init(true);
    if (!readyToRun(*this, scope, "CZyJobIOCErase::execute()", r))
    {
        if (r == 0)
            waitForReady();
        return;
    }
    tZyUInt32 const size = o->hasKey("AreaSize") ? o->getValueHex("AreaSize") : o->getByteSize();
    tZyUInt32 const address = o->hasKey("Address") ? o->getValueHex("Address") : o->getTargetAddress();
    tZyInt32 const checksum = o->hasKey("Checksum") && o->getValue("Checksum") == CZyString("CRC32") ? 1 : 0;
    progress(1);
    if (startErase(getIOCMemType(), address, size, checksum) == -1)
    {
        char text[128];
        snprintf(text, sizeof text,
                 "CZyJobIOCProgram::execute() - there was an error with startErase(addr=%Xh, size=%Xh)", address, size);
        firstWriteFailed(*this, scope, text);
    }
}

CZyJobIOCProgram::CZyJobIOCProgram(IZySWDLBaseData* dataObject, tZyUInt32 handle) : CZyJobIOCBase(dataObject, handle)
{
    setInitialProgress(getDataObject()->getDataSize());
}

CZyJobIOCProgram::~CZyJobIOCProgram()
{
    CZyTraceScope(sCZyJobIOCProgramDtor).sendMessage("CZyJobIOCProgram deleted");
}

void CZyJobIOCProgram::execute()
{
    CZyTraceScope const scope(sCZyJobIOCProgramExecute);
    IZySWDLBaseData* const o = getDataObject();
    setInitialProgress(o->getDataSize());
    CZyString const name = o->getName();
    scope.sendFormattedMessage("JOB : I have to Program IOC data for dataObject : %s", name.getBuffer());
    tZyUInt32 const r = init(true);
    if (!readyToRun(*this, scope, "CZyJobIOCProgram::execute()", r))
    {
        if (r == 0)
            waitForReady();
        return;
    }
    tZyInt32 const type = getIOCMemType();
    if (startProgram(type) == -1)
    {
        firstWriteFailed(*this, scope, "CZyJobIOCProgram::execute() - there was an error with startProgram()");
    }
}

CZyJobIOCVerify::CZyJobIOCVerify(IZySWDLBaseData* dataObject, tZyUInt32 handle) : CZyJobIOCBase(dataObject, handle)
{
    setInitialProgress(1);
}

CZyJobIOCVerify::~CZyJobIOCVerify()
{
    CZyTraceScope(sCZyJobIOCVerifyDtor).sendMessage("CZyJobIOCVerify deleted");
}

void CZyJobIOCVerify::execute()
{
    CZyTraceScope const scope(sCZyJobIOCVerifyExecute);
    IZySWDLBaseData* const o = getDataObject();
    CZyString const name = o->getName();
    scope.sendFormattedMessage("JOB : I have to Verify IOC data for dataObject : %s", name.getBuffer());
    tZyUInt32 const r = init(true);
    if (!readyToRun(*this, scope, "CZyJobIOCVerify::execute()", r))
    {
        if (r == 0)
            waitForReady();
        return;
    }
    progress(1);
    if (startVerify(getIOCMemType(), o->getTargetAddress(), o->getByteSize()) == -1)
    {
        char text[160];
        snprintf(text, sizeof text, "CZyJobIOCProgram::execute() - there was an error with startVerify() for object %s",
                 name.getBuffer());
        firstWriteFailed(*this, scope, text);
    }
}

CZyJobIOCActivateDeactivate::CZyJobIOCActivateDeactivate(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZyJobIOCBase(dataObject, handle)
{
    setInitialProgress(1);
}

CZyJobIOCActivateDeactivate::~CZyJobIOCActivateDeactivate()
{
    CZyTraceScope(sCZyJobIOCActivateDeactivateDtor).sendMessage("CZyJobIOCActivateDeactivate deleted");
}

namespace
{
// The index of value in names, or -1.
int lookup(CZyString const& value, char const* const* names, int n)
{
    for (int i = 0; i < n; ++i)
    {
        if (value == CZyString(names[i]))
            return i;
    }
    return -1;
}
} // namespace

void CZyJobIOCActivateDeactivate::execute()
{
    CZyTraceScope const scope(sCZyJobIOCActivateDeactivateExecute);
    char const* const self = "[SWDL] Invalidate/Validate/Activate";
    IZySWDLBaseData* const o = getDataObject();
    CZyString const name = o->getName();
    scope.sendFormattedMessage("%s : execute(object=%s)", self, name.getBuffer());
    tZyUInt32 result = init(true);
    int major = 0;
    int minor = 0;
    if (o->hasKey("Version"))
    {
        CZyString const v = o->getValue("Version");
        if (sscanf(v.getBuffer(), "%d.%d", &major, &minor) < 2)
        {
            minor = 0;
        }
        scope.sendFormattedMessage("%s: %s=%s, major=%d, minor=%d", self, "Version", v.getBuffer(), major, minor);
    }
    tZyUInt32 error = 0;
    int action = -1;
    if (!o->hasKey("Action"))
    {
        scope.sendFormattedError("%s: missing key value pair for key %s", self, "Action");
        error = 0x1201;
    }
    else
    {
        CZyString const v = o->getValue("Action");
        scope.sendFormattedMessage("%s: %s=%s", self, "Action", v.getBuffer());
        static char const* const actions[] = {"Invalidate", "Validate", "Activate"};
        int const i = lookup(v, actions, 3);
        if (i < 0)
        {
            scope.sendFormattedError("%s: Unknow value %s for key %s", self, v.getBuffer(), "Action");
            error = 0x1201;
        }
        else
        {
            action = i == 2 ? 0x48 : i;
        }
    }
    int cpu = 0;
    int swId = 0;
    if (action == 0 || action == 1)
    {
        static char const* const cpus[] = {"V850", "Jacinto", "Omap", "Intel", "Atmega"};
        static char const* const sws[] = {"Emergency", "Bolo", "Appl", "Bios", "Other"};
        struct
        {
            char const* key;
            char const* const* names;
            int* out;
        } const keys[] = {{"CPUID", cpus, &cpu}, {"SWID", sws, &swId}};
        for (auto const& k : keys)
        {
            if (!o->hasKey(k.key))
            {
                scope.sendFormattedError("%s: missing key value pair for key %s", self, k.key);
                error = 0x1201;
                continue;
            }
            CZyString const v = o->getValue(k.key);
            scope.sendFormattedMessage("%s: %s=%s", self, k.key, v.getBuffer());
            int const i = lookup(v, k.names, 5);
            if (i < 0)
            {
                scope.sendFormattedError("%s: Unknow value %s for key %s", self, v.getBuffer(), k.key);
                error = 0x1201;
            }
            else
            {
                *k.out = i;
            }
        }
    }
    else if (action == 0x48)
    {
        cpu = 0x41;
        swId = 0x44;
        scope.sendFormattedWarning("%s: activating SW...", self);
    }
    if (result == 0)
    {
        result = error;
    }
    if (result != 0)
    {
        SwdlJobsTrace::errorLog(scope, "%s: there was an error for object %s", self, name.getBuffer());
        finish(result);
        return;
    }
    if (!isIPCReady())
    {
        scope.sendFormattedWarning("%s: IOC communication for object %s not ready...", self, name.getBuffer());
        waitForReady();
        return;
    }
    tZyUInt8 const version[2] = {static_cast<tZyUInt8>(major), static_cast<tZyUInt8>(minor)};
    if (startActivateDeactivate(static_cast<tZyUInt8>(action), static_cast<tZyUInt8>(cpu), static_cast<tZyUInt8>(swId),
                                version) == -1)
    {
        firstWriteFailed(*this, scope, "[SWDL] Invalidate/Validate/Activate: first request not written");
        return;
    }
    progress(1);
}
