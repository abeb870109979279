/*
 * Seeds a process-wide list of diagnostic trouble codes from one constant table, tracks the pass
 * or fail result of a code, and turns changed results into report entries. A result change through
 * DTCData clears DTC_FG_REPORTED, and updateDTCInfoReportEntry sets it again, so a change is
 * handed out once. Environment data travels with a report as a packed byte buffer, which hexDump
 * can render as text.
 */
#include <hddmgr_common/DTCList.hpp>
#include <hddmgr_common/HMCommon.hpp>

#include <corekit/ZyAssert.hpp>

#include <cstdio>

namespace NHddMgrGeneral
{

namespace
{

struct SDTCRow
{
    const char* name;
    SDTCDefinition definition;
    int32_t initialResult;
};

// The row position is the DTC index: SDTCList fills its arrays by it and getDTCNameByIndex reads
// names by it, so rows and index constants must be reordered together.
const SDTCRow kRows[DTC_COUNT] = {
    {"HDD_MALFUNC_STARTUP", {0x04B20004u, 1, 1}, DTC_RESULT_PASSED},
    {"HDD_MALFUNC_RUNTIME", {0x04B20003u, 1, 0}, DTC_RESULT_PASSED},
    {"PARTITION_CHECK_FAILURE", {0x04B20006u, 1, 1}, DTC_RESULT_PASSED},
    {"PARTITION_FORMAT_FAILURE", {0x04B20007u, 1, 0}, DTC_RESULT_PASSED},
    {"CRITICAL_TEMP", {0x04B20050u, 1, 0}, DTC_RESULT_PASSED},
    {"CRITICAL_SMART", {0xC4B2C0C0u, 1, 0}, DTC_RESULT_PASSED},
    {"CRITICAL_HEIGHT", {0x04B200A0u, 1, 0}, DTC_RESULT_PASSED},
    {"REALLOCATED_SECTORS_COUNT", {0x04B20005u, 1, 0}, DTC_RESULT_PASSED},
    {"PENDING_SECTORS_COUNT", {0x04B20008u, 1, 0}, DTC_RESULT_PASSED},
    {"BITFLIP_DETECTION", {0x04B20009u, 1, 0}, DTC_RESULT_PASSED},
    {"HDD_FAILURE", {0x04B20001u, 1, 0}, DTC_RESULT_PASSED},
    {"HDD_SAFE_MODE", {0x04B2BC63u, 1, 0}, DTC_RESULT_INACTIVE},
};

// Writes low byte first whatever the host byte order: 0x1234 is stored as 34 12.
void putU16(CZyBuffer& buffer, uint16_t v, unsigned offset)
{
    const uint8_t bytes[2] = {uint8_t(v & 0xFFu), uint8_t(v >> 8)};
    buffer.copyTo(bytes, 2u, offset);
}

} // namespace

CEnvDataItem::CEnvDataItem(uint16_t id, int payloadSize) : mId(id), mEnvDataLen(uint16_t(payloadSize))
{
    // Catches a size that the 16-bit length cannot hold: 65536 would be stored as 0 and no longer
    // equal payloadSize.
    HM_ASSERT(payloadSize >= 0 && payloadSize == mEnvDataLen);
}

SEnvSegment CEnvDataItem::segment(unsigned n) const
{
    if (n == 0 && mPayload != nullptr)
        return SEnvSegment{mPayload, mEnvDataLen};
    return SEnvSegment{nullptr, 0};
}

// Returns true only on a real change. INACTIVE is left alone here and in setFailed, so a code
// seeded inactive, such as HDD_SAFE_MODE, ignores both calls.
bool DTCData::setPassed()
{
    if (testResult == DTC_RESULT_PASSED || testResult == DTC_RESULT_INACTIVE)
        return false;
    testResult = DTC_RESULT_PASSED;
    flags &= uint8_t(~DTC_FG_REPORTED);
    return true;
}

bool DTCData::setFailed()
{
    if (testResult == DTC_RESULT_FAILED || testResult == DTC_RESULT_INACTIVE)
        return false;
    testResult = DTC_RESULT_FAILED;
    flags &= uint8_t(~DTC_FG_REPORTED);
    return true;
}

SDTCList::SDTCList() : count(DTC_COUNT)
{
    for (unsigned i = 0; i < DTC_COUNT; ++i)
    {
        definitions[i] = kRows[i].definition;
        entries[i].dtcId = kRows[i].definition.id;
        entries[i].testResult = kRows[i].initialResult;
        entries[i].envData = nullptr;
        entries[i].versionMajor = kRows[i].definition.versionMajor;
        entries[i].versionMinor = kRows[i].definition.versionMinor;
        data[i].testResult = kRows[i].initialResult;
    }
}

SDTCList& getDTCList()
{
    static SDTCList list;
    return list;
}

const char* getDTCName(uint32_t id)
{
    for (const SDTCRow& row : kRows)
        if (row.definition.id == id)
            return row.name;
    return "UNKNOWN";
}

// Unlike getDTCName, which answers "UNKNOWN", a bad index asserts and yields null.
const char* getDTCNameByIndex(unsigned index)
{
    if (index >= DTC_COUNT)
    {
        doCheapAssert(__LINE__, __FILE__);
        return nullptr;
    }
    return kRows[index].name;
}

const char* getDTCTestResultName(int32_t result)
{
    static const char* const names[] = {"PASSED", "FAILED", "INACTIVE", "ABORTED"};
    if (result < 0 || result > DTC_RESULT_ABORTED)
        return "UNKNOWN";
    return names[result];
}

// Returns true when the caller has something new to send. A repeated call without a result change
// in between returns false, though entry.testResult is still refreshed.
bool updateDTCInfoReportEntry(DTCData& data, DTCReportEntry& entry)
{
    if (!data.active)
    {
        entry.testResult = DTC_RESULT_INACTIVE;
        return false;
    }
    entry.testResult = data.testResult;
    entry.envData = nullptr;
    if (data.flags & DTC_FG_REPORTED)
        return false;
    data.flags |= DTC_FG_REPORTED;
    if (!(data.flags & DTC_FG_ENV_DATA) || data.envData == nullptr)
        return true;

    entry.envData = &data.buffer;
    unsigned written = 0;
    // Each record is id, length, payload, with both numbers in two bytes: id 0x0102 with 3 payload
    // bytes gives 02 01 03 00 and the payload, 7 bytes in all. Items with an empty first segment
    // leave no record.
    for (const CEnvDataItem* item = data.envData; item != nullptr; item = item->next)
    {
        if (item->segment(0).size == 0)
            continue;
        const unsigned start = written;
        putU16(data.buffer, item->id(), written);
        putU16(data.buffer, uint16_t(item->size()), written + 2u);
        written += 4u;
        unsigned payload = 0;
        for (unsigned n = 0;; ++n)
        {
            const SEnvSegment s = item->segment(n);
            if (s.size == 0 || s.data == nullptr)
                break;
            payload += data.buffer.copyTo(s.data, s.size, written + payload);
        }
        // The header already promised size() bytes, so a record whose segments add up to another
        // total would misalign a reader of the records behind it.
        if (payload != unsigned(item->size()))
        {
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Environment data are invalid!", __func__);
            written = start; // the next item overwrites this one
            continue;
        }
        written += payload;
    }
    // Cuts off what a longer earlier report or a dropped last item left behind the valid records.
    data.buffer.truncate(written);
    return true;
}

int hexDump(char* text, size_t length, const CZyBuffer& buffer)
{
    if (text == nullptr || length == 0)
        return 0;
    text[0] = '\0';
    const uint8_t* bytes = buffer.getData();
    size_t pos = 0;
    // A byte takes three characters plus the terminator, and the test keeps one more in reserve:
    // length 10 fits two bytes and returns 6.
    for (unsigned i = 0; i < buffer.getSize() && length - pos > 4; ++i)
    {
        snprintf(text + pos, length - pos, "%02x ", bytes[i]);
        pos += 3;
    }
    return int(pos);
}

} // namespace NHddMgrGeneral
