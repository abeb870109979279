// The service's trouble codes (DTCs): their list, the per-DTC data with its
// chain of environment data items, and the report entry that the error
// memory receives.
#pragma once

#include <corekit/ZyBuffer.hpp>

#include <cstddef>
#include <cstdint>

namespace NHddMgrGeneral
{

enum EDTCIndex
{
    DTC_HDD_MALFUNC_STARTUP = 0,
    DTC_HDD_MALFUNC_RUNTIME = 1,
    DTC_PARTITION_CHECK_FAILURE = 2,
    DTC_PARTITION_FORMAT_FAILURE = 3,
    DTC_CRITICAL_TEMP = 4,
    DTC_CRITICAL_SMART = 5,
    DTC_CRITICAL_HEIGHT = 6,
    DTC_REALLOCATED_SECTORS_COUNT = 7,
    DTC_PENDING_SECTORS_COUNT = 8,
    DTC_BITFLIP_DETECTION = 9,
    DTC_HDD_FAILURE = 10,
    DTC_HDD_SAFE_MODE = 11,
    DTC_COUNT = 12,
};

enum EDTCTestResult
{
    DTC_RESULT_PASSED = 0,
    DTC_RESULT_FAILED = 1,
    DTC_RESULT_INACTIVE = 2,
    DTC_RESULT_ABORTED = 3,
};

// DTCData flags.
enum
{
    DTC_FG_REPORTED = 0x1, // the current result is in the report entry
    DTC_FG_ENV_DATA = 0x2, // the DTC carries environment data
};

struct SDTCDefinition
{
    uint32_t id;
    uint16_t versionMajor;
    uint16_t versionMinor;
};

// What the error-memory interface sends for one DTC.
struct DTCReportEntry
{
    uint32_t dtcId;
    int32_t testResult;
    CZyBuffer* envData; // null: no environment data
    uint16_t versionMajor;
    uint16_t versionMinor;
};

// One contiguous piece of an item's payload; empty when size is 0.
struct SEnvSegment
{
    const uint8_t* data;
    uint16_t size;
};

// An environment data item: its id, its payload size and the bytes it
// points to while a payload is set.
class CEnvDataItem
{
public:
    // A size that is negative or does not fit 16 bits is fatal.
    CEnvDataItem(uint16_t id, int payloadSize);
    virtual ~CEnvDataItem() = default;
    CEnvDataItem(const CEnvDataItem&) = delete;
    CEnvDataItem& operator=(const CEnvDataItem&) = delete;

    uint16_t id() const { return mId; }
    int size() const { return mEnvDataLen; }
    // Segment 0 is the whole payload while one is set; the others are empty.
    virtual SEnvSegment segment(unsigned n) const;

    void setPayload(const void* payload) { mPayload = static_cast<const uint8_t*>(payload); }
    void resetPayload() { mPayload = nullptr; }
    bool hasData() const { return mPayload != nullptr; }
    const uint8_t* payload() const { return mPayload; }

    CEnvDataItem* next = nullptr;

private:
    uint16_t mId;
    uint16_t mEnvDataLen;
    const uint8_t* mPayload = nullptr;
};

struct DTCData
{
    uint8_t active = 0; // an inactive DTC reports INACTIVE
    uint8_t flags = 0;
    int32_t testResult = DTC_RESULT_PASSED;
    CEnvDataItem* envData = nullptr; // head of the chain
    CZyBuffer buffer;

    // True when the result changed; a change clears DTC_FG_REPORTED.
    bool setPassed();
    bool setFailed();
};

struct SDTCList
{
    SDTCList(); // definitions copied into the entries, initial results set

    unsigned count;
    SDTCDefinition definitions[DTC_COUNT];
    DTCReportEntry entries[DTC_COUNT];
    DTCData data[DTC_COUNT];
};

// The process's DTC list, built on the first call.
SDTCList& getDTCList();

const char* getDTCName(uint32_t id);           // "UNKNOWN" for an id not in the list
const char* getDTCNameByIndex(unsigned index); // null (and a failed check) past the list
const char* getDTCTestResultName(int32_t result);

// True when the entry must be sent.
bool updateDTCInfoReportEntry(DTCData& data, DTCReportEntry& entry);

// "%02x " per byte while more than four characters of text remain; the
// bytes written, without the terminating zero.
int hexDump(char* text, size_t length, const CZyBuffer& buffer);

} // namespace NHddMgrGeneral
