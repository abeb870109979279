#ifndef SWDLJOBS_ZYJOBSTARTAPP_HPP
#define SWDLJOBS_ZYJOBSTARTAPP_HPP

// "EXEC"/"START": starts a delivered application once its CRC-32 and MD5
// equal the master's values and its signature (the digest, encrypted with
// key record 2) decrypts to the digest; below security level 3 a wrong
// signature only warns. Without "On" the file is copied to
// "/dev/shmem/<Name>" (mode 0755) and started there; with "On" it is
// checked where it lies and started through the platform tool "on". Runs in
// its queue's executor and does not wait for the application.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>

class CZyJobStartApp : public CZySWDLJobBase
{
public:
    CZyJobStartApp(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobStartApp() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
    tZyInt32 init(IZySWDLBaseData* dataObject);
    tZyInt32 check();
    // arguments split at every blank; priority is traced only (virtual
    // priorities). 0, or -1 when the spawn fails.
    tZyInt32 spawnProcess(CZyString const& executable, CZyString const& arguments, tZyInt32 priority, bool noZombie);

private:
    bool copyToShmem(CZyString const& source, CZyString const& destination);

    IZySWDLBaseData* mDataObject;
    tZyInt32 mResult;
    CZyString mSignature;
    CZyString mExpectedMD5;
    tZyUInt32 mExpectedCRC32;
    CZyString mApplicationFile;
    CZyString mArguments;
    CZyString mExecutable;
    CZyString mKey;
};

#endif
