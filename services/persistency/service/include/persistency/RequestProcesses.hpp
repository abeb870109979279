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

class CProcessDeleteProfile : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x20000u;
    CProcessDeleteProfile(DSYSPersistency::tLogins const& clients, std::int32_t scope, std::uint8_t profile,
                          int requestId);
    DSYSPersistency::tLogins clients;
    std::int32_t scope;
    std::uint8_t profile;

protected:
    void answerFailure() override;
};

class CProcessImportProfile : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x10000u;
    CProcessImportProfile(std::uint32_t operationId, std::int32_t scope, DSYSPersistency::tPacks const& packs,
                          std::uint8_t profile, int requestId);
    std::uint32_t operationId;
    std::int32_t scope;
    DSYSPersistency::tPacks packs;
    std::uint8_t profile;
};

class CProcessExportProfile : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x8000u;
    CProcessExportProfile(std::uint32_t operationId, std::uint8_t profile, int requestId);
    std::uint32_t operationId;
    std::uint8_t profile;

protected:
    void answerFailure() override;
};

class CProcessCloseExtraProfile : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x4000u;
    CProcessCloseExtraProfile(std::uint32_t operationId, std::int32_t scope, DSYSPersistency::tPacks const& packs,
                              int requestId);
    std::uint32_t operationId;
    std::int32_t scope;
    DSYSPersistency::tPacks packs;
};

class CProcessOpenExtraProfile : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x2000u;
    CProcessOpenExtraProfile(std::uint32_t operationId, std::uint8_t profile, int requestId);
    std::uint32_t operationId;
    std::uint8_t profile;

protected:
    void answerFailure() override;
};

class CProcessReset2Default : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x1000u;
    CProcessReset2Default(DSYSPersistency::tClientKeys const& filter, int requestId);
    DSYSPersistency::tClientKeys filter;

protected:
    void answerFailure() override;
};

class CProcessResetFs : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x1000u;
    CProcessResetFs(DSYSPersistency::tClientKeys const& filter, int requestId);
    DSYSPersistency::tClientKeys filter;

protected:
    void answerFailure() override;
};

class CProcessSetFs : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x800u;
    CProcessSetFs(std::int32_t scope, DSYSPersistency::tClientData const& items, int requestId);
    std::int32_t scope;
    DSYSPersistency::tClientData items;

protected:
    void answerFailure() override;
};

class CProcessGetFs : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x400u;
    CProcessGetFs(std::int32_t scope, DSYSPersistency::tClientKeys const& filter, int requestId);
    std::int32_t scope;
    DSYSPersistency::tClientKeys filter;

protected:
    void answerFailure() override;
};

class CProcessClientStoreData : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x40u;
    CProcessClientStoreData(std::uint32_t operationId, std::int32_t scope, DSYSPersistency::tPacks const& packs);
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

class CProcessAdminSwitchProfile : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x8u;
    CProcessAdminSwitchProfile(std::uint8_t profile, int requestId);
    std::uint8_t profile;

protected:
    void answerFailure() override;
};

class CProcessAdminSignalStore : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x4u;
    CProcessAdminSignalStore(std::int32_t scope, std::int32_t signal, DSYSPersistency::tLogins const& clients,
                             int requestId, int origin);
    std::int32_t scope;
    std::int32_t signal;
    DSYSPersistency::tLogins clients;
    int origin;

protected:
    void answerFailure() override;
};

class CProcessAdminSignalDefault : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x4u;
    CProcessAdminSignalDefault(std::int32_t scope, std::int32_t signal, DSYSPersistency::tLogins const& clients,
                               int requestId);
    std::int32_t scope;
    std::int32_t signal;
    DSYSPersistency::tLogins clients;

protected:
    void answerFailure() override;
};

#endif
