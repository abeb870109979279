#ifndef SWDLPERIPH_ZYSATURNFILERECEIVE_HPP
#define SWDLPERIPH_ZYSATURNFILERECEIVE_HPP

// "SATURN_RECEIVE": stores the payload as "Saturn_FW.bin" in the temporary
// directory for a later radio flash job. The first job of a process run
// removes a leftover file; later ones append. Runs in the service thread.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>

class CZySaturnFileReceive : public CZySWDLJobBase
{
public:
    CZySaturnFileReceive(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZySaturnFileReceive() override;
    bool startInWorkerThread() override;
    void execute() override;

    // The stored file's path; false (path unchanged) without a temporary directory.
    static bool GetFWFileName(CZyString& path);
    // Removes a leftover file, once per process run.
    static bool AdjustTempFWFile();
    // The next job removes a leftover again, as the first of a new run.
    static void resetRunForTest();
};

#endif
