#ifndef SWDLPERIPH_ZYJOBUBLOXGPS_HPP
#define SWDLPERIPH_ZYJOBUBLOXGPS_HPP

// "GPS...": replaces the GPS receiver's firmware with the data object's
// image: checks it, opens the receiver's port, stops the platform's GPS
// driver, resets the receiver and runs the update core up to ten times.
// Runs in a worker thread; 0 or 0x3017.
#include <swdlperiph/GSwdlUbloxLowLovel.hpp>

#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>

#include <atomic>

class CZyJobUbloxGps : public CZySWDLJobBase, public IGSwdlUbloxOwner
{
public:
    enum
    {
        RESULT_DEVICE_FAILURE = 0x3017,
        MAX_ATTEMPTS = 10
    };

    CZyJobUbloxGps(IZySWDLBaseData* dataObject, tZyUInt32 handle, CZyString const& gpsDevice,
                   CZyString const& serialDevice);
    ~CZyJobUbloxGps() override;
    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    bool startInWorkerThread() override;
    void execute() override;

    void setTotalProgress(tZyUInt32 total) override;
    void addProgress(tZyUInt32 units) override;
    bool checkForceUpdate() override;
    int checkJedecMismatch() override;

    CGSwdlUbloxLowLovel& layer() { return mLayer; }

private:
    void failure();
    void end();

    CZyString mGpsDevice;
    CZyString mSerialDevice;
    CGSwdlUbloxLowLovel mLayer;
    tZyUInt32 mSize;
    tZyUInt8* mImage;
    tZyUInt32 mResult;
    std::atomic<int> mStep;
    int mAttempt;
};

#endif
