/*
 * Models the two drivers as tables of devctl answers. The temperature can change from two sides, a
 * control command and the ramp thread, and both end in setDegreesLocked, which needs the model's
 * mutex held. The ramp has a second mutex, for its stop flag, and the destructor uses it to end
 * the thread before the members go.
 */
#include "EnvironmentDevices.hpp"

#include <chrono>

namespace envsim
{

CpuTempDevice::CpuTempDevice(int degrees) : DevctlModel(kPath)
{
    answer(kGetTemperature, devsim::Bytes(8, 0));
    std::lock_guard<std::mutex> g(mutex());
    setDegreesLocked(degrees);
}

CpuTempDevice::~CpuTempDevice()
{
    {
        std::lock_guard<std::mutex> g(m_rampMu);
        m_stop = true;
    }
    m_rampCv.notify_all();
    if (m_ramp.joinable())
        m_ramp.join();
}

void CpuTempDevice::setDegreesLocked(int degrees)
{
    // Writes the degrees at byte 4 of the answer, behind the CPU word, which stays 0.
    DevctlModel::set("40080501.4", int32Hex(degrees));
}

std::string CpuTempDevice::set(const std::string& field, const std::string& value)
{
    if (field != "temp")
        return DevctlModel::set(field, value);
    int degrees = 0;
    if (!parseInt32(value, degrees))
        return "bad temp '" + value + "'";
    setDegreesLocked(degrees);
    return "";
}

void CpuTempDevice::startRamp(int from, int to, int stepMs)
{
    {
        std::lock_guard<std::mutex> g(mutex());
        setDegreesLocked(from);
    }
    m_ramp = std::thread(
        [this, from, to, stepMs]
        {
            int now = from;
            int target = to;
            std::unique_lock<std::mutex> lk(m_rampMu);
            for (;;)
            {
                if (m_rampCv.wait_for(lk, std::chrono::milliseconds(stepMs), [this] { return m_stop; }))
                    return;
                // Turns round at either end: a ramp from 40 to 42 gives 40, 41, 42, 41, 40, 41.
                // With equal ends the value stays put.
                if (now == target)
                    target = target == to ? from : to;
                now += now < target ? 1 : (now > target ? -1 : 0);
                std::lock_guard<std::mutex> g(mutex());
                setDegreesLocked(now);
            }
        });
}

SpeedStepDevice::SpeedStepDevice() : DevctlModel(kPath)
{
    answer(kSetSleepState, devsim::Bytes());
}

} // namespace envsim
