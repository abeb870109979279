#ifndef SWDL_COMMON_ZYSWDLFILEDATA_HPP
#define SWDL_COMMON_ZYSWDLFILEDATA_HPP

// A data object whose payload lies in a file of the unit. The source is
// "MountPoint" + "SourcePath" when "SourcePath" is present and not empty,
// else the full path. readData reads synchronously; the request operations
// go through the data handler and complete in its answers.
#include <swdl_common/ZySWDLBaseData.hpp>

class CZySWDLFileData : public IZySWDLBaseData
{
public:
    // fullPath = directory + name (no separator added); writable 1 opens the
    // source for writing ("w+b"), 0 for reading ("rb").
    CZySWDLFileData(CZySWDLDataHandler* handler, CZyString const& tag, CZyString const& targetPath,
                    CZyString const& path, CZyString const& directory, CZyString const& name, tZyUInt8 writable);
    ~CZySWDLFileData() override;

    tZyUInt32 readData(tZyUInt8* destination, tZyUInt32 length) override;
    tZyUInt32 getByteSize() override;
    bool isDataAvailable() override;
    CZyString getTargetTag() override { return mTag; }
    // The last 8 characters of the tag as hexadecimal; 0 for a shorter tag.
    tZyUInt32 getTargetAddress() override;
    CZyString getTargetPath() override { return mTargetPath; }
    CZyString getPath() override { return mPath; }
    CZyString getName() override;
    CZyString getFullPath() override;
    // Asserts when the object has no module.
    CZySWDLModule* getModule() override;
    void openRequest() override;
    bool readRequest(IZySWDLDataReceiver* receiver, tZyUInt32 length) override;
    bool writeRequest(IZySWDLDataReceiver* receiver, tZyUInt8 const* data, tZyUInt32 length) override;
    tZyUInt32 getDataSize() override;
    bool isReadable() override;
    void openFinished(tZyUInt32 size, tZyInt32 handle) override;
    void closeFinished() override;
    void readFinished(tZyUInt32 readBytes, tZyUInt8* data, tZyInt32 handle) override;
    void writeFinished(tZyUInt32 written) override;
    void finish(tZyUInt16 errorCode) override;
    void setProgress(tZyUInt8 percent) override;
    // Refused with a warning.
    void addDataToObject(CZyBuffer const& data) override;

    // Opens the source read-only; true when it holds more than 0 bytes.
    bool openSource();
    void closeSource();
    CZyString getSourcePath() const;

    // The trace command of the class: the CRC switch file for later starts.
    static int enableCrcCommand(int value);
    // The switch undecided again, as in a new process (a test process).
    static void resetSwitchForTest();

protected:
    bool sourceWasOpened() override { return mReadFailed; }
    CZyString describeSource() override { return getSourcePath(); }

private:
    CZyString mName;
    CZyString mPath;
    CZyString mFullPath;
    CZyString mTag;
    CZyString mTargetPath;
    tZyUInt32 mBytesRead;
    tZyUInt32 mFileSize;
    tZyInt32 mHandle;
    tZyUInt8 mWritable;
    tZyUInt8 mRequestPending;
    IZySWDLDataReceiver* mReceiver;
    tZyUInt32 mCrc;
    bool mReadFailed;
};

#endif
