#ifndef MOST_NETMGMT_GENHANCEDTESTABILITYDEVICE_HPP
#define MOST_NETMGMT_GENHANCEDTESTABILITYDEVICE_HPP

// The EnhancedTestability FBlock (0x0F) of the packet-data tests as a device
// of the device model, and the logical device that takes the tester's
// acknowledgements. Each function is its parameter set on a function class of
// the library, the same set for the device's and the logical device's form.
#include <most/ZyDeviceBase.hpp>
#include <most/ZyLogDevBase.hpp>

// 0x3FD: the two MHP limits.
struct SGETMhpLimitParams
{
    void attach(CZyFunctionPropUnclassified& function);
    CZyParaNumber first{CZyParaNumberInfo::sUInt8};
    CZyParaNumber second{CZyParaNumberInfo::sUInt8};
};

// 0x3FE, data source: the MHP connection id (FBlock, instance, function high
// and low byte, operation type), flag 0 to 1, mode 0 to 2, block count and a
// further u16.
struct SGETDataSourceParams
{
    void attach(CZyFunctionMethodUnclassified& function);
    CZyParaStream connectionId{5};
    CZyParaNumber flag{CZyParaNumberInfo(0, 1)};
    CZyParaNumber mode{CZyParaNumberInfo(0, 2)};
    CZyParaNumber count{CZyParaNumberInfo::sUInt16};
    CZyParaNumber extra{CZyParaNumberInfo::sUInt16};
};

// 0x3FF, DSI hold: bool, u16, u8.
struct SGETHoldParams
{
    void attach(CZyFunctionMethodUnclassified& function);
    CZyParaBool hold;
    CZyParaNumber time{CZyParaNumberInfo::sUInt16};
    CZyParaNumber value{CZyParaNumberInfo::sUInt8};
};

// 0x400 to 0x4FF, data sink: the result's CRC-32 and length, the data
// received (the rest of the request) and a u16 the function keeps.
struct SGETDataSinkParams
{
    void attach(CZyFunctionMethodUnclassified& function);
    CZyParaNumber crc{CZyParaNumberInfo::sUInt32};
    CZyParaNumber length{CZyParaNumberInfo::sUInt32};
    CZyParaStream data;
    CZyParaNumber tail{CZyParaNumberInfo::sUInt16};
};

// A function class of the library with one parameter set.
template <class Base, class Params> class TGETFunction : public Base
{
public:
    TGETFunction(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask)
        : Base(config, functionId, opTypeMask)
    {
        params.attach(*this);
    }
    // Sets the first number parameter's 8-bit value.
    void setParaUInt8(tZyUInt8 value);

    Params params;
};

typedef TGETFunction<CZyFunctionPropUnclassified, SGETMhpLimitParams> CGFunctionETMhpLimits;
typedef TGETFunction<CZyFunctionMethodUnclassified, SGETDataSourceParams> CGFunctionETDataSource;
typedef TGETFunction<CZyFunctionMethodUnclassified, SGETHoldParams> CGFunctionETHold;
typedef TGETFunction<CZyLogFuncPropUnclassified, SGETMhpLimitParams> CGLogFuncETMhpLimits;
typedef TGETFunction<CZyLogFuncMethodUnclassified, SGETDataSourceParams> CGLogFuncETDataSource;
typedef TGETFunction<CZyLogFuncMethodUnclassified, SGETHoldParams> CGLogFuncETHold;
typedef TGETFunction<CZyLogFuncMethodUnclassified, SGETDataSinkParams> CGLogFuncETDataSink;

// The data sink's method class: one object per function id 0x400 to 0x4FF.
class CZyFunctionEnhancedTestabilityDSI : public TGETFunction<CZyFunctionMethodUnclassified, SGETDataSinkParams>
{
public:
    explicit CZyFunctionEnhancedTestabilityDSI(tZyUInt16 functionId);
};

class CGEnhancedTestabilityDevice : public CZyDeviceBase
{
public:
    static constexpr tZyUInt16 DATA_SINK_FIRST = 0x400, DATA_SINK_LAST = 0x4FF;

    CGEnhancedTestabilityDevice(tZyUInt8 fblockID, tZyUInt8 instanceID, IZyDeviceInfoConsumer* consumer,
                                CZyMOSTClientImpl& client);
    // Function 0x000 is not processed; a data-sink id the device lacks gets
    // its function object first.
    bool processMOSTMessage(DSYSMOSTTypes::MessageType const& message) override;

    CGFunctionETMhpLimits mhpLimits;
    CGFunctionETDataSource dataSource;
    CGFunctionETHold hold;
    CZyFunctionEnhancedTestabilityDSI dataSink;
};

// Takes every message the logical device receives.
class IGETLogDevListener
{
public:
    virtual ~IGETLogDevListener() = default;
    virtual void onLogDevMessage(DSYSMOSTTypes::MessageType const& message) = 0;
};

class CGEnhancedTestabilityLogDev : public CZyLogDevBase
{
public:
    CGEnhancedTestabilityLogDev(IZyLogDevInfoConsumer* consumer, CZyMOSTClientImpl& client,
                                IGETLogDevListener* listener);
    bool processMOSTMessage(DSYSMOSTTypes::MessageType const& message) override;
    void clearListener() { mListener = nullptr; }

    CZyFunctionFBlockInfo version;
    CGLogFuncETDataSink dataSink;
    CGLogFuncETHold hold;
    CGLogFuncETDataSource dataSource;
    CGLogFuncETMhpLimits mhpLimits;

private:
    IGETLogDevListener* mListener;
};

#endif
