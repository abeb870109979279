// Simulated SMART attributes: chosen attributes overwritten in every SMART
// attribute sector the drive access reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace NHddMgrGeneral
{

// Receives every SMART attributes sector the drive access read.
class ISmartDataHandler
{
public:
    virtual ~ISmartDataHandler() = default;
    virtual void modifyAttributeSector(uint8_t* sector, size_t length) = 0;
};

class CSmartDataSimu : public ISmartDataHandler
{
public:
    struct AttrInfo
    {
        enum
        {
            FG_NORMALIZED_VALUE_VALID = 0x1,
            FG_RAW_VALUE_VALID = 0x2,
        };
        uint8_t id = 0;
        uint8_t value = 0;
        uint8_t raw[6] = {};
        uint32_t rawLength = 0;
        uint32_t flags = 0;
    };

    // The environment update flags of a started and a reset simulation.
    enum
    {
        ENV_SIMULATION_STARTED = 0x200,
        ENV_SIMULATION_RESET = 0x400,
    };
    // envUpdate gets ENV_SIMULATION_STARTED or ENV_SIMULATION_RESET.
    explicit CSmartDataSimu(std::function<void(uint32_t flags)> envUpdate);

    // A batch of settings holds the lock throughout.
    void beginUpdate();
    void endUpdate();
    void setRawValue(uint8_t id, int64_t value, uint32_t rawLength);
    void setNormalizedValue(uint8_t id, uint8_t value);
    // The job processor's entry: type 0 normalised; 2, 3, 4, 5 raw of 2, 3,
    // 4, 6 bytes; others raw of 1 byte.
    void setValue(uint8_t id, int32_t type, int64_t value);
    void reset();

    void modifyAttributeSector(uint8_t* sector, size_t length) override;

private:
    AttrInfo& entry(uint8_t id, bool& added);

    std::function<void(uint32_t)> mEnvUpdate;
    std::recursive_mutex mMutex;
    std::vector<AttrInfo> mAttrs;
};

} // namespace NHddMgrGeneral
