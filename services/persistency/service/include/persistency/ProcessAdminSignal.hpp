#ifndef PERSISTENCY_PROCESSADMINSIGNAL_HPP
#define PERSISTENCY_PROCESSADMINSIGNAL_HPP

// The admin's signals to clients: a store signal asks every listed client
// with a session to store its data, and is answered when all their sessions
// answered; a default-level signal asks the connected clients to go to a
// default level and sets that level directly in the spaces of the others.
#include <persistency/RequestProcesses.hpp>

#include <vector>

class CProcessAdminSignalStore : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x4u;
    CProcessAdminSignalStore(std::int32_t scope, std::int32_t signal, DSYSPersistency::tLogins const& clients,
                             int requestId, int origin);
    void doStart() override;
    void onTimeOut() override;
    std::int32_t scope;
    std::int32_t signal;
    DSYSPersistency::tLogins clients;
    int origin;

protected:
    void answerFailure() override;

private:
    void onAnswer(CPersClient* client, bool success);
    void finish();

    std::vector<CPersClient*> mClients;
    bool mResult;
};

class CProcessAdminSignalDefault : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x4u;
    CProcessAdminSignalDefault(std::int32_t scope, std::int32_t signal, DSYSPersistency::tLogins const& clients,
                               int requestId);
    void doStart() override;
    void onTimeOut() override;
    std::int32_t scope;
    std::int32_t signal;
    DSYSPersistency::tLogins clients;

protected:
    void answerFailure() override;

private:
    void onIoRead(CPersClient* client, bool success);
    void onIoWrite(CPersClient* client, bool success);
    void cancelAll();

    std::vector<CPersClient*> mClients;
    // The clients without session whose spaces get the level directly.
    std::vector<CPersClient*> mOffline;
    CIoSlotMask mMask;
    bool mResult;
    bool mAnswered;
};

// The clients a signal or deletion request names, found or created; all
// clients for an empty list. A name the storage layer refuses is skipped
// with an error and clears accepted.
std::vector<CPersClient*> persRequestClients(DSYSPersistency::tLogins const& logins, char const* what, bool& accepted);

#endif
