#ifndef SWDLJOBS_ZYJOBERASE_HPP
#define SWDLJOBS_ZYJOBERASE_HPP

// "ERA": removes the files and directories of the payload's list, one path
// per line and per step, up to the first empty line. Symbolic links are
// removed, never followed; a line with a ".." component is skipped.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>

#include <atomic>
#include <vector>

class CZyJobErase : public CZySWDLJobBase
{
public:
    enum
    {
        MAX_LIST_BYTES = 0x40000
    };
    CZyJobErase(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobErase() override;
    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
    // Appends the next line to text; true when there is none (an empty line
    // ends the list).
    bool extractLine(CZyString& text);

private:
    std::vector<tZyUInt8> mList;
    size_t mPosition;
    bool mRequested;
    std::atomic<bool> mReceived;
};

#endif
