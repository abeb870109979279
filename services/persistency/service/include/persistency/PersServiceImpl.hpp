#ifndef PERSISTENCY_PERSSERVICEIMPL_HPP
#define PERSISTENCY_PERSSERVICEIMPL_HPP

// The service core: reads the command line into the configuration, creates
// the collaborators that were not given (scheduler, I/O gate, interface gate
// with the four stubs, guardian holder), keeps them and the shared state of
// the processes where every part of the service reads them, and queues the
// boot process. Lives in the service thread "Persistency".
#include <persistency/IoSlotMask.hpp>

#include <cstdint>
#include <memory>

class CDSYSPersistencyAdminStub;
class CDSYSPersistencyFscStub;
class CIntfGate;
class CIoHandlerNorGuardianHolder;
class COnOff;
class CPersClientList;
class CPersConfiguration;
class CPersistency;
class CPersistencyDTC;
class CScheduler;
class IoGate;
struct CPersStorageConfig;

class CPersServiceImpl
{
public:
    static constexpr std::uint8_t kMaxProfileCount = 13u;

    // The four collaborators may be null; the core then creates and owns them.
    CPersServiceImpl(CPersConfiguration& configuration, int argc, char const* const* argv,
                     std::uint32_t workerWatchdogLimit, CScheduler* scheduler = nullptr, IoGate* ioGate = nullptr,
                     CIntfGate* intfGate = nullptr, CIoHandlerNorGuardianHolder* guardianHolder = nullptr);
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

    static CScheduler* getScheduler() { return spScheduler; }
    static IoGate* getIoGate() { return spIoGate; }
    static CIntfGate* getIntfGate() { return spIntfGate; }
    static CIoHandlerNorGuardianHolder* getGuardianHolder() { return spGuardianHolder; }
    static CPersClientList* getClientList() { return spClientList; }
    // The stubs the core created; null when the interface gate was given.
    static COnOff* getOnOff() { return spOnOff; }
    static CPersistency* getPersistency() { return spPersistency; }
    static CDSYSPersistencyAdminStub* getAdmin() { return spAdmin; }
    static CDSYSPersistencyFscStub* getFsc() { return spFsc; }

    // A system-log marker (notice), without a trace.
    static void marker(char const* text);

    static CIoSlotMask& activeSlotMask() { return sActiveSlotMask; }
    static std::uint32_t getSignalCounter() { return sSignalCounter; }
    // The counter plus 1 below 4095, else 0; returns the new value.
    static std::uint32_t stepSignalCounter();

private:
    static CPersConfiguration* spConfiguration;
    static CScheduler* spScheduler;
    static IoGate* spIoGate;
    static CIntfGate* spIntfGate;
    static CIoHandlerNorGuardianHolder* spGuardianHolder;
    static CPersClientList* spClientList;
    static COnOff* spOnOff;
    static CPersistency* spPersistency;
    static CDSYSPersistencyAdminStub* spAdmin;
    static CDSYSPersistencyFscStub* spFsc;
    static CIoSlotMask sActiveSlotMask;
    static std::uint32_t sSignalCounter;
    static std::uint32_t sSlotCount;

    // What the core created, released in the service thread in reverse
    // order of need: processes, gates, guardian (joins the worker), clients.
    std::unique_ptr<CScheduler> mScheduler;
    std::unique_ptr<IoGate> mIoGate;
    std::unique_ptr<CIntfGate> mIntfGate;
    // The diagnostic test object, with the stubs the core creates.
    std::unique_ptr<CPersistencyDTC> mDtc;
    std::unique_ptr<CPersStorageConfig> mStorageConfig;
    std::unique_ptr<CIoHandlerNorGuardianHolder> mGuardianHolder;
    std::unique_ptr<CPersClientList> mClientList;
};

#endif
