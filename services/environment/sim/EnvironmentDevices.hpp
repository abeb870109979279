// The models of the environment monitor's drivers: the CPU temperature
// "/dev/cputemp" (devctl 0x40080501: two int32 from the driver, CPU and
// whole degrees Celsius; the CPU word sent is ignored, CPU 0 is answered)
// and the sleep-state driver "/dev/speedstep" (devctl 0x80040504: one
// int32 to the driver, read back from the transaction log).
#pragma once

#include <mediasim/DevctlModel.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace envsim
{

class CpuTempDevice : public mediasim::DevctlModel
{
public:
    static constexpr uint32_t kGetTemperature = 0x40080501;
    static constexpr const char* kPath = "/dev/cputemp";

    explicit CpuTempDevice(int degrees);
    ~CpuTempDevice() override;

    // One step of 1 degree every stepMs from `from` to `to` and back, for
    // as long as the device lives; starts at `from`.
    void startRamp(int from, int to, int stepMs);

    // "set cputemp temp N" (whole degrees), besides the devctl table's fields.
    std::string set(const std::string& field, const std::string& value) override;

private:
    void setDegreesLocked(int degrees);

    std::thread m_ramp;
    std::mutex m_rampMu;
    std::condition_variable m_rampCv;
    bool m_stop = false;
};

class SpeedStepDevice : public mediasim::DevctlModel
{
public:
    static constexpr uint32_t kSetSleepState = 0x80040504;
    static constexpr const char* kPath = "/dev/speedstep";

    SpeedStepDevice();
};

} // namespace envsim
