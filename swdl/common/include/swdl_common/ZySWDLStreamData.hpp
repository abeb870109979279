#ifndef SWDL_COMMON_ZYSWDLSTREAMDATA_HPP
#define SWDL_COMMON_ZYSWDLSTREAMDATA_HPP

// A data object whose payload arrived in memory. Reads are synchronous; the
// payload CRC (switch file) is traced at construction and while reading,
// and the payload may be dumped to "/var/<name>_sd.bin" (trace command).
#include <swdl_common/ZySWDLBaseData.hpp>

class CZySWDLStreamData : public IZySWDLBaseData
{
public:
    // An object with a target path: fullPath = directory + name.
    CZySWDLStreamData(CZySWDLDataHandler* handler, CZyBuffer const& payload, tZyUInt32 targetAddress,
                      CZyString const& tag, CZyString const& targetPath, CZyString const& path,
                      CZyString const& directory, CZyString const& name, tZyUInt32 announcedSize, tZyUInt8 flag);
    // An object addressed by "Address": no paths.
    CZySWDLStreamData(CZySWDLDataHandler* handler, CZyString const& name, CZyBuffer const& payload,
                      tZyUInt32 targetAddress, CZyString const& tag, tZyUInt32 announcedSize);
    ~CZySWDLStreamData() override;

    tZyUInt32 readData(tZyUInt8* destination, tZyUInt32 length) override;
    // The payload's size, or the announced one while the payload is empty.
    tZyUInt32 getByteSize() override;
    bool isDataAvailable() override { return true; }
    CZyString getTargetTag() override;
    tZyUInt32 getTargetAddress() override;
    CZyString getTargetPath() override { return mTargetPath; }
    CZyString getPath() override { return mPath; }
    CZyString getName() override;
    CZyString getFullPath() override { return mFullPath; }
    tZyUInt32 getIndexInModule() override;
    void openRequest() override;
    // Reads at once and hands the bytes to the receiver; true.
    bool readRequest(IZySWDLDataReceiver* receiver, tZyUInt32 length) override;
    bool writeRequest(IZySWDLDataReceiver* receiver, tZyUInt8 const* data, tZyUInt32 length) override;
    tZyUInt32 getDataSize() override;
    bool isReadable() override { return true; }
    void openFinished(tZyUInt32 size, tZyInt32 handle) override;
    void closeFinished() override;
    void readFinished(tZyUInt32 readBytes, tZyUInt8* data, tZyInt32 handle) override;
    void writeFinished(tZyUInt32 written) override;
    void finish(tZyUInt16 errorCode) override;
    // Progress of stream objects is not reported.
    void setProgress(tZyUInt8) override {}
    void addDataToObject(CZyBuffer const& data) override;

    // The trace commands of the class (also called by tests): the CRC switch
    // file for later starts, and the dump switch of this process (non-zero
    // on, 0 off). Both return value.
    static int enableCrcCommand(int value);
    static int dumpDataCommand(int value);
    // Both switches undecided and off again, as in a new process (a test
    // process, while no object is made).
    static void resetSwitchesForTest();

private:
    void construct(char const* nameLabel);

    CZyString mName;
    CZyString mTag;
    tZyUInt32 mTargetAddress;
    tZyUInt32 mAnnouncedSize;
    tZyUInt32 mReadPosition;
    CZyBuffer mPayload;
    CZyString mPath;
    CZyString mFullPath;
    CZyString mTargetPath;
    tZyUInt8 mFlag;
    tZyUInt32 mCrc;
};

#endif
