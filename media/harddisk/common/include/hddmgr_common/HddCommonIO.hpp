// Direct access to the hard disk past the file system: ATA commands in SCSI
// ATA PASS-THROUGH (16) blocks sent with the CAM pass-through devctl, and the
// EIDE driver's power-mode and APM settings. Each function takes an open
// descriptor of the disk and returns 0 or an errno-style code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace NHddMgrGeneral
{

enum EEidePowerMode
{
    EIDE_PM_ACTIVE = 0,
    EIDE_PM_IDLE = 1,
    EIDE_PM_STANDBY = 2,
    EIDE_PM_SLEEP = 3,
    EIDE_PM_ERROR = 4,
};

// "ACTIVE" ... "ERROR", "UNKNOWN" for others.
const char* powerModeName(int mode);

// Flushes the cache before STANDBY and SLEEP; 22 for an unknown mode.
int setEidePowerMode(int fd, EEidePowerMode mode);

} // namespace NHddMgrGeneral

namespace HddCommonIO
{

constexpr size_t kSectorSize = 512;

// SMART return states.
enum ESmartState
{
    SMART_BAD = 0,
    SMART_GOOD = 1,
    SMART_UNKNOWN = 2,
};

int getEideIdentificationSector(int fd, uint8_t* buffer, size_t size);
int flush_cache(int fd);
int getEideExecuteDriveSelfTest(int fd, uint8_t* code);
int getEideExecuteSmartSelfTest(int fd, uint8_t test);
int ctrlEideSmartOperations(int fd, bool enable);
int getEideSmartStatus(int fd, int* state);
int getEideSmartLogSector(int fd, uint8_t address, uint8_t* buffer, size_t size);
int getEideSmartAttributesThresholdsSector(int fd, uint8_t* buffer, size_t size);
int getEideSmartAttributesSector(int fd, uint8_t* buffer, size_t size);
// The drive's temperature in 0.1 °C; left as it was on failure.
int readtemp_direct(int fd, int* tenths);
// Mode (EEidePowerMode) and sub-state; both -1 when the drive answered nothing.
int getEidePowerMode(int fd, int* mode, int* subState);
int setEideAPMLevel(int fd, int level);

// The identify sector's strings, the byte pairs exchanged: 22 for a sector
// shorter than 512 bytes, a null pointer or an out buffer that is too small.
int getFirmwareRevision(const uint8_t* sector, size_t size, char* out, size_t outSize);
int getSerialNumber(const uint8_t* sector, size_t size, char* out, size_t outSize);
int getModelNumber(const uint8_t* sector, size_t size, char* out, size_t outSize);
// Byte 182 (word 91's low byte); 0 for a null sector.
uint8_t getCurrentAPMLevel(const uint8_t* sector, size_t size);

// The drive's answer in a pass-through's CAM status and sense data (the ATA
// return descriptor, 22 bytes; shorter sense data holds no registers): the
// SMART RETURN STATUS state, and the CHECK POWER MODE answer (0, or EIO
// without registers).
int decodeSmartReturnStatus(uint8_t camStatus, const uint8_t* sense, size_t length);
int decodePowerMode(uint8_t camStatus, const uint8_t* sense, size_t length, int* mode, int* subState);

// How long one request may take before it counts as a command time-out
// (default 10 s); a drive that holds a request is given up on then.
void setRequestTimeLimit(unsigned ms);

} // namespace HddCommonIO
