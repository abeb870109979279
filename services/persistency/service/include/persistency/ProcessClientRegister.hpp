#ifndef PERSISTENCY_PROCESSCLIENTREGISTER_HPP
#define PERSISTENCY_PROCESSCLIENTREGISTER_HPP

// Attaching and detaching a client session: a registration loads the
// client's data of the active slots (or hands a further session what is
// loaded) and sends it to the new session; the last unregistration resets
// the client's per-session state.
#include <persistency/Process.hpp>

#include <corekit/ZyString.hpp>

class CPersClient;

class CProcessClientRegister : public CProcess
{
public:
    static constexpr std::uint32_t kKind = 0x80u;
    CProcessClientRegister(CZyString const& application, CZyString const& interfaceName, int sessionId,
                           bool releaseCache);
    void doStart() override;

    CPersClient* getClient() const { return mClient; }
    int getSessionId() const { return mSessionId; }
    bool getReleaseCache() const { return mReleaseCache; }

private:
    void onIoRead(CPersClient* client, bool success);

    CPersClient* mClient;
    int mSessionId;
    bool mReleaseCache;
};

class CProcessClientUnRegister : public CProcess
{
public:
    static constexpr std::uint32_t kKind = 0x100u;
    explicit CProcessClientUnRegister(int sessionId);
    void doStart() override;

    CPersClient* getClient() const { return mClient; }
    int getSessionId() const { return mSessionId; }

private:
    CPersClient* mClient;
    int mSessionId;
};

#endif
