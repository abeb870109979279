#ifndef PERSISTENCY_PROCESSDELETEPROFILE_HPP
#define PERSISTENCY_PROCESSDELETEPROFILE_HPP

// Deletes the data of one profile, for listed applications or for all:
// files of clients that are not connected go by name, connected clients
// have their spaces erased and their files deleted and get their emptied
// data. The answer is true only when every delete succeeded.
#include <persistency/PersStorageConfig.hpp>
#include <persistency/RequestProcesses.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

class CProcessDeleteProfile : public CRequestProcess
{
public:
    static constexpr std::uint32_t kKind = 0x20000u;
    CProcessDeleteProfile(DSYSPersistency::tLogins const& clients, std::int32_t scope, std::uint8_t profile,
                          int requestId);
    void doStart() override;
    void onTimeOut() override;
    DSYSPersistency::tLogins clients;
    std::int32_t scope;
    std::uint8_t profile;

protected:
    void answerFailure() override;

private:
    void handleInactiveProfileDelete();
    void handleActiveProfileDelete();
    bool touchesArea(bool early) const;
    // The client's files of every slot of the mask, by name.
    void deleteFilesOf(SPersClientKey const& key);
    void deleteClientProfile(SPersClientKey const& key, int slot);
    void deleteClientsProfileInList(bool early, TZyVector<CZyString> const& names);
    void deleteUnregisteredClients(bool early, TZyVector<CZyString> const& names);
    void deleteRegisteredClients();
    void eraseAndDelete(CPersClient& client);
    void deletePath(CZyString const& path);
    void doPostProcessing(CPersClient* client, bool success);
    // The leaves of the area's files of the profile that the file table knows.
    TZyVector<CZyString> profileFiles(bool early) const;

    CIoSlotMask mMask;
    TZyVector<CZyString> mFiles;
    bool mSuccess;
};

#endif
