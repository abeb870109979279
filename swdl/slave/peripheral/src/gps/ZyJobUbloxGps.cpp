// The GPS receiver's firmware update job.
#include <swdlperiph/ZyJobUbloxGps.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/ZySWDLBaseData.hpp>

#include <cstring>
#include <new>
#include <unistd.h>

namespace
{
#define GPS_SCOPE SWDLPERIPH_SCOPE("CZyJobUbloxGps")
CZyTraceScopeDef sCtorDef(GPS_SCOPE, "constructor");
CZyTraceScopeDef sDtorDef(GPS_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(GPS_SCOPE, "execute");
CZyTraceScopeDef sReceiveDef(GPS_SCOPE, "receiveData");
CZyTraceScopeDef sCheckDef(GPS_SCOPE, "checkForceUpdate");

enum
{
    STEP_FAILURE = 0,
    STEP_REQUEST = 1,
    STEP_WAIT_DATA = 2,
    STEP_BUFFER = 3,
    STEP_VALIDATE = 4,
    STEP_OPEN = 5,
    STEP_UPDATE = 7,
    STEP_CLOSE = 8,
    STEP_DONE = 9
};

// The executor calls the body again at once while the data is on its way.
constexpr useconds_t kDataPollUs = 10 * 1000;
} // namespace

CZyJobUbloxGps::CZyJobUbloxGps(IZySWDLBaseData* dataObject, tZyUInt32 handle, CZyString const& gpsDevice,
                               CZyString const& serialDevice)
    : CZySWDLJobBase(dataObject, handle), mGpsDevice(gpsDevice), mSerialDevice(serialDevice),
      mLayer(gpsDevice, serialDevice, this), mSize(0), mImage(nullptr), mResult(0), mStep(STEP_REQUEST), mAttempt(0)
{
    CZyTraceScope scope(sCtorDef);
    setInitialProgress(getDataObject()->getByteSize());
}

CZyJobUbloxGps::~CZyJobUbloxGps()
{
    CZyTraceScope scope(sDtorDef);
    mLayer.forgetOwner();
    delete[] mImage;
}

bool CZyJobUbloxGps::startInWorkerThread()
{
    return true;
}

void CZyJobUbloxGps::receiveData(tZyUInt8* data, tZyUInt32 length)
{
    CZyTraceScope scope(sReceiveDef);
    scope.sendFormattedMessage("[SWDL] UbloxGps: got data (size=%Xh)", length);
    tZyUInt8* const copy = new (std::nothrow) tZyUInt8[length > 0 ? length : 1];
    if (copy == nullptr)
    {
        scope.sendError("[SWDL] UbloxGps: cannot allocate memory");
        mStep.store(STEP_FAILURE);
        return;
    }
    if (length > 0 && data != nullptr)
        std::memcpy(copy, data, length);
    delete[] mImage;
    mImage = copy;
    mSize = data != nullptr ? length : 0;
    mStep.store(STEP_BUFFER);
}

void CZyJobUbloxGps::setTotalProgress(tZyUInt32 total)
{
    setInitialProgress(total);
}

void CZyJobUbloxGps::addProgress(tZyUInt32 units)
{
    progress(units);
}

bool CZyJobUbloxGps::checkForceUpdate()
{
    CZyTraceScope scope(sCheckDef);
    IZySWDLBaseData* const o = getDataObject();
    if (!o->hasKey("Args"))
        return false;
    bool const force = o->getValue("Args") == CZyString("force");
    scope.sendFormattedWarning("[SWDL] UbloxGps: %s=%s, update=%s", "Args", o->getValue("Args").getBuffer(),
                               force ? "true" : "false");
    return force;
}

int CZyJobUbloxGps::checkJedecMismatch()
{
    CZyTraceScope scope(sCheckDef);
    IZySWDLBaseData* const o = getDataObject();
    if (!o->hasKey("JEDEC_Mismatch"))
        return -1;
    CZyString const value = o->getValue("JEDEC_Mismatch");
    if (value == CZyString("continue"))
    {
        scope.sendFormattedWarning("[SWDL] UbloxGps: %s=%s, contiune", "JEDEC_Mismatch", value.getBuffer());
        return 0;
    }
    if (value == CZyString("finish"))
    {
        scope.sendFormattedWarning("[SWDL] UbloxGps: %s=%s, finish", "JEDEC_Mismatch", value.getBuffer());
        return 1;
    }
    return -1;
}

void CZyJobUbloxGps::failure()
{
    CZyTraceScope scope(sExecuteDef);
    mResult = RESULT_DEVICE_FAILURE;
    scope.sendFormattedError("[SWDL] UbloxGps: finish with error %Xh", mResult);
    end();
}

void CZyJobUbloxGps::end()
{
    CZyTraceScope scope(sExecuteDef);
    mLayer.com().SER_CLOSE();
    scope.sendFormattedMessage("[SWDL] UbloxGps: finish with error %Xh", mResult);
    mStep.store(STEP_DONE);
    // The update reports in 1 % steps below its total: a success shows 100.
    if (mResult == 0)
        progress(0xFFFFFFFFu);
    finish(mResult);
}

void CZyJobUbloxGps::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const o = getDataObject();
    switch (mStep.load())
    {
    case STEP_REQUEST:
        mStep.store(STEP_WAIT_DATA);
        mSize = o->getByteSize();
        scope.sendFormattedMessage("[SWDL] UbloxGps: request data (size=%Xh)", mSize);
        if (!o->readRequest(this, mSize))
        {
            scope.sendFormattedError("[SWDL] UbloxGps: read request failed, SWDL error=%Xh", RESULT_DEVICE_FAILURE);
            failure();
        }
        return;
    case STEP_WAIT_DATA:
        usleep(kDataPollUs);
        return;
    case STEP_BUFFER:
        if (mLayer.OpenAndBufferFile(nullptr, mImage, mSize))
            mStep.store(STEP_VALIDATE);
        else
            failure();
        return;
    case STEP_VALIDATE:
        if (mLayer.ValidateImage(mImage, mSize, mLayer.versionText(), CGSwdlUbloxLowLovel::VERSION_TEXT_LEN))
        {
            scope.sendFormattedMessage("[SWDL] UbloxGps: version=%s", mLayer.versionText());
            mStep.store(STEP_OPEN);
        }
        else
        {
            scope.sendFormattedError("[SWDL] UbloxGps: image validation failed, SWDL error=%Xh", RESULT_DEVICE_FAILURE);
            failure();
        }
        return;
    case STEP_OPEN:
        scope.sendFormattedMessage("[SWDL] UbloxGps: Opening communication port %s (using %s internally)",
                                   mGpsDevice.getBuffer(), mSerialDevice.getBuffer());
        if (!mLayer.OpenCom())
        {
            scope.sendFormattedError("[SWDL] UbloxGps: Could not open communication port%s", mGpsDevice.getBuffer());
            failure();
            return;
        }
        mLayer.init();
        mStep.store(STEP_UPDATE);
        return;
    case STEP_UPDATE:
    {
        ++mAttempt;
        bool const safeBoot = !(o->hasKey("Safeboot") && o->getValue("Safeboot") == CZyString("no"));
        tZyUInt32 const jedec = o->hasKey("JEDEC") ? o->getValueHex("JEDEC") : 0;
        scope.sendFormattedWarning(
            "[SWDL-Core] UbloxLowLevel: RunUpdateStateMachine(data=%p,f_def=%s,size=%Xh,cyclic Ubx msgs=%s,"
            "safeboot=%s,reset=%s,chk_upd_needed=%s,erase_all=%s,erase_only=%s, JEDEC=%Xh, attempt=%d)",
            static_cast<void*>(mImage), "(none)", mSize, "yes", safeBoot ? "yes" : "no", "yes", "yes", "no", "no",
            jedec, mAttempt);
        if (mLayer.RunUpdateStateMachine(mImage, nullptr, mSize, true, safeBoot, true, true, false, false, jedec,
                                         static_cast<tZyUInt32>(mAttempt)))
        {
            mResult = 0;
            end();
            return;
        }
        scope.sendError("[SWDL-Core] UbloxLowLevel: error while executing UpdateStateMachine");
        if (mAttempt < MAX_ATTEMPTS)
        {
            scope.sendFormattedWarning("[SWDL-Core] UbloxLowLevel: Curr. attempt=%d/%d, do another try!)", mAttempt,
                                       static_cast<int>(MAX_ATTEMPTS));
            return;
        }
        failure();
        return;
    }
    case STEP_DONE:
        return;
    case STEP_FAILURE:
        failure();
        return;
    default:
        scope.sendFormattedError("[SWDL] UbloxGps: unhandled state %d", mStep.load());
        failure();
        return;
    }
}
