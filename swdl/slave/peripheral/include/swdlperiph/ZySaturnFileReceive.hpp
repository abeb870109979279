#ifndef SWDLPERIPH_ZYSATURNFILERECEIVE_HPP
#define SWDLPERIPH_ZYSATURNFILERECEIVE_HPP

// "SATURN_RECEIVE": stores the payload as "Saturn_FW.bin" in the temporary
// directory for a later radio flash job. The first job of an update run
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
    // Removes a leftover file, once per update run.
    static bool AdjustTempFWFile();
    // The flash job is done with the file: the update run ends, and the
    // next receive job starts a new file.
    static void EndOfRun();
};

#endif
