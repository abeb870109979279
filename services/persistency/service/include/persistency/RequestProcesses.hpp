#ifndef PERSISTENCY_REQUESTPROCESSES_HPP
#define PERSISTENCY_REQUESTPROCESSES_HPP

// The request processes of the data, profile, signal and factory-settings
// requests: kind, resource masks, time-out and the request they carry.
// Those whose work is not built yet end with failure when they start and
// answer their request, where the request has an answer, with a failure.
#include <persistency/IoSlotMask.hpp>
#include <persistency/Process.hpp>

#include <interfaces/DSYSPersistency.hpp>

#include <cstdint>

class CPersClient;

class CRequestProcess : public CProcess
{
public:
    // The time-out of a process that takes over the configured one.
    static std::uint32_t configuredTimeout();

    int getRequestId() const { return mRequestId; }

protected:
    CRequestProcess(std::uint32_t kind, std::uint32_t shared, std::uint32_t exclusive, std::uint32_t timeout,
                    int requestId, char const* name);
    void doStart() override;
    virtual void answerFailure() {}
    // The client holding the session of a valid operation id (session 0
    // and null otherwise), and the request's slots in the current profile.
    static CPersClient* clientOf(std::uint32_t operationId, int& session, int& index);
    static CIoSlotMask requestSlots(std::int32_t scope);
    // The admin state of the service (0 without interface gate).
    static int currentState();
    // Drops the process's pending reads and writes, which then never complete.
    void cancelIo(bool reads, bool writes);

    int mRequestId;
};

class CProcessFlush : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x40000u;
    CProcessFlush(std::uint32_t operationId, std::uint32_t flushId, std::int32_t scope, int requestId);
    void doStart() override;
    void onTimeOut() override;
    CPersClient* getClient() const { return mClient; }
    std::uint32_t operationId;
    std::uint32_t flushId;
    std::int32_t scope;

private:
    void onIoWrite(CPersClient* client, bool success);
    void checkExpected(CPersClient* client, bool success);

    CPersClient* mClient;
    CIoSlotMask mMask;
};

class CProcessClientStoreData : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x40u;
    CProcessClientStoreData(std::uint32_t operationId, std::int32_t scope, DSYSPersistency::tPacks const& packs);
    // Whether a login holds the operation id: a store under any other id
    // (sent before the login's answer) could not be kept.
    static bool knowsLogin(std::uint32_t operationId);
    void doStart() override;
    CPersClient* getClient() const { return mClient; }
    std::uint32_t operationId;
    std::int32_t scope;
    DSYSPersistency::tPacks packs;

private:
    void onIoWrite(CPersClient* client, bool success);
    void finish(CPersClient* client, bool success);

    CPersClient* mClient;
    CIoSlotMask mMask;
    int mCounter;
    int mSessionId;
};

#include <persistency/ProcessAdminSignal.hpp>
#include <persistency/ProcessDeleteProfile.hpp>
#include <persistency/ProcessFactorySettings.hpp>
#include <persistency/ProcessProfile.hpp>

#endif
