#ifndef SWDLPERIPH_SIRIUSXMFILERECEIVE_HPP
#define SWDLPERIPH_SIRIUSXMFILERECEIVE_HPP

// "XM_RECEIVE": the satellite-radio module's firmware as "Sirius_XM_FW.bin"
// in the temporary directory; otherwise as CZySaturnFileReceive.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>

class CSiriusXMFileReceive : public CZySWDLJobBase
{
public:
    CSiriusXMFileReceive(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CSiriusXMFileReceive() override;
    bool startInWorkerThread() override;
    void execute() override;

    static bool GetFWFileName(CZyString& path);
    static bool AdjustTempFWFile();
    // The flash job is done with the file: the update run ends, and the
    // next receive job starts a new file.
    static void EndOfRun();
};

#endif
