#ifndef PERSISTENCY_INTFGATE_HPP
#define PERSISTENCY_INTFGATE_HPP

// The processes' one path to the clients: deferred answers, data
// notifications and store signals with their operation ids, the clients'
// answers to store signals, the admin attributes and the life-cycle state.
// It also converts between data packs and the elements of the clients'
// spaces. Used in the service thread only.
#include <persistency/IoSlotMask.hpp>
#include <persistency/ProcessCallBack.hpp>

#include <interfaces/DSYSPersistency.hpp>

#include <corekit/ZyString.hpp>

#include <cstdint>
#include <vector>

class CDSYSOnOffStub;
class CDSYSPersistencyAdminStub;
class CDSYSPersistencyFscStub;
class CIoElement;
class CIoSpace;
class CPersClient;
class CPersStubWrapper;

class CIntfGate
{
public:
    // Life-cycle state names by index.
    enum
    {
        ONOFF_FULLY_OPERABLE = 0,
        ONOFF_STANDBY = 1,
        ONOFF_UNLOADED = 2,
        ONOFF_READ_ONLY = 3,
        ONOFF_EARLY_READ_ONLY = 4,
        ONOFF_SAVE_PERSISTENCY = 5,
        ONOFF_STARTUP_FAILED = 6,
        ONOFF_COUNT = 7
    };
    static CZyString const& onOffStateName(int index);
    // The admin state names ("Undefined (State out of range)" from 5) and
    // the signal names ("Undefined (signal out of range)" from 11).
    static char const* adminStateName(int state);
    static char const* signalName(int signal);

    CIntfGate();
    virtual ~CIntfGate();
    CIntfGate(CIntfGate const&) = delete;
    CIntfGate& operator=(CIntfGate const&) = delete;

    // The gate owns the stubs from then on.
    void setStubs(CPersStubWrapper* client, CDSYSPersistencyAdminStub* admin, CDSYSPersistencyFscStub* fsc,
                  CDSYSOnOffStub* onOff);
    CPersStubWrapper* clientStub() const { return mClient; }

    int getState() const { return mState; }
    int getProfile() const { return mProfile; }
    void setState(int state);
    void setProfile(std::uint8_t profile);
    void setNumOfProfile(std::uint8_t count);
    void setOnOffState(int index);
    int onOffState() const { return mOnOffIndex; }

    void respond2SetState(int requestId, bool success, int origin);
    void respond2SetProfile(int requestId, bool success);
    void respond2DeleteProfile(int requestId, bool success);
    void respond2Signal(int requestId, bool success, int origin);
    void respond2FlushClient(int requestId, int result, int flushId, CPersClient const* client);
    void respond2ResetToDefaultSettings(int requestId, bool success);
    void respond2ResetToFactorySettings(int requestId, bool success);
    void respond2SetFactorySettings(int requestId, bool success);
    void respond2GetFactorySettings(int requestId, DSYSPersistency::tClientData const& records);
    void respond2ExportProfile(int requestId, DSYSPersistency::tPacks const& packs, CPersClient const* client,
                               CIoSlotMask const& mask, int counter, int session);
    void respond2OpenExtraProfile(int requestId, DSYSPersistency::tPacks const& packs, CPersClient const* client,
                                  CIoSlotMask const& mask, int counter, int session);

    // Session key -1: every session of the client; with skip: every other
    // session, each first told of an empty update.
    virtual void sendData2Client(DSYSPersistency::tPacks const& packs, CPersClient* client, CIoSlotMask const& mask,
                                 int counter, int sessionKey, bool skip);
    // Whether a signal was sent (the client has sent slots in the mask).
    virtual bool sendStore2Client(CPersClient* client, CIoSlotMask const& mask, int signal,
                                  ProcessCallBack const& callback, int counter);
    virtual void sendModifiedFSData2Client(DSYSPersistency::tPacks const& packs, CPersClient* client,
                                           CIoSlotMask const& mask, int counter);
    // The answer of one session counts once; without a session (-1) every
    // answer counts. A store that could not be written makes the signal's
    // answer a failure.
    void store2ClientResponse(CPersClient* client, int counter, int session = -1, bool stored = true);
    int pendingSignalAnswers(void const* process) const;
    void traceUnansweredSignal(void const* process) const;
    void dropSignalAnswers(void const* process);

    static CZyString packSummary(DSYSPersistency::tPacks const& packs);

    // The data operations on the client's existing handlers of the mask,
    // highest slot first, each under its handler's lock.
    static void exportPacks(DSYSPersistency::tPacks& out, CPersClient const& client, CIoSlotMask const& mask,
                            std::uint8_t origin);
    // Slot 0 and the persistence slots, flagged elements only; a null filter takes all ids.
    static void exportPersistencePacks(std::vector<std::uint32_t> const* filter, DSYSPersistency::tPacks& out,
                                       CPersClient const& client, CIoSlotMask const& mask, std::uint8_t origin);
    static void exportClientData(std::vector<std::uint32_t> const& ids, DSYSPersistency::tClientData& out,
                                 CPersClient const& client, CIoSlotMask const& mask, std::uint8_t origin);
    static void applyPacks(DSYSPersistency::tPacks const& packs, CPersClient const& client, CIoSlotMask const& mask,
                           std::uint8_t origin);
    static void applyClientData(DSYSPersistency::tClientData const& records, CIoSlotMask& outMask,
                                CPersClient const& client, CIoSlotMask const& mask, std::uint8_t origin);
    static void setDefaultLevel(CPersClient const& client, CIoSlotMask const& mask, std::uint32_t level,
                                std::uint8_t origin);
    static void setDefaultLevelOne(std::vector<std::uint32_t> const& ids, CPersClient const& client,
                                   CIoSlotMask const& mask, std::uint8_t origin);
    static void copyFactoryToPersistence(std::vector<std::uint32_t> const& filter, CIoSlotMask& outMask,
                                         std::vector<std::uint32_t>& outIds, CPersClient const& client,
                                         CIoSlotMask const& mask, std::uint8_t origin);

    // The two rules on one element or pack.
    static void exportElement(CIoElement& element, std::uint32_t scope, std::uint8_t origin,
                              DSYSPersistency::tPacks& out);
    static void applyPack(DSYSPersistency::PersistencyPack const& pack, CIoSpace& space, std::uint8_t origin);
    static void applyRecord(DSYSPersistency::PersistencyClientData const& record, CIoSpace& space, std::uint8_t origin);

private:
    struct SSignalAnswer
    {
        CPersClient* client;
        ProcessCallBack callback;
        int counter;
        int missing;
        // The signalled sessions that have not answered yet.
        std::vector<int> waiting;
        bool failed;
    };

    CDSYSOnOffStub* mOnOff;
    CPersStubWrapper* mClient;
    CDSYSPersistencyAdminStub* mAdmin;
    CDSYSPersistencyFscStub* mFsc;
    std::vector<SSignalAnswer> mSignalAnswers;
    int mState;
    int mProfile;
    int mOnOffIndex;
};

#endif
