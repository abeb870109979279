#ifndef PERSISTENCY_PERSSERVICEIMPL_HPP
#define PERSISTENCY_PERSSERVICEIMPL_HPP

// The service core: reads the command line into the configuration, sets
// the file-operation time-out and the slot count that every part reads.
#include <cstdint>

class CPersConfiguration;

class CPersServiceImpl
{
public:
    static constexpr std::uint8_t kMaxProfileCount = 13u;

    CPersServiceImpl(CPersConfiguration& configuration, int argc, char const* const* argv,
                     std::uint32_t workerWatchdogLimit);
    ~CPersServiceImpl();
    CPersServiceImpl(CPersServiceImpl const&) = delete;
    CPersServiceImpl& operator=(CPersServiceImpl const&) = delete;

    // 4 slots per profile and 9 more. A profile count whose slots would not
    // fit the 64-bit slot masks is refused and lowered to the largest that
    // fits, with an error.
    static std::uint32_t computeSlotCount(CPersConfiguration& configuration);

    static CPersConfiguration* getConfiguration() { return spConfiguration; }
    static std::uint32_t getSlotCount() { return sSlotCount; }
    static std::uint8_t getNumOfProfile();

private:
    static CPersConfiguration* spConfiguration;
    static std::uint32_t sSlotCount;
};

#endif
