#include <mountables/CGParser.hpp>

#include <interfaces/DSYSMountables.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace mountables
{
namespace
{
struct SKeyword
{
    char const* text;
    tZyUInt32 value;
};

SKeyword const kTypes[] = {{"USB", DSYSMountables::USB},
                           {"SDC", DSYSMountables::SDC},
                           {"PCD", DSYSMountables::PCD},
                           {"ATP", DSYSMountables::ATP}};
SKeyword const kSubTypes[] = {
    {"MSD", DSYSMountables::MSD},     {"ETH", DSYSMountables::ETH}, {"SER", DSYSMountables::SER},
    {"HUB", DSYSMountables::HUB},     {"MTP", DSYSMountables::MTP}, {"PFS", DSYSMountables::PFS},
    {"XXX", DSYSMountables::XXX},     {"DEV", DSYSMountables::DEV}, {"HID", DSYSMountables::HID},
    {"AUD", DSYSMountables::AUD},     {"OAP", DSYSMountables::OAP}, {"OAP-SWITCH", DSYSMountables::OAP_SWITCH},
    {"IAP2D", DSYSMountables::IAP2D},
};

bool ends(char c)
{
    return c == '_' || c == '\n' || c == '\0';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

CGParser::CGParser() : mText(""), mStart(0), mLength(0), mFailedAt(kNone) {}

void CGParser::fail()
{
    if (!failed())
    {
        mFailedAt = mStart;
    }
}

void CGParser::begin(char const* line)
{
    mText = line != nullptr ? line : "";
    mStart = 0;
    mLength = 0;
    mFailedAt = kNone;
    while (!ends(mText[mLength]))
    {
        ++mLength;
    }
    if (mLength == 0)
    {
        fail();
    }
}

bool CGParser::more() const
{
    return !failed() && mText[mStart + mLength] == '_';
}

void CGParser::next()
{
    if (failed())
    {
        return;
    }
    if (!more())
    {
        // the line ends here: no next token
        mStart += mLength;
        mLength = 0;
        fail();
        return;
    }
    mStart += mLength + 1;
    mLength = 0;
    while (!ends(mText[mStart + mLength]))
    {
        ++mLength;
    }
    if (mLength == 0)
    {
        fail();
    }
}

bool CGParser::is(char const* keyword) const
{
    return !failed() && std::strlen(keyword) == mLength && std::strncmp(mText + mStart, keyword, mLength) == 0;
}

void CGParser::expect(char const* keyword)
{
    if (!is(keyword))
    {
        fail();
    }
}

tZyInt32 CGParser::number()
{
    if (failed())
    {
        return 0;
    }
    if (mLength > 10)
    {
        fail();
        return 0;
    }
    char digits[11];
    std::memcpy(digits, mText + mStart, mLength);
    digits[mLength] = '\0';
    // strtol would skip leading blanks: a number token starts with a sign or a digit
    if (!digit(digits[0]) && !((digits[0] == '-' || digits[0] == '+') && digit(digits[1])))
    {
        fail();
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    long const value = std::strtol(digits, &end, 10);
    // ten digits overflow an int32 long before a long: the range is checked too
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
    {
        fail();
        return 0;
    }
    return static_cast<tZyInt32>(value);
}

tZyUInt8 CGParser::byte()
{
    tZyInt32 const value = number();
    if (value < 0 || value > 255)
    {
        fail();
        return 0;
    }
    return static_cast<tZyUInt8>(value);
}

void CGParser::busAndDevice(tZyUInt8& bus, tZyUInt8& device)
{
    expect("BUS");
    next();
    bus = byte();
    next();
    expect("DEV");
    next();
    device = byte();
}

bool CGParser::parse(char const* line, LauncherParseRecord& record)
{
    record.clear();
    begin(line);
    if (is("DETECTION"))
    {
        next();
        if (is("IN"))
        {
            next();
            expect("PROGRESS");
            record.messageType = MSG_DETECTION_IN_PROGRESS;
        }
        else
        {
            expect("FINISHED");
            record.messageType = MSG_DETECTION_FINISHED;
        }
        if (more())
        {
            fail();
        }
        return !failed();
    }
    if (is("ADD"))
    {
        record.messageType = MSG_ADD;
    }
    else if (is("REM"))
    {
        record.messageType = MSG_REMOVE;
    }
    else
    {
        fail();
    }
    next();
    for (SKeyword const& k : kTypes)
    {
        if (is(k.text))
        {
            record.deviceType = k.value;
        }
    }
    if (record.deviceType == 0)
    {
        fail();
    }
    next();
    for (SKeyword const& k : kSubTypes)
    {
        if (is(k.text))
        {
            record.deviceSubType = k.value;
        }
    }
    if (record.deviceSubType == 0)
    {
        fail();
    }
    next();
    parseRest(record);
    return !failed();
}

void CGParser::parseRest(LauncherParseRecord& record)
{
    if (is("IGN"))
    {
        parseIgnored(record);
        return;
    }
    if (failed())
    {
        return;
    }
    CZyString const token(mText + mStart, static_cast<unsigned int>(mLength));
    if (record.deviceSubType == DSYSMountables::ETH)
    {
        record.interfaceName = token;
        return;
    }
    if (record.deviceSubType == DSYSMountables::HUB)
    {
        busAndDevice(record.busNumber, record.deviceNumber);
        return;
    }
    if (more())
    {
        // nothing may follow a path
        fail();
        return;
    }
    record.path = token;
    if (record.deviceSubType == DSYSMountables::OAP_SWITCH && record.deviceType != DSYSMountables::SDC)
    {
        // two to four trailing digits after more than five other
        // characters: the bus number, then the device number
        std::size_t digits = 0;
        while (digits < mLength && digit(mText[mStart + mLength - 1 - digits]))
        {
            ++digits;
        }
        if (digits < 2 || digits > 4 || mLength - digits <= 5)
        {
            fail();
            return;
        }
        char const* const first = mText + mStart + mLength - digits;
        record.busNumber = static_cast<tZyUInt8>(first[0] - '0');
        int device = 0;
        for (std::size_t i = 1; i < digits; ++i)
        {
            device = device * 10 + (first[i] - '0');
        }
        if (device > 255)
        {
            fail();
            return;
        }
        record.deviceNumber = static_cast<tZyUInt8>(device);
    }
}

void CGParser::parseIgnored(LauncherParseRecord& record)
{
    record.messageType = record.messageType == MSG_ADD ? MSG_ADD_BUT_IGNORED : MSG_REMOVE_BUT_IGNORED;
    next();
    tZyInt32 const error = number();
    if (error < 0 || error > 8)
    {
        fail();
        return;
    }
    record.deviceError = static_cast<tZyUInt32>(error);
    if (error == DSYSMountables::SystemError)
    {
        next();
        record.systemError = number();
    }
    if (!more())
    {
        return;
    }
    if (record.deviceType == DSYSMountables::SDC)
    {
        next();
        expect("SLOT");
        next();
        record.slotNumber = byte();
    }
    else if (record.deviceType == DSYSMountables::USB)
    {
        next();
        busAndDevice(record.busNumber, record.deviceNumber);
    }
}
} // namespace mountables
