#ifndef SWDLJOBS_GSWDLSCRIPT_HPP
#define SWDLJOBS_GSWDLSCRIPT_HPP

// Runs a script text: written to a temporary file "/dev/shmem/script<N>" of
// the node (created exclusively, never through a link), started as
// "sh <file>" ("sh -v <file>" when verbose) with an argument vector, and
// waited for. The child inherits this process's standard output, error and
// environment. The destructor removes the file.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <sys/types.h>

class CGSwdlScript
{
public:
    CGSwdlScript(CZyString const& text, bool verbose);
    ~CGSwdlScript();
    CGSwdlScript(CGSwdlScript const&) = delete;
    CGSwdlScript& operator=(CGSwdlScript const&) = delete;

    // 0; the exit code when wantResult (a signal death: 128 + signal); -1
    // when the script could not be started.
    tZyInt32 run(bool wantResult);
    tZyInt32 prepareSWDL();
    // path receives the unit path of the new file.
    bool CopyBufferToTempFile(CZyString const& text, CZyString& path);
    // arguments split at every single space; priority is traced only
    // (the platform's priorities are virtual).
    tZyInt32 spawnProcess(char const* executable, CZyString const& arguments, tZyInt32 priority);
    tZyInt32 joinProcess();
    CZyString const& getTempPath() const { return mTempPath; }

    static char const* getScriptTempDir() { return "/dev/shmem/"; }

private:
    CZyString mText;
    pid_t mChild;
    CZyString mTempPath;
    tZyUInt8 mVerbose;
};

#endif
