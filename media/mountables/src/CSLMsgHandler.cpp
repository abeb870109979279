#include <mountables/CSLMsgHandler.hpp>

#include <mountables/CGMountablesEvent.hpp>
#include <mountables/getFSLabel.hpp>

#include <interfaces/DSYSMountables.hpp>

#include <plat/fd.h>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstring>
#include <string>

using namespace mountables;

namespace
{
CZyTraceScopeDef sTrace("sys_media_mountables_CSLMsgHandler", "process");

std::size_t const kLabelSize = 256;

// The line at line, without its line feed (for the traces).
std::string lineText(char const* line)
{
    std::size_t n = 0;
    while (line[n] != '\0' && line[n] != '\n')
    {
        ++n;
    }
    return std::string(line, n);
}
} // namespace

CSLMsgHandler::CSLMsgHandler(char* buffer, std::size_t size)
    : mBuffer(buffer), mSize(size), mLength(0), mFd(-1), mPosition(-1), mActive(false)
{
    ZY_ASSERT_MSG(buffer != nullptr && size > 0, "CSLMsgHandler");
    mEntries.reserve(5);
}

void CSLMsgHandler::setConnection(int fd)
{
    CZyTraceScope(sTrace).sendFormattedMessage("SLMsgHandler : notified on new connection fd %i", fd);
    mFd = fd;
}

void CSLMsgHandler::newMessage()
{
    CZyTraceScope const trace(sTrace);
    if (mBuffer == nullptr || mSize == 0)
    {
        return;
    }
    mBuffer[mSize - 1] = '\0';
    if (!mEntries.empty())
    {
        // an unfinished text: what it gave is reported, not dropped
        trace.sendFormattedError("SLMsgHandler : interrupted! 1 or more notifications are to be lost!");
        report();
    }
    mPosition = 0;
    mActive = true;
    mLength = std::strlen(mBuffer);
    trace.sendFormattedMessage("SLMsgHandler : new <%s> SL message", mBuffer);
}

bool CSLMsgHandler::processNext(CTimeoutHandler&)
{
    CZyTraceScope const trace(sTrace);
    if (mPosition < 0 || !mActive)
    {
        return true;
    }
    char const* const line = mBuffer + mPosition;
    trace.sendFormattedMessage("SLMsgHandler : process <%s> message entry", line);
    processLine(line);
    long next = -1;
    for (std::size_t i = static_cast<std::size_t>(mPosition); i + 1 < mLength && mBuffer[i] != '\0'; ++i)
    {
        if (mBuffer[i] == '\n')
        {
            next = static_cast<long>(i + 1);
            break;
        }
    }
    if (next >= 0)
    {
        mPosition = next;
        trace.sendFormattedMessage("SLMsgHandler : need to restart");
        return false;
    }
    trace.sendFormattedMessage("SLMsgHandler : message processing finished");
    report();
    return true;
}

void CSLMsgHandler::processLine(char const* line)
{
    CZyTraceScope const trace(sTrace);
    LauncherParseRecord parsed;
    if (!mParser.parse(line, parsed))
    {
        trace.sendFormattedWarning("Failed to parse <%s> SL notification entry!", lineText(line).c_str());
        return;
    }
    switch (parsed.messageType)
    {
    case MSG_ADD:
        addDevice(parsed);
        break;
    case MSG_REMOVE:
        removeDevice(parsed);
        break;
    case MSG_ADD_BUT_IGNORED:
        addIgnored(parsed);
        break;
    case MSG_REMOVE_BUT_IGNORED:
        mEntries.push_back(LauncherEventEntry::fromParse(parsed));
        break;
    case MSG_DETECTION_IN_PROGRESS:
    case MSG_DETECTION_FINISHED:
    {
        LauncherEventEntry e;
        e.messageType = parsed.messageType;
        mEntries.push_back(e);
        break;
    }
    default:
        trace.sendFormattedError("SLMsgHandler : Unexpected message type! (%i)", static_cast<int>(parsed.messageType));
        break;
    }
}

namespace
{
// The device record's key: the interface, the bus and device, or the path.
void keyOf(LauncherParseRecord const& parsed, LauncherDeviceRecord& record)
{
    if (parsed.deviceSubType == DSYSMountables::ETH)
    {
        record.mountPath = parsed.interfaceName;
        return;
    }
    if (parsed.deviceSubType == DSYSMountables::HUB || parsed.deviceSubType == DSYSMountables::OAP_SWITCH)
    {
        record.busNumber = parsed.busNumber;
        record.deviceNumber = parsed.deviceNumber;
        if (parsed.deviceSubType == DSYSMountables::HUB)
        {
            return;
        }
    }
    record.mountPath = parsed.path;
}
} // namespace

void CSLMsgHandler::addDevice(LauncherParseRecord const& parsed)
{
    LauncherDeviceRecord record;
    char label[kLabelSize];
    std::memset(label, 0, sizeof label);
    keyOf(parsed, record);
    tZyUInt32 const sub = parsed.deviceSubType;
    if (sub != DSYSMountables::ETH && sub != DSYSMountables::HUB && sub != DSYSMountables::OAP_SWITCH &&
        sub != DSYSMountables::OAP && sub != DSYSMountables::IAP2D)
    {
        if (getFSLabel(parsed.path.getBuffer(), label, sizeof label))
        {
            label[kLabelSize - 1] = '\0';
        }
        else
        {
            label[0] = '\0';
        }
    }
    if (!descriptors(record))
    {
        return;
    }
    mEntries.push_back(LauncherEventEntry::fromRecords(parsed, record, CZyString(label)));
}

void CSLMsgHandler::removeDevice(LauncherParseRecord const& parsed)
{
    LauncherDeviceRecord record;
    keyOf(parsed, record);
    mEntries.push_back(LauncherEventEntry::fromRecords(parsed, record, CZyString()));
}

void CSLMsgHandler::addIgnored(LauncherParseRecord const& parsed)
{
    if (parsed.deviceType != DSYSMountables::SDC && parsed.deviceError != DSYSMountables::SystemError)
    {
        LauncherDeviceRecord record;
        record.busNumber = parsed.busNumber;
        record.deviceNumber = parsed.deviceNumber;
        if (!descriptors(record))
        {
            return;
        }
        mEntries.push_back(LauncherEventEntry::fromRecords(parsed, record, CZyString()));
        return;
    }
    mEntries.push_back(LauncherEventEntry::fromParse(parsed));
}

bool CSLMsgHandler::descriptors(LauncherDeviceRecord& record)
{
    tZyUInt8 wire[LauncherDeviceRecord::kSize];
    record.encode(wire);
    CTimeoutHandler kernel;
    kernel.armTimeout(1000);
    int const rc = plat_devctl(mFd, static_cast<int>(DEVCTL_GET_DEVICE_DESCRIPTORS), wire, sizeof wire, nullptr);
    kernel.clearTimeout();
    if (rc != 0)
    {
        CZyTraceScope(sTrace).sendFormattedWarning("GET_DEVICE_DESCRIPTORS() failed with <%i|%s>", rc,
                                                   std::strerror(rc));
        return false;
    }
    record.decode(wire);
    return true;
}

void CSLMsgHandler::report()
{
    CZyTraceScope const trace(sTrace);
    if (mActive)
    {
        mActive = false;
        mPosition = -1;
    }
    if (!mEntries.empty())
    {
        trace.sendFormattedMessage("SLMsgHandler : report results");
        CGMountablesEvent::post(mEntries);
        mEntries.clear();
        return;
    }
    trace.sendFormattedMessage("SLMsgHandler : no information on inserted devices to report");
}
