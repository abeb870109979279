// One transaction of the persistence mapper with the extra profiles: its
// state and the profile it works on. The mapper drives it.
#pragma once

class CHDDMgrDataPersMapperTransaction
{
public:
    enum EState
    {
        eStarted = 0,
        eExtraProfileOpening = 1,
        eExtraProfileClosing = 2,
        eExtraProfileOpenWithData = 3,
        eSync2Profile = 4,
        eImportStarted = 5,
        eExportStarted = 6,
        eExportStartedDataReceived = 7,
    };

    CHDDMgrDataPersMapperTransaction(EState state, int profile) : mState(state), mProfile(profile) {}

    EState state() const { return mState; }
    void setState(EState state) { mState = state; }
    // -1 until one is named.
    int profile() const { return mProfile; }
    void setProfile(int profile) { mProfile = profile; }

private:
    EState mState;
    int mProfile;
};
