#ifndef SWDLPERIPH_SIRIUSXMFLASHFILE_HPP
#define SWDLPERIPH_SIRIUSXMFLASHFILE_HPP

// "XM_FLASH": writes "Sirius_XM_FW.bin" (stored by XM_RECEIVE) into the
// satellite-radio module over its serial link in 256-byte packets, each
// acknowledged, or with the key "Version" only prints the module's
// version. Up to 21 attempts, each from a fresh power cycle. One blocking
// execute in a worker thread; the image streams from the file.
#include <swdlperiph/SiriusXmLink.hpp>

#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>

class CSiriusXMFlashFile : public CZySWDLJobBase, public CSiriusXmLinkLayer
{
public:
    enum EPacketResult
    {
        PACKET_DONE = 0,
        PACKET_RESEND = 1,
        PACKET_ABORT = 2
    };
    enum
    {
        BYTES_IN_PACKET = 256
    };

    CSiriusXMFlashFile(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CSiriusXMFlashFile() override;
    bool startInWorkerThread() override;
    void execute() override;

    bool ProcessModuleCfgCmd();
    bool ProcessModuleCfgResp();
    bool ProcessModuleCfgInd(tZyUInt8& tid, bool toStdout);
    bool ProcessModuleCfgCfm(tZyUInt8 tid);
    bool ProcessDispAdvisoryInd(tZyUInt8& tid);
    bool ProcessDispAdvisoryCfm(tZyUInt8 tid);
    bool ProcessSubStatusInd(tZyUInt8& tid);
    bool ProcessSubStatusCfm(tZyUInt8 tid);
    bool ProcessFWUCfgCmd(tZyUInt32 packets);
    bool ProcessFWUCfgResp();
    bool ProcessFWUEraseInd(tZyUInt8& tid);
    bool ProcessFWUEraseCfm(tZyUInt8 tid);
    bool ProcessFWUPacketCmd(tZyUInt16 packetId, tZyUInt8 const* data, tZyUInt32 n);
    EPacketResult ProcessFWUPacketResp();
    bool ProcessFWUProgCmd();
    bool ProcessFWUProgResp();
    void printOutVersionTxt(char const* text, bool toStdout);

    bool PrepareModule(bool toStdout);
    bool Erase(tZyUInt32 packets);
    bool Flash(CZyString const& path, tZyUInt32 packets);
    bool Finalize();

private:
    enum ERawResult
    {
        RAW_FRAME,  // a whole frame with a matching check value
        RAW_FAILED, // nothing, a torn frame or a wrong check value
        RAW_DROPPED // longer than the buffer: read off and dropped
    };
    // One frame into the 256-byte buffer.
    ERawResult readRawFrame(tZyUInt8* buffer, tZyUInt32 headerTimeoutMs, tZyUInt32 payloadTimeoutMs);
    bool sendMessage(tZyUInt8 const* payload, tZyUInt16 length, char const* name);
    bool readMessage(tZyUInt8* buffer, tZyUInt32 capacity, tZyUInt32 timeoutMs, tZyUInt16 opCode, char const* name,
                     tZyUInt32& size);
    bool confirm(tZyUInt16 opCode, tZyUInt8 tid, char const* name);
    // ProcessFWUProgResp and ProcessFWUEraseInd: waits for op; code: the status or indication byte.
    bool awaitRaw(tZyUInt16 op, tZyUInt32 timeoutMs, char const* opName, char const* timeoutText, tZyUInt8& tid,
                  tZyUInt8& code);
};

#endif
