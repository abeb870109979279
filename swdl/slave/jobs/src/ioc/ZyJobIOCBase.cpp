// The I/O controller's request/answer protocol shared by its five jobs.
#include <swdljobs/ZyJobIOCBase.hpp>

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>

#include "../common/JobTrace.hpp"

#include <runtime/ZyThread.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
#define IOC_SCOPE SWDLJOBS_SCOPE("CZyJobIOCBase")
CZyTraceScopeDef sDtorDef(IOC_SCOPE, "dtor");
CZyTraceScopeDef sInitDef(IOC_SCOPE, "init");
CZyTraceScopeDef sProcessDef(IOC_SCOPE, "process");
CZyTraceScopeDef sSendDef(IOC_SCOPE, "send");
CZyTraceScopeDef sParserDef(IOC_SCOPE, "diagParser");
CZyTraceScopeDef sWriteDef(IOC_SCOPE, "writeData");
CZyTraceScopeDef sStartDef(IOC_SCOPE, "start");
CZyTraceScopeDef sCleanupDef(IOC_SCOPE, "cleanup");
CZyTraceScopeDef sGetterDef(IOC_SCOPE, "getter");
CZyTraceScopeDef sReceiveDef(IOC_SCOPE, "receiveData");
CZyTraceScopeDef sExtractDef(IOC_SCOPE, "extractSwInfo");
CZyTraceScopeDef sSetSwInfoDef(IOC_SCOPE, "setSwInfo");

char const kSelf[] = "[SWDL CORE] CZyJobIOCBase";
char const kWorkerName[] = "SwdlIpcWorkerThread";

void sleepMs(unsigned ms)
{
    usleep(ms * 1000u);
}

bool startsWith(std::string const& s, char const* p)
{
    return s.compare(0, strlen(p), p) == 0;
}

bool endsWith(std::string const& s, char const* p)
{
    size_t const n = strlen(p);
    return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

std::string hex(tZyUInt8 const* b, tZyUInt32 n)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    for (tZyUInt32 i = 0; i < n; ++i)
    {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
        out += ' ';
    }
    return out;
}

tZyUInt16 checksumSize(tZyInt32 type)
{
    return type == 0 ? 0 : type == 1 ? 4 : type == 2 ? 2 : 1;
}
} // namespace

// The block length that still fits a frame with the checksum in force.
tZyUInt32 CZyJobIOCBase::maxBlock()
{
    return static_cast<tZyUInt32>(MAX_BLOCK) - sChecksumSize;
}

namespace
{
} // namespace

// Patterns in the order diagParser tries them; requests are built from the
// same rows by index.
SKWPEntry const CZyJobIOCBase::sKWPTable[] = {
    {2, {0x10, 0x85}, 0, 1},
    {1, {0x37}, 0, 1},
    {2, {0x31, 0x09}, 0, 1},
    {3, {0x31, 0xE1, 0x02}, 40, 1},
    {1, {0x11}, 0, 1},
    {3, {0x21, 0xFB, 0x0E}, 0, 1},
    {2, {0x1A, 0x87}, 0, 1},
    {2, {0x21, 0xA5}, 0, 1},
    {2, {0x21, 0xA2}, 0, 1},
    {6, {0x34, 0x01, 0x80, 0x40, 0x06, 0x06}, 0, 1},
    {1, {0x36}, 0, 1},
    {3, {0x31, 0xFB, 0xA6}, 0, 1},
    {5, {0x31, 0xFB, 0xA6, 0x9A, 0x01}, 0, 1},
    {2, {0x3B, 0xFB}, 0, 1},
    {3, {0x3B, 0xFB, 0x0E}, 0, 1},
    {6, {0x71, 0xE1, 0x00, 0x00, 0x00, 0xFF}, 0, 1},
    {6, {0x71, 0xE1, 0x01, 0x01, 0x00, 0xFF}, 0, 1},
    {2, {0x71, 0xA2}, 0, 1},
    {18,
     {0x71, 0xA1, 0x00, 0x00, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30},
     0,
     1},
    {7, {0x71, 0xA1, 0x01, 0x11, 0x01, 0x00, 0x00}, 0, 1},
    {3, {0x71, 0xA3, 0x00}, 0, 1},
    {3, {0x71, 0xA3, 0x01}, 0, 1},
    {2, {0x7B, 0x9A}, 0, 1},
    {2, {0x7B, 0x9B}, 0, 1},
    {2, {0x7B, 0x9F}, 0, 1},
    {1, {0x41}, 25, 1},
    {1, {0x5A}, 26, 1},
    {2, {0x61, 0xA2}, 27, 1},
    {2, {0x61, 0xA5}, 28, 1},
    {2, {0x61, 0xFB}, 29, 1},
    {2, {0x50, 0x85}, 30, 1},
    {1, {0x50}, 31, 1},
    {3, {0x71, 0x09, 0x01}, 32, 1},
    {3, {0x71, 0xE1, 0x00}, 33, 1},
    {2, {0x71, 0xFB}, 34, 1},
    {2, {0x71, 0x09}, 35, 1},
    {2, {0x71, 0xE1}, 36, 1},
    {2, {0x31, 0xA1}, 37, 1},
    {2, {0x31, 0xA2}, 38, 1},
    {2, {0x31, 0xA3}, 39, 1},
    {2, {0x31, 0xE1}, 40, 1},
    {2, {0x31, 0xA6}, 41, 1},
    {1, {0x71}, 42, 1},
    {1, {0x74}, 43, 1},
    {1, {0x76}, 44, 1},
    {1, {0x77}, 45, 1},
    {1, {0x51}, 46, 1},
    {1, {0x7B}, 47, 1},
    {1, {0x60}, 48, 1},
    {2, {0x7F, 0x36}, 49, 1},
    {2, {0x7F, 0x31}, 50, 1},
    {1, {0x7F}, 51, 1},
    {2, {0x3B, 0x9A}, 52, 1},
    {2, {0x3B, 0x9B}, 53, 1},
    {2, {0x3B, 0x9F}, 54, 1},
    {4, {0x66, 0x66, 0x66, 0x66}, 55, 1},
    {0, {0}, 0, 0},
};

CZyIODevice CZyJobIOCBase::mIPCHandle;
tZyUInt16 CZyJobIOCBase::sIPCWorkerThreadId = CZyJobIOCBase::NO_WORKER;
tZyUInt32 CZyJobIOCBase::sInstanceCount = 0;
bool CZyJobIOCBase::sIPCReady = false;
tZyInt32 CZyJobIOCBase::sChecksumType = 0;
tZyUInt16 CZyJobIOCBase::sChecksumSize = 0;
bool CZyJobIOCBase::sAddressTrace = false;
tZyUInt32 CZyJobIOCBase::sNextAddress = 0;
SIOCStaticJobInfo* CZyJobIOCBase::sStaticJobInfoList = nullptr;
SIOCSwInfo CZyJobIOCBase::sSwInfo[3] = {};
std::atomic<bool> CZyJobIOCBase::sWriteRequestPending(false);
std::atomic<tZyUInt32> CZyJobIOCBase::sTDCount(0);

CZyJobIOCBase::CZyJobIOCBase(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mSize(0), mAddress(0), mMemType(6), mTransmitted(0), mTDCount(0),
      mCurrentLength(0), mData(nullptr), mChecksumBuffer(nullptr), mReadyTimer(nullptr), mRegistered(false)
{
    memset(mFrame, 0, sizeof mFrame);
    ++sInstanceCount;
}

void CZyJobIOCBase::resetSessionForTest()
{
    sIPCReady = false;
    sChecksumType = 0;
    sChecksumSize = 0;
    sAddressTrace = false;
    sNextAddress = 0;
    memset(sSwInfo, 0, sizeof sSwInfo);
    sWriteRequestPending.store(false);
    sTDCount.store(0);
    // The erases' records: a later verify would take an earlier test's area.
    while (sStaticJobInfoList != nullptr)
    {
        SIOCStaticJobInfo* const next = sStaticJobInfoList->next;
        delete sStaticJobInfoList;
        sStaticJobInfoList = next;
    }
}

CZyJobIOCBase::~CZyJobIOCBase()
{
    CZyTraceScope const scope(sDtorDef);
    --sInstanceCount;
    delete mReadyTimer;
    mReadyTimer = nullptr;
    if (mRegistered)
    {
        CGSwdlIpcWorkerNotificationEvent::removeListener(*this);
        mRegistered = false;
    }
    if (sInstanceCount == 0)
    {
        scope.sendFormattedMessage("%s(dtor): destroy IPC workerthread", kSelf);
        if (sIPCWorkerThreadId != NO_WORKER)
        {
            if (CZyThread::join(sIPCWorkerThreadId))
            {
                sIPCWorkerThreadId = NO_WORKER;
            }
            else
            {
                scope.sendFormattedError("%s(dtor): Could not terminate IPC workerthread", kSelf);
            }
        }
    }
    else
    {
        scope.sendFormattedMessage("%s(dtor): DON'T destroy IPC workerthread, still %d instances using IPC...", kSelf,
                                   static_cast<int>(sInstanceCount));
    }
    delete[] mChecksumBuffer;
    delete[] mData;
}

tZyUInt32 CZyJobIOCBase::init(bool requireReadable)
{
    CZyTraceScope const scope(sInitDef);
    if (requireReadable && !getDataObject()->isReadable())
    {
        scope.sendFormattedError("%s: no data object!", kSelf);
        scope.sendFormattedError("%s: finish with error %d/%Xh!", kSelf, 0x1203, 0x1203);
        return 0x1203;
    }
    if (sIPCWorkerThreadId == NO_WORKER)
    {
        // The path is resolved here, in the service thread, whose component
        // holds the manifest's mount of the channel.
        static std::string path;
        path = CZyIODevice::getMountPoint(CGSwdlIpcWorker::sChannelName.getBuffer());
        static CGSwdlIpcWorker::SStart start;
        start = CGSwdlIpcWorker::SStart{&mIPCHandle, path.c_str(), CZyThread::currentContextID()};
        sIPCWorkerThreadId = CZyThread::start(&CGSwdlIpcWorker::threadEntry, &start, kWorkerName);
    }
    sleepMs(1);
    if (!mRegistered)
    {
        mRegistered = CGSwdlIpcWorkerNotificationEvent::addListener(*this);
    }
    if (sIPCWorkerThreadId == NO_WORKER)
    {
        scope.sendFormattedError(
            "%s: Init could not start IPC WorkerThread. Send Response to init. Necessary for Application", kSelf);
        scope.sendFormattedError("%s: finish with error %d/%Xh!", kSelf, 0x3017, 0x3017);
        return 0x3017;
    }
    return 0;
}

void CZyJobIOCBase::finish(tZyUInt32 result)
{
    if (mReadyTimer != nullptr)
    {
        mReadyTimer->timer.stop();
    }
    if (mRegistered)
    {
        CGSwdlIpcWorkerNotificationEvent::removeListener(*this);
        mRegistered = false;
    }
    CZySWDLJobBase::finish(result);
}

void CZyJobIOCBase::waitForReady()
{
    // Without a bound a channel that never opens (no controller, no link)
    // would hold the update for ever.
    if (mReadyTimer == nullptr)
    {
        mReadyTimer = new SReadyTimer(*this);
        mReadyTimer->timer.start(READY_TIMEOUT_MS, 1);
    }
}

void CZyJobIOCBase::SReadyTimer::processEvent(CZyTimerEvent const& event)
{
    if (event.getData().getTimer() != &timer || job.isFinished() || sIPCReady)
    {
        return;
    }
    CZyTraceScope const scope(sProcessDef);
    SwdlJobsTrace::errorLog(scope, "%s: IPC channel not ready within %d ms", kSelf, static_cast<int>(READY_TIMEOUT_MS));
    job.cleanup(0x3016);
}

void CZyJobIOCBase::cleanup(tZyUInt32 error)
{
    if (error == 0)
    {
        return;
    }
    CZyTraceScope const scope(sCleanupDef);
    CZyString const text = CGSwdlToolbox::getErrorText(error);
    CZyString const name = getDataObject()->getName();
    scope.sendFormattedError("%s: SWDL ERROR: error %Xh (%s) from IOC (object=%s)", kSelf, error, text.getBuffer(),
                             name.getBuffer());
    ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: error %Xh (%s) from IOC (object=%s)", error, text.getBuffer(),
                     name.getBuffer());
    finish(error);
}

void CZyJobIOCBase::processIPCEvent(CGSwdlIpcWorkerNotificationEvent const& event)
{
    tZyUInt8 frame[FRAME_SIZE];
    memcpy(frame, event.getFrame(), sizeof frame);
    processIPCMessage(frame, event.getLength());
}

int CZyJobIOCBase::diagParser(SKWPEntry const* table, tZyUInt8 const* message, tZyUInt32 length, tZyUInt8& event)
{
    CZyTraceScope const scope(sParserDef);
    scope.sendFormattedMessage("%s::diagParser: %02Xh %02Xh %02Xh", kSelf, message[0], length > 1 ? message[1] : 0,
                               length > 2 ? message[2] : 0);
    for (SKWPEntry const* e = table; e->valid != 0; ++e)
    {
        if (e->length <= length && memcmp(e->bytes, message, e->length) == 0)
        {
            event = e->event;
            scope.sendFormattedMessage("%s::diagParser: IPC match (sid=%02Xh, ret=%02Xh, ev=%02Xh)", kSelf, message[0],
                                       1, event);
            return 1;
        }
    }
    event = 0;
    return 0;
}

void CZyJobIOCBase::processIPCMessage(tZyUInt8 const* frame, tZyUInt32 length)
{
    CZyTraceScope const scope(sProcessDef);
    if (isFinished())
    {
        return;
    }
    tZyUInt8 event = 0;
    tZyUInt8 const* const message = frame + 1;
    if (diagParser(sKWPTable, message, FRAME_SIZE - 1, event) == 0 || event == 0 || event == 28 || event == 29 ||
        event == 30 || (event >= 37 && event <= 41) || event == 47 || event == 48 || (event >= 52 && event <= 54))
    {
        SwdlJobsTrace::errorLog(scope, "%s: received unknown command:%02x\n", kSelf, frame[1]);
        return;
    }
    switch (event)
    {
    case 25:
        scope.sendFormattedMessage("%s: RECEIVER IS READY", kSelf);
        if (!sIPCReady)
        {
            sIPCReady = true;
            if (mReadyTimer != nullptr)
            {
                mReadyTimer->timer.stop();
            }
            execute();
        }
        break;
    case 26:
    {
        scope.sendFormattedMessage("%s: Received ECU/SW Identification", kSelf);
        tZyUInt8 const version[2] = {frame[5], frame[6]};
        setSwInfo(frame[3], frame[4], version, nullptr);
        finish(0);
        break;
    }
    case 27:
    {
        // The count covers the answer bytes behind frame byte 0; the name
        // starts behind 61 A2 and stays within the bytes read.
        tZyUInt32 n = frame[0] >= 2 ? frame[0] - 2u : 0u;
        tZyUInt32 const available = length > 3 ? length - 3 : 0;
        if (n > available)
        {
            SwdlJobsTrace::errorLog(scope, "%s: device name of %u bytes announced, %u read", kSelf, n, available);
            n = available;
        }
        mHWIdentifier = CZyString(std::string(reinterpret_cast<char const*>(frame + 3), n).c_str());
        scope.sendFormattedMessage("%s: received KWP_receiveDeviceName  devicename: %s", kSelf,
                                   mHWIdentifier.getBuffer());
        scope.sendFormattedWarning("%s: HW-Identifier=%s", kSelf, mHWIdentifier.getBuffer());
        ZySyslog::logMsg(0, ZySyslog::INFO, "SWDL: HW-Identifier = %s", mHWIdentifier.getBuffer());
        extractSwInfo(mHWIdentifier);
        finish(0);
        break;
    }
    case 31:
        scope.sendFormattedMessage("%s: received KWP_receiveStartDiagnosisSession", kSelf);
        break;
    case 32:
        scope.sendFormattedMessage("%s: Signature was OK", kSelf);
        finish(0);
        break;
    case 33:
        scope.sendFormattedMessage("%s: CRC was OK", kSelf);
        finish(0);
        break;
    case 34:
        scope.sendFormattedMessage("%s: ActivateNewModule OK", kSelf);
        finish(0);
        break;
    case 35:
        scope.sendFormattedError("%s: CRC check/Signature NOT OK, resp. on SWDL IPC channel: %02X %02X %02X", kSelf,
                                 frame[1], frame[2], frame[3]);
        ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: signature (CRC/verify) from IOC not OK");
        cleanup(0x3027);
        break;
    case 36:
        ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: CRC from IOC not OK");
        scope.sendFormattedError("%s: CRC NOT OK, resp. on SWDL IPC channel: %02X %02X %02X %02X", kSelf, frame[1],
                                 frame[2], frame[3], frame[4]);
        cleanup(0x3027);
        break;
    case 42:
        scope.sendFormattedWarning("%s: received KWP_receiveUnknownRoutine (UNKNOWN)", kSelf);
        break;
    case 43:
        handleDownloadAnswer(frame);
        break;
    case 44:
        handleTransferAnswer(frame);
        break;
    case 45:
        scope.sendFormattedMessage("%s: received KWP_receiveTransferDataExit", kSelf);
        sendCheckCRC();
        break;
    case 46:
        scope.sendFormattedMessage("%s: received KWP_receiveECUReset", kSelf);
        finish(0);
        break;
    case 49:
        scope.sendFormattedError("%s: RECEIVED negative resp. for TransferData on SWDL IPC channel: %02X %02X %02X",
                                 kSelf, frame[1], frame[2], frame[3]);
        ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: negative IPC response on TransferData from IOC");
        cleanup(0x3019);
        break;
    case 50:
        scope.sendFormattedError("%s: RECEIVED negative resp. for CRC check on SWDL IPC channel: %02X %02X %02X", kSelf,
                                 frame[1], frame[2], frame[3]);
        ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: negative IPC response on CRC/verify from IOC");
        cleanup(0x3027);
        break;
    case 51:
        scope.sendFormattedError("%s: RECEIVED negative resp. on SWDL IPC channel: %02X %02X %02X", kSelf, frame[1],
                                 frame[2], frame[3]);
        ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: negative IPC response from IOC");
        cleanup(0x3017);
        break;
    case 55:
        scope.sendFormattedError("%s: Timeout, no answer from IOC!", kSelf);
        ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: Timeout, no answer from IOC");
        cleanup(0x3013);
        break;
    default:
        break;
    }
}

void CZyJobIOCBase::handleDownloadAnswer(tZyUInt8 const* frame)
{
    CZyTraceScope const scope(sProcessDef);
    mCurrentLength = frame[2] * 256u + frame[3];
    if (mCurrentLength > maxBlock())
    {
        mCurrentLength = maxBlock();
    }
    if (frame[4] != 1)
    {
        scope.sendFormattedError("%s: Erase NOT OK!!! Answer [0..3] = %02Xh %02Xh %02Xh %02Xh", kSelf, frame[1],
                                 frame[2], frame[3], frame[4]);
        ZySyslog::logMsg(0, ZySyslog::ERROR, "IOC job: Erase NOT OK!!!");
        cleanup(0x3018);
        return;
    }
    scope.sendFormattedMessage("%s: Erase OK, max. transmit length=%Xh", kSelf, mCurrentLength);
    if (mCurrentLength == 0)
    {
        scope.sendFormattedError("%s: IOC requests max. transmit length=%Xh", kSelf, mCurrentLength);
    }
    SIOCStaticJobInfo* const info =
        new SIOCStaticJobInfo{getDataObject()->getTargetTag(), mAddress, mCurrentLength, mSize, mMemType, nullptr};
    SIOCStaticJobInfo** tail = &sStaticJobInfoList;
    while (*tail != nullptr)
    {
        tail = &(*tail)->next;
    }
    scope.sendFormattedMessage("%s: %s element %s in list with static job information.", kSelf,
                               sStaticJobInfoList == nullptr ? "Create 1st" : "Append", info->name.getBuffer());
    *tail = info;
    mTDCount = 1;
    finish(0);
}

void CZyJobIOCBase::handleTransferAnswer(tZyUInt8 const* frame)
{
    CZyTraceScope const scope(sProcessDef);
    if (frame[4] != 1)
    {
        scope.sendFormattedError("%s: IOC job: programming  NOT OK!!! Answer [0..3] = %02Xh %02Xh %02Xh %02Xh", kSelf,
                                 frame[1], frame[2], frame[3], frame[4]);
        ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: TransferData with error!");
        cleanup(0x3019);
        return;
    }
    mTransmitted += static_cast<tZyInt32>(mCurrentLength);
    mTDCount = frame[2] * 256u + frame[3];
    scope.sendFormattedMessage("%s: Transfer Data %Xh OK, transmitted: actual %d (%d/%d)", kSelf, mTDCount,
                               mCurrentLength, mTransmitted, mSize);
    ++mTDCount;
    progress(mCurrentLength);
    if (mTransmitted < static_cast<tZyInt32>(mSize))
    {
        if (sendTransferData(true) == -1)
        {
            scope.sendFormattedError("%s: sendTransferData() with error", kSelf);
            cleanup(0x3013);
        }
    }
    else
    {
        finish(0);
    }
}

int CZyJobIOCBase::writeIPCData(tZyInt32 checksumType)
{
    CZyTraceScope const scope(sWriteDef);
    if (!CGSwdlIpcWorker::sChannelOpen.load())
    {
        scope.sendFormattedWarning("%s: IPC channel not open yet, waiting for it", kSelf);
        int sleeps = 0;
        for (unsigned delay = 100; delay <= 1000 && !CGSwdlIpcWorker::sChannelOpen.load(); delay += 100)
        {
            sleepMs(delay);
            ++sleeps;
        }
        scope.sendFormattedMessage("%s: Delayed open() of IPC, cnt=%d", kSelf, sleeps);
        if (!CGSwdlIpcWorker::sChannelOpen.load())
        {
            scope.sendFormattedError("%s: ipcWrite() not possible mIPCHandle not open", kSelf);
            cleanup(0x3016);
            return -1;
        }
    }
    tZyUInt32 const n = mFrame[0];
    if (checksumType != 0)
    {
        if (mChecksumBuffer == nullptr)
        {
            mChecksumBuffer = new (std::nothrow) tZyUInt8[FRAME_SIZE];
        }
        tZyUInt16 const size = checksumSize(checksumType);
        if (mChecksumBuffer == nullptr)
        {
            scope.sendFormattedError("%s: Ups - cannot allocate memory for temporary buffer...", kSelf);
        }
        else if (n + size > static_cast<tZyUInt32>(FRAME_SIZE - 1))
        {
            scope.sendFormattedError("%s: Checksum error, continue without checksum", kSelf);
        }
        else
        {
            memset(mChecksumBuffer, 0, FRAME_SIZE);
            memcpy(mChecksumBuffer, mFrame, n);
            mChecksumBuffer[0] = static_cast<tZyUInt8>(n + size);
            bool ok = true;
            if (checksumType == 1)
            {
                tZyUInt32 crc = 0;
                CGSwdlToolbox::crc32Update(n, crc, mChecksumBuffer, true);
                for (int i = 0; i < 4; ++i)
                {
                    mChecksumBuffer[n + i] = static_cast<tZyUInt8>(crc >> (8 * i));
                }
            }
            else if (checksumType == 2)
            {
                tZyUInt32 crc = 0;
                ok = CGSwdlToolbox::CalculateChecksum(CGSwdlToolbox::CHECKSUM_CRC16, mChecksumBuffer, n, &crc) == 0;
            }
            else if (checksumType >= 3)
            {
                tZyUInt32 sum = 0;
                for (tZyUInt32 i = 0; i < n; ++i)
                {
                    sum += mChecksumBuffer[i];
                }
                mChecksumBuffer[n] = static_cast<tZyUInt8>(~sum);
            }
            else
            {
                scope.sendFormattedError("%s: checksumtype %d currently not supported.", kSelf, checksumType);
                ok = false;
            }
            if (ok)
            {
                memcpy(mFrame, mChecksumBuffer, n + size);
            }
            else
            {
                scope.sendFormattedError("%s: Checksum error, continue without checksum", kSelf);
            }
        }
    }
    sWriteRequestPending.store(true);
    sTDCount.store(mTDCount);
    int const length = mFrame[0];
    int result = -1;
    for (int attempt = 1; attempt <= 10; ++attempt)
    {
        result = mIPCHandle.write(mFrame, length, 2000);
        if (result > 0)
        {
            scope.sendFormattedMessage("driver-SWDL: Write() returned with %d", result);
            break;
        }
        int const e = errno;
        bool const retry = e == EBUSY && attempt < 10;
        scope.sendFormattedWarning("driver-SWDL: Write() returned with %d, errno=%d(%s), cnt=%d, %s", result, e,
                                   strerror(e), attempt, retry ? "do a retry" : "no retry");
        if (!retry)
        {
            break;
        }
        sleepMs(10);
    }
    if (result != length)
    {
        int const e = errno;
        scope.sendFormattedError("%s: %d=ipcWrite(len=%Xh), errno=%d(%s)", kSelf, result, length, e, strerror(e));
        return result;
    }
    if (sAddressTrace)
    {
        tZyUInt32 const at = sNextAddress;
        sNextAddress += static_cast<tZyUInt32>(result - 2);
        scope.sendFormattedMessage("%s::writeIPCData() write %Xh bytes to addr %Xh, next: %Xh%s", kSelf, result, at,
                                   sNextAddress, "");
    }
    scope.sendFormattedMessage("%s: %s", kSelf, hex(mFrame, static_cast<tZyUInt32>(length)).c_str());
    return result;
}

int CZyJobIOCBase::sendFromTable(int index, tZyInt32 checksumType)
{
    SKWPEntry const& e = sKWPTable[index];
    memset(mFrame, 0, sizeof mFrame);
    mFrame[0] = static_cast<tZyUInt8>(e.length + 1);
    memcpy(mFrame + 1, e.bytes, e.length);
    return writeIPCData(checksumType);
}

int CZyJobIOCBase::sendStartProgrammingSession()
{
    CZyTraceScope(sSendDef).sendFormattedMessage("%s: send start programming session", kSelf);
    return sendFromTable(0, 0);
}

int CZyJobIOCBase::sendRequestIdentify()
{
    CZyTraceScope(sSendDef).sendFormattedMessage("%s: send request identify", kSelf);
    return sendFromTable(8, 0);
}

int CZyJobIOCBase::sendRequestSwVersion(tZyUInt8 first, tZyUInt8 second)
{
    memset(mFrame, 0, sizeof mFrame);
    mFrame[0] = 8;
    mFrame[1] = 0x1A;
    mFrame[2] = 0x87;
    mFrame[6] = first;
    mFrame[7] = second;
    return writeIPCData(0);
}

int CZyJobIOCBase::sendRequestDownload()
{
    SKWPEntry const& e = sKWPTable[9];
    memset(mFrame, 0, sizeof mFrame);
    mFrame[0] = 12;
    mFrame[1] = e.bytes[0];
    mFrame[2] = static_cast<tZyUInt8>(mAddress >> 16);
    mFrame[3] = static_cast<tZyUInt8>(mAddress >> 8);
    mFrame[4] = static_cast<tZyUInt8>(mAddress);
    mFrame[5] = static_cast<tZyUInt8>(mMemType);
    mFrame[6] = static_cast<tZyUInt8>(sChecksumType);
    mFrame[7] = static_cast<tZyUInt8>(mSize >> 16);
    mFrame[8] = static_cast<tZyUInt8>(mSize >> 8);
    mFrame[9] = static_cast<tZyUInt8>(mSize);
    mFrame[10] = 0x01;
    mFrame[11] = 0x00;
    CZyTraceScope(sSendDef).sendFormattedMessage("%s: send request download", kSelf);
    return writeIPCData(0);
}

int CZyJobIOCBase::sendTransferData(bool request)
{
    CZyTraceScope const scope(sSendDef);
    sAddressTrace = true;
    if (request)
    {
        scope.sendFormattedMessage("%s::sendTransferData(): request %Xh bytes", kSelf, mCurrentLength);
        delete[] mData;
        mData = nullptr;
        // Never past the erased size: an object larger than the area gets a
        // last block cut to what is left of it.
        tZyUInt32 const sent = static_cast<tZyUInt32>(mTransmitted);
        if (mTransmitted >= 0 && sent < mSize && mCurrentLength > mSize - sent)
        {
            mCurrentLength = mSize - sent;
        }
        getDataObject()->readRequest(this, mCurrentLength);
        return 0;
    }
    memset(mFrame, 0, sizeof mFrame);
    mFrame[0] = static_cast<tZyUInt8>(mCurrentLength + 2);
    mFrame[1] = 0x36;
    memcpy(mFrame + 2, mData, mCurrentLength);
    return writeIPCData(sChecksumType);
}

int CZyJobIOCBase::sendTransferExit()
{
    CZyTraceScope(sSendDef).sendFormattedMessage("%s: send transfer exit", kSelf);
    return sendFromTable(1, sChecksumType);
}

int CZyJobIOCBase::sendCheckCRC()
{
    CZyTraceScope(sSendDef).sendFormattedMessage("%s: send check CRC", kSelf);
    return sendFromTable(2, sChecksumType);
}

int CZyJobIOCBase::sendECUReset()
{
    return sendFromTable(4, 0);
}

int CZyJobIOCBase::sendActivateModule(tZyUInt8 const* payload, tZyUInt32 n)
{
    if (n > FRAME_SIZE - 11)
    {
        return -1;
    }
    memset(mFrame, 0, sizeof mFrame);
    mFrame[0] = static_cast<tZyUInt8>(n + 6);
    memcpy(mFrame + 1, sKWPTable[12].bytes, 5);
    memcpy(mFrame + 6, payload, n);
    return writeIPCData(sChecksumType);
}

int CZyJobIOCBase::sendActivateModuleWithVersionInfo(tZyUInt8 const* payload, tZyUInt32 n)
{
    if (n > FRAME_SIZE - 9)
    {
        return -1;
    }
    memset(mFrame, 0, sizeof mFrame);
    mFrame[0] = static_cast<tZyUInt8>(n + 4);
    memcpy(mFrame + 1, sKWPTable[11].bytes, 3);
    memcpy(mFrame + 4, payload, n);
    return writeIPCData(sChecksumType);
}

void CZyJobIOCBase::receiveData(tZyUInt8* data, tZyUInt32 length)
{
    CZyTraceScope const scope(sReceiveDef);
    if (isFinished())
    {
        return;
    }
    if (length < mCurrentLength)
    {
        scope.sendFormattedMessage("%s::receiveData() - adjust mCurrentLength from %Xh to %Xh", kSelf, mCurrentLength,
                                   length);
        mCurrentLength = length;
    }
    else
    {
        scope.sendFormattedMessage("%s::receiveData(), mCurrentLength=%Xh", kSelf, mCurrentLength);
    }
    delete[] mData;
    mData = length != 0 && data != nullptr ? new (std::nothrow) tZyUInt8[length] : nullptr;
    if (mData == nullptr)
    {
        finish(0x3017);
        return;
    }
    memcpy(mData, data, length);
    scope.sendFormattedMessage("%s::sendTransferData(): TD count=%Xh", kSelf, mTDCount);
    if (sendTransferData(false) == -1)
    {
        scope.sendFormattedError("%s::sendTransferData(): Error from writeIPC(), TD count=%Xh", kSelf, mTDCount);
        finish(0x3017);
    }
}

int CZyJobIOCBase::startErase(tZyInt32 memType, tZyUInt32 address, tZyUInt32 size, tZyInt32 checksumType)
{
    CZyTraceScope(sStartDef).sendFormattedMessage("%s::startErase(): addr=%Xh, size=%Xh, type=%Xh/%s", kSelf, address,
                                                  size, memType, memTypeName(memType));
    mAddress = address;
    mMemType = memType;
    mSize = size;
    sChecksumType = checksumType;
    sChecksumSize = checksumSize(checksumType);
    sNextAddress = 0;
    sAddressTrace = false;
    return sendRequestDownload();
}

int CZyJobIOCBase::startProgram(tZyInt32 memType)
{
    CZyTraceScope const scope(sStartDef);
    IZySWDLBaseData* const object = getDataObject();
    SIOCStaticJobInfo const* const info = getStaticJobInfo(memType);
    tZyUInt32 const objectSize = object->getByteSize();
    if (info != nullptr)
    {
        scope.sendFormattedMessage("%s::startProgram() - found+use information from previous IOC jobs...", kSelf);
        mCurrentLength = info->blockLength;
        mSize = info->size < objectSize ? info->size : objectSize;
        mAddress = info->address;
        mMemType = info->memType;
    }
    else
    {
        mCurrentLength = MAX_BLOCK;
        mSize = objectSize;
        mAddress = object->getTargetAddress() & 0x0FFFFFFFu;
        mMemType = memType;
    }
    // A checksum in force (an erase of another type) must still fit the frame.
    if (mCurrentLength > maxBlock())
    {
        mCurrentLength = maxBlock();
    }
    CZyString const name = object->getName();
    scope.sendFormattedWarning("%s::startProgram(object=%s) - using IPC data from %s (mem type %Xh, addr=%Xh, len=%Xh, "
                               "IPC data len=%Xh), data since erase=%Xh",
                               kSelf, name.getBuffer(), info != nullptr ? info->name.getBuffer() : "data object",
                               mMemType, mAddress, mSize, mCurrentLength, info != nullptr ? info->size : 0u);
    mTransmitted = 0;
    if (blockLengthZero(scope))
    {
        return 0;
    }
    return sendTransferData(true);
}

bool CZyJobIOCBase::blockLengthZero(CZyTraceScope const& scope)
{
    // A block length of 0 would have the job ask for 0-byte blocks for ever.
    if (mCurrentLength != 0)
    {
        return false;
    }
    SwdlJobsTrace::errorLog(scope, "%s: block length 0 for memory type %Xh, nothing can be transferred", kSelf,
                            mMemType);
    cleanup(0x3019);
    return true;
}

int CZyJobIOCBase::startVerify(tZyInt32 memType, tZyUInt32 address, tZyUInt32 size)
{
    CZyTraceScope const scope(sStartDef);
    SIOCStaticJobInfo const* const info = getStaticJobInfo(memType);
    if (info != nullptr)
    {
        mCurrentLength = info->blockLength;
        mSize = info->size;
        mAddress = info->address;
        mMemType = info->memType;
    }
    else
    {
        mCurrentLength = MAX_BLOCK;
        mSize = size;
        mAddress = address;
        mMemType = memType;
    }
    CZyString const name = getDataObject()->getName();
    scope.sendFormattedWarning("%s::startVerify(object=%s) - IPC config from %s (mem type %Xh, addr=%Xh, len=%Xh, IPC "
                               "data len=%Xh), data since erase=%Xh",
                               kSelf, name.getBuffer(), info != nullptr ? info->name.getBuffer() : "data object",
                               mMemType, mAddress, mSize, mCurrentLength, info != nullptr ? info->size : 0u);
    sNextAddress = 0;
    sAddressTrace = false;
    if (blockLengthZero(scope))
    {
        return 0;
    }
    return sendTransferExit();
}

int CZyJobIOCBase::startGetHUDeviceName()
{
    sNextAddress = 0;
    sAddressTrace = false;
    return sendRequestIdentify();
}

int CZyJobIOCBase::startActivateDeactivate(tZyUInt8 action, tZyUInt8 cpu, tZyUInt8 swId, tZyUInt8 const version[2])
{
    CZyTraceScope const scope(sStartDef);
    tZyUInt8 const current = getBootImage(cpu);
    tZyUInt8 target = 0;
    if (action == 0 || action == 1)
    {
        if (swId == 1 && action == 0)
        {
            target = current;
            scope.sendFormattedMessage("%s::startActivateDeactivate: invalidate bolo %d (cpu=%d)", kSelf, target, cpu);
        }
        else if (current == 1 || current == 2)
        {
            target = current == 1 ? 2 : 1;
        }
        else
        {
            target = 2;
            scope.sendFormattedWarning("%s::startActivateDeactivate: cpu %d with undefined/default image %d, work on "
                                       "image %d",
                                       kSelf, cpu, current, target);
        }
        scope.sendFormattedMessage("%s::startActivateDeactivate: current booloader of cpu %d is image %d, work on "
                                   "image %d",
                                   kSelf, cpu, current, target);
    }
    tZyUInt8 const payload[6] = {action, cpu, swId, target, version[0], version[1]};
    scope.sendFormattedMessage("%s::startActivateDeactivate: KWP payload data=%02Xh %02Xh %02Xh %02Xh %02Xh %02Xh",
                               kSelf, payload[0], payload[1], payload[2], payload[3], payload[4], payload[5]);
    return sendActivateModuleWithVersionInfo(payload, 6);
}

tZyInt32 CZyJobIOCBase::getIOCMemType()
{
    return getIOCMemType(getDataObject()->getTargetTag());
}

tZyInt32 CZyJobIOCBase::getIOCMemType(CZyString const& tagText)
{
    std::string const tag = tagText.getBuffer() != nullptr ? tagText.getBuffer() : "";
    if (tag == "IOC" || startsWith(tag, "IOC_MAINAPPL"))
        return 6;
    if (tag == "GRT" || startsWith(tag, "GATEWAY"))
        return 2;
    if (tag == "PWC")
        return 10;
    if (tag == "FDC")
        return 17;
    if (startsWith(tag, "IOC_PHYSICAL"))
        return 3;
    if (startsWith(tag, "IOC_BOLO"))
        return 1;
    if (tag == "BUP")
        return 6;
    if (tag == "BLU")
        return 1;
    if (tag == "HDP" || startsWith(tag, "HDPROGRAM") || startsWith(tag, "IBOCSW"))
        return 11;
    if (tag == "HDF" || startsWith(tag, "HDFPGA") || startsWith(tag, "IBOCFPGA"))
        return 12;
    if (tag == "HDC" || startsWith(tag, "HDCONFIG") || startsWith(tag, "IBOCCONFIG"))
        return 13;
    if (startsWith(tag, "EE2"))
        return 16;
    if (startsWith(tag, "EE1"))
        return 15;
    if (endsWith(tag, "IOC_LOCK"))
        return 18;
    if (endsWith(tag, "IOC_UNLOCK"))
        return 19;
    if (startsWith(tag, "IOC_DATAFLASH"))
        return 20;
    CZyTraceScope(sGetterDef)
        .sendFormattedWarning("%s: No appropiate memory type for tag %s - using IOC_MAINAPPL as default!", kSelf,
                              tag.c_str());
    return 6;
}

char const* CZyJobIOCBase::memTypeName(tZyInt32 memType)
{
    switch (memType)
    {
    case -1:
        return "INVALID";
    case 1:
        return "IOC_BOLO";
    case 2:
        return "IOC_ROUTINGTABLE";
    case 3:
        return "IOC_PHYSICAL";
    case 6:
        return "IOC_MAINAPPL";
    case 10:
        return "PWC";
    case 11:
        return "IBOC_SW";
    case 12:
        return "IBOC_FPGA";
    case 13:
        return "IBOC_CONFIG";
    case 15:
        return "EEPROM1";
    case 16:
        return "EEPROM2";
    case 17:
        return "FDC";
    default:
        return "???";
    }
}

SIOCStaticJobInfo const* CZyJobIOCBase::getStaticJobInfo(tZyInt32 memType)
{
    CZyTraceScope const scope(sGetterDef);
    SIOCStaticJobInfo const* found = nullptr;
    for (SIOCStaticJobInfo const* i = sStaticJobInfoList; i != nullptr; i = i->next)
    {
        if (i->memType == memType)
        {
            found = i;
            scope.sendFormattedMessage("%s: found info of %s (addr %Xh, len %Xh, mem type %Xh)", kSelf,
                                       i->name.getBuffer(), i->address, i->size, i->memType);
        }
        else if (found != nullptr)
        {
            scope.sendFormattedMessage("%s: skipping info of %s (addr %Xh, len %Xh, mem type %Xh)", kSelf,
                                       i->name.getBuffer(), i->address, i->size, i->memType);
        }
    }
    if (found != nullptr)
    {
        scope.sendFormattedMessage("%s: using info of object %s (addr %Xh, len %Xh, type %Xh)", kSelf,
                                   found->name.getBuffer(), found->address, found->size, found->memType);
    }
    else
    {
        scope.sendFormattedMessage("%s: no static infos found!", kSelf);
    }
    return found;
}

char const* CZyJobIOCBase::bootImageFile(tZyUInt32 cpu)
{
    static char const* const files[] = {"/dev/shmem/V850Bolo.info", "/dev/shmem/JacintoBolo.info",
                                        "/dev/shmem/OmapBolo.info", "/dev/shmem/IntelBolo.info"};
    return cpu <= 3 ? files[cpu] : nullptr;
}

namespace
{
// Omap and Intel share one record.
tZyUInt32 recordOf(tZyUInt32 cpu)
{
    return cpu >= 2 ? 2 : cpu;
}

// Group index of a kind: bootloader, application, emergency, BIOS.
tZyUInt32 groupOf(tZyUInt32 kind)
{
    static tZyUInt32 const groups[] = {2, 0, 1, 3};
    return groups[kind];
}
} // namespace

void CZyJobIOCBase::setSwInfo(tZyUInt32 cpu, tZyUInt32 kind, tZyUInt8 const* version, tZyUInt8 const* image)
{
    CZyTraceScope const scope(sSetSwInfoDef);
    if (cpu > 3 || kind > 3)
    {
        return;
    }
    tZyUInt8* const g = sSwInfo[recordOf(cpu)].group[groupOf(kind)];
    if (image != nullptr)
    {
        g[0] = *image;
        if (kind == 1)
        {
            char const* const file = bootImageFile(cpu);
            int const fd = plat_open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
            {
                int const e = errno;
                scope.sendFormattedWarning("%s Cannot open file %s, errno=%d(%s). Will continue.", kSelf, file, e,
                                           strerror(e));
            }
            else
            {
                scope.sendFormattedMessage("%s Bootloader: write file %s with %d", kSelf, file, *image);
                if (plat_write(fd, image, 1) != 1)
                {
                    int const e = errno;
                    scope.sendFormattedWarning("%s Cannot write file %s, errno=%d(%s). Will continue.", kSelf, file, e,
                                               strerror(e));
                }
                plat_close(fd);
            }
        }
    }
    if (version != nullptr)
    {
        g[1] = version[0];
        g[2] = version[1];
    }
}

void CZyJobIOCBase::getSwInfo(tZyUInt32 cpu, tZyUInt32 kind, tZyUInt8 out[3])
{
    if (cpu > 3 || kind > 3)
    {
        memset(out, 0, 3);
        return;
    }
    memcpy(out, sSwInfo[recordOf(cpu)].group[groupOf(kind)], 3);
}

tZyUInt8 CZyJobIOCBase::getBootImage(tZyUInt32 cpu)
{
    tZyUInt8 g[3];
    getSwInfo(cpu, 1, g);
    if (g[0] == 0)
    {
        CZyTraceScope(sGetterDef)
            .sendFormattedWarning("%s::startActivateDeactivate: cpu %d with undefined/default image, expect bolo to be "
                                  "image %d",
                                  kSelf, cpu, 1);
        return 1;
    }
    return g[0];
}

int CZyJobIOCBase::extractSwInfo(CZyString const& hwIdentifier)
{
    CZyTraceScope const scope(sExtractDef);
    static char const* const names[] = {"V850", "Jacinto", "Omap", "Intel"};
    std::string const id = hwIdentifier.getBuffer() != nullptr ? hwIdentifier.getBuffer() : "";
    bool omapFound = false;
    for (tZyUInt32 cpu = CPU_V850; cpu <= CPU_INTEL; ++cpu)
    {
        if (cpu == CPU_INTEL && omapFound)
        {
            break;
        }
        int digit = -1;
        for (int d = 0; d <= 2 && digit < 0; ++d)
        {
            if (id.find(std::string(names[cpu]) + "=" + static_cast<char>('0' + d)) != std::string::npos)
            {
                digit = d;
            }
        }
        tZyUInt8 image = 0;
        if (digit == 1 || digit == 2)
        {
            image = static_cast<tZyUInt8>(digit);
        }
        else if (digit == 0)
        {
            scope.sendFormattedWarning("%s: No valid info for %s bootloader. Trying to find out or use defaults...",
                                       kSelf, names[cpu]);
            bool decided = false;
            if (cpu == CPU_V850)
            {
                image = 1;
                decided = true;
            }
            else if (cpu == CPU_JACINTO)
            {
                char const* const env = getenv("ENV_BOOTIFS_ADDR");
                if (env != nullptr && *env != '\0')
                {
                    image = strtoul(env, nullptr, 16) == 0x100000ul ? 1 : 2;
                    decided = true;
                }
                else
                {
                    scope.sendFormattedWarning("%s: Cannot detect Jacinto boot image from ENV (no '%s'), defaulting to "
                                               "handling version table content...",
                                               kSelf, "ENV_BOOTIFS_ADDR");
                }
            }
            if (!decided)
            {
                image = 1;
                scope.sendFormattedWarning("%s: Cannot detect %s boot image from version table, using %d as default...",
                                           kSelf, names[cpu], 1);
            }
        }
        tZyUInt32 const store = cpu == CPU_INTEL && digit >= 0 ? static_cast<tZyUInt32>(CPU_OMAP) : cpu;
        setSwInfo(store, 1, nullptr, &image);
        scope.sendFormattedMessage("%s: %s boot image is %d", kSelf, names[cpu], image);
        if (cpu == CPU_OMAP && image != 0)
        {
            omapFound = true;
        }
    }
    return 0;
}
