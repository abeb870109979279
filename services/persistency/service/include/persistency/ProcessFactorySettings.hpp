#ifndef PERSISTENCY_PROCESSFACTORYSETTINGS_HPP
#define PERSISTENCY_PROCESSFACTORYSETTINGS_HPP

// The four factory-settings processes: reset to default, reset to factory
// settings, get and set. Each groups the request's items per client, loads
// the clients' slots, works on their spaces, writes in FullyOperable, tells
// connected clients of changed data and answers once every client is done;
// one failed client makes the answer a failure.
#include <persistency/RequestProcesses.hpp>

#include <cstdint>
#include <vector>

class CProcessFactorySettings : public CRequestProcess
{
public:
    void doStart() override;
    void onTimeOut() override;

    // What one client of the request is to do.
    struct SWorkItem
    {
        CPersClient* client;
        CIoSlotMask slots;
        std::vector<std::uint32_t> ids;
        DSYSPersistency::tClientData records;
    };
    std::vector<SWorkItem> const& workList() const { return mWork; }

protected:
    CProcessFactorySettings(std::uint32_t kind, std::uint32_t shared, std::uint32_t exclusive, int requestId,
                            char const* name);
    // One record of the request: its client's item gains the slots and the
    // id (and the record for set). A name the storage layer refuses is
    // skipped with an error and fails the request.
    void addRecord(CZyString const& application, CZyString const& interfaceName, std::int32_t scope,
                   std::uint8_t profile, std::uint32_t id, int side,
                   DSYSPersistency::PersistencyClientData const* record);
    // The keys of a reset request; without keys every client with a
    // session, with all slots and no id.
    void addResetKeys(DSYSPersistency::tClientKeys const& keys, int side);
    void addAllSessionClients();
    // A client with a session is sent its changed elements of the ids in
    // the slots that are also in the active profile.
    static void sendModified(CPersClient& client, CIoSlotMask const& slots, std::vector<std::uint32_t> const& ids,
                             std::uint8_t origin);
    // The slots the state check looks at; get and set have their own side.
    virtual CIoSlotMask checkedSlots() const { return mAllSides; }
    virtual bool refusedAtStart() const { return false; }
    virtual void onIoRead(CPersClient* client, bool success) = 0;
    // The process's own answer, success or failure (get: its records).
    virtual void answer(bool success) = 0;
    void answerFailure() override { answer(false); }

    SWorkItem* itemOf(CPersClient const* client);
    static bool fullyOperable();
    // In FullyOperable the cache goes: every slot of a client without a
    // session, else the loaded slots outside the active profile.
    static void releaseCache(CPersClient& client);
    // The end of one client's work: when nothing of the process is pending
    // any more, the answer (the AND over all clients) and the end.
    void clientFinished(bool success);
    // The end of one client's work on its data: told of its changed data
    // when asked to, its cache released, then clientFinished.
    void finishClient(CPersClient* client, bool success, bool tell);
    bool nothingPending() const;
    void cancelAll();

    std::vector<SWorkItem> mWork;
    CIoSlotMask mRequested;
    CIoSlotMask mAllSides;
    bool mSuccess;
};

class CProcessReset2Default : public CProcessFactorySettings
{
public:
    static constexpr std::uint32_t kKind = 0x1000u;
    CProcessReset2Default(DSYSPersistency::tClientKeys const& filter, int requestId);
    DSYSPersistency::tClientKeys filter;

protected:
    void onIoRead(CPersClient* client, bool success) override;
    void answer(bool success) override;

private:
    void finish(CPersClient* client, bool success);
};

class CProcessResetFs : public CProcessFactorySettings
{
public:
    static constexpr std::uint32_t kKind = 0x1000u;
    CProcessResetFs(DSYSPersistency::tClientKeys const& filter, int requestId);
    DSYSPersistency::tClientKeys filter;

protected:
    void onIoRead(CPersClient* client, bool success) override;
    void answer(bool success) override;

private:
    void finish(CPersClient* client, bool success);
};

class CProcessSetFs : public CProcessFactorySettings
{
public:
    static constexpr std::uint32_t kKind = 0x800u;
    CProcessSetFs(std::int32_t scope, DSYSPersistency::tClientData const& items, int requestId);
    std::int32_t scope;
    DSYSPersistency::tClientData items;

protected:
    CIoSlotMask checkedSlots() const override { return mRequested; }
    bool refusedAtStart() const override;
    void onIoRead(CPersClient* client, bool success) override;
    void answer(bool success) override;

private:
    void finish(CPersClient* client, bool success);
};

class CProcessGetFs : public CProcessFactorySettings
{
public:
    static constexpr std::uint32_t kKind = 0x400u;
    CProcessGetFs(std::int32_t scope, DSYSPersistency::tClientKeys const& filter, int requestId);
    void onTimeOut() override;
    std::int32_t scope;
    DSYSPersistency::tClientKeys filter;

protected:
    CIoSlotMask checkedSlots() const override { return mRequested; }
    bool refusedAtStart() const override;
    void onIoRead(CPersClient* client, bool success) override;
    void answer(bool success) override;

private:
    void onStored(CPersClient* client, bool success);
    void onCollected(CPersClient* client, bool success);
};

// The printable name of a factory-settings scope.
char const* fsScopeName(std::int32_t scope);

#endif
