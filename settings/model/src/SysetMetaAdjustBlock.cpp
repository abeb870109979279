#include <cfgmodel/SysetMetaAdjustBlock.hpp>

#include <corekit/ZyAssert.hpp>

#include <algorithm>
#include <cstring>

namespace NSysetMeta
{
namespace
{
enum EAdjustKind
{
    eStruct,
    eField
};

struct SAdjustItem
{
    char const* name; // full name
    EAdjustKind kind;
    std::uint16_t offset; // from the first byte of the block, header included
    std::uint16_t size;
    ESysetMetaDataType dataType; // fields only
    char const* parent;          // full name of the enclosing structure, null for the top
};

// The adjust block, field by field. Bytes 0-11 are the block header and have no item.
const SAdjustItem kAdjustBlock[] = {
    {"AdjustBlock", eStruct, 0, 2036, ESysetMetaDataType::Undefined, nullptr},
    {"E2P", eStruct, 12, 2024, ESysetMetaDataType::Undefined, "AdjustBlock"},
    {"E2P.reserved", eField, 588, 1447, ESysetMetaDataType::UInt8, "E2P"},
    {"E2P.END", eField, 2035, 1, ESysetMetaDataType::UInt8, "E2P"},
    {"E2P.ProdLogistic", eStruct, 12, 192, ESysetMetaDataType::Undefined, "E2P"},
    {"E2P.ProdLogistic.HWCoding", eStruct, 12, 64, ESysetMetaDataType::Undefined, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.HWCoding.APIX", eField, 12, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.Bluetooth", eField, 13, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.BluetoothAntenna", eField, 14, 1, ESysetMetaDataType::UInt8,
     "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.WLAN", eField, 15, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.WLANAntenna", eField, 16, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.MicIn", eField, 17, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.AM_FM2", eField, 18, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.FM3", eField, 19, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.IBOC", eField, 20, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.DMB", eField, 21, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.SDARS", eField, 22, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.FMVICS", eField, 23, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.VICSBeacon", eField, 24, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.Ethernet", eField, 25, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.EthernetSwitch", eField, 26, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.USBCharger", eField, 27, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.Kleer", eField, 28, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.ICM", eField, 29, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.NAND", eField, 30, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.NANDSpec", eField, 31, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.GPS", eField, 32, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.Gyro", eField, 33, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.Sensor3D", eField, 34, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.EMP9", eField, 35, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.AVB", eField, 36, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.AppleDRM", eField, 37, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.ADV7180", eField, 38, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.INIC", eField, 39, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.HDD", eField, 40, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.DVD", eField, 41, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.CVBSIn1", eField, 42, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.CVBSIn2", eField, 43, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.CVBSIn3", eField, 44, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.CVBSIn4", eField, 45, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.Navigation", eField, 46, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.TVTuner", eField, 47, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.NANDType", eField, 48, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.USB3", eField, 49, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.CANTransceiver", eField, 50, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.BRSwitch", eField, 51, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.USB2", eField, 52, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.EthernetPorts", eField, 53, 2, ESysetMetaDataType::UInt16, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.ProductGroup", eField, 55, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.Amplifier", eField, 56, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.IOC", eField, 57, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.HWCoding.resv_HWCoding", eField, 58, 18, ESysetMetaDataType::UInt8, "E2P.ProdLogistic.HWCoding"},
    {"E2P.ProdLogistic.ZyVariant", eField, 76, 4, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.ProdDate", eField, 80, 8, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.SerialNo", eField, 88, 10, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.ManufacturerID", eField, 98, 2, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.ProductionKey", eField, 100, 16, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.HWIndex", eField, 116, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.Brand1", eField, 117, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.Brand2", eField, 118, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.Brand3", eField, 119, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.Brand4", eField, 120, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.ZyProductionMode", eField, 121, 1, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.BoardID", eField, 122, 24, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.ProdLogistic.resv_LogNoData", eField, 146, 58, ESysetMetaDataType::UInt8, "E2P.ProdLogistic"},
    {"E2P.Networking", eStruct, 204, 128, ESysetMetaDataType::Undefined, "E2P"},
    {"E2P.Networking.Eth0MacAddr", eField, 204, 6, ESysetMetaDataType::UInt8, "E2P.Networking"},
    {"E2P.Networking.Eth1MacAddr", eField, 210, 6, ESysetMetaDataType::UInt8, "E2P.Networking"},
    {"E2P.Networking.Wlan0MacAddr", eField, 216, 6, ESysetMetaDataType::UInt8, "E2P.Networking"},
    {"E2P.Networking.Bt0Addr", eField, 222, 6, ESysetMetaDataType::UInt8, "E2P.Networking"},
    {"E2P.Networking.resv_Networking", eField, 228, 104, ESysetMetaDataType::UInt8, "E2P.Networking"},
    {"E2P.CustomerLogistic", eStruct, 332, 128, ESysetMetaDataType::Undefined, "E2P"},
    {"E2P.CustomerLogistic.HWE1", eField, 332, 8, ESysetMetaDataType::UInt8, "E2P.CustomerLogistic"},
    {"E2P.CustomerLogistic.HWE2", eField, 340, 8, ESysetMetaDataType::UInt8, "E2P.CustomerLogistic"},
    {"E2P.CustomerLogistic.PartNo", eField, 348, 8, ESysetMetaDataType::UInt8, "E2P.CustomerLogistic"},
    {"E2P.CustomerLogistic.ProductLine", eField, 356, 2, ESysetMetaDataType::UInt8, "E2P.CustomerLogistic"},
    {"E2P.CustomerLogistic.ExternalHWIndex", eField, 358, 1, ESysetMetaDataType::UInt8, "E2P.CustomerLogistic"},
    {"E2P.CustomerLogistic.resv_LogData", eField, 359, 101, ESysetMetaDataType::UInt8, "E2P.CustomerLogistic"},
    {"E2P.AdjustData", eStruct, 460, 128, ESysetMetaDataType::Undefined, "E2P"},
    {"E2P.AdjustData.FAN", eField, 557, 1, ESysetMetaDataType::UInt8, "E2P.AdjustData"},
    {"E2P.AdjustData.RADONDiag", eField, 562, 2, ESysetMetaDataType::UInt16, "E2P.AdjustData"},
    {"E2P.AdjustData.resv_AdjustData", eField, 564, 24, ESysetMetaDataType::UInt8, "E2P.AdjustData"},
    {"E2P.AdjustData.AntennaDiag", eStruct, 460, 30, ESysetMetaDataType::Undefined, "E2P.AdjustData"},
    {"E2P.AdjustData.AntennaDiag.AMFM", eStruct, 460, 12, ESysetMetaDataType::Undefined, "E2P.AdjustData.AntennaDiag"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna1", eStruct, 460, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.AntennaDiag.AMFM"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna1.I_cal_1", eField, 460, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.AMFM.Antenna1"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna1.ADC_cal1", eField, 462, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.AMFM.Antenna1"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna1.I_cal_2", eField, 463, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.AMFM.Antenna1"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna1.ADC_cal2", eField, 465, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.AMFM.Antenna1"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna2", eStruct, 466, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.AntennaDiag.AMFM"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna2.I_cal_1", eField, 466, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.AMFM.Antenna2"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna2.ADC_cal1", eField, 468, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.AMFM.Antenna2"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna2.I_cal_2", eField, 469, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.AMFM.Antenna2"},
    {"E2P.AdjustData.AntennaDiag.AMFM.Antenna2.ADC_cal2", eField, 471, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.AMFM.Antenna2"},
    {"E2P.AdjustData.AntennaDiag.DAB", eStruct, 472, 12, ESysetMetaDataType::Undefined, "E2P.AdjustData.AntennaDiag"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_3", eStruct, 472, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.AntennaDiag.DAB"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_3.I_cal_1", eField, 472, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.DAB.Band_3"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_3.ADC_cal1", eField, 474, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.DAB.Band_3"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_3.I_cal_2", eField, 475, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.DAB.Band_3"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_3.ADC_cal2", eField, 477, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.DAB.Band_3"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_L", eStruct, 478, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.AntennaDiag.DAB"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_L.I_cal_1", eField, 478, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.DAB.Band_L"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_L.ADC_cal1", eField, 480, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.DAB.Band_L"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_L.I_cal_2", eField, 481, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.DAB.Band_L"},
    {"E2P.AdjustData.AntennaDiag.DAB.Band_L.ADC_cal2", eField, 483, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.DAB.Band_L"},
    {"E2P.AdjustData.AntennaDiag.Sirius", eStruct, 484, 6, ESysetMetaDataType::Undefined, "E2P.AdjustData.AntennaDiag"},
    {"E2P.AdjustData.AntennaDiag.Sirius.I_cal_1", eField, 484, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.Sirius"},
    {"E2P.AdjustData.AntennaDiag.Sirius.ADC_cal1", eField, 486, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.Sirius"},
    {"E2P.AdjustData.AntennaDiag.Sirius.I_cal_2", eField, 487, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaDiag.Sirius"},
    {"E2P.AdjustData.AntennaDiag.Sirius.ADC_cal2", eField, 489, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaDiag.Sirius"},
    {"E2P.AdjustData.TemperatureThresholds", eStruct, 490, 42, ESysetMetaDataType::Undefined, "E2P.AdjustData"},
    {"E2P.AdjustData.TemperatureThresholds.resv_Thresholds", eField, 530, 2, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.FOT", eStruct, 490, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.FOT.low", eField, 490, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.FOT"},
    {"E2P.AdjustData.TemperatureThresholds.FOT.medium", eField, 492, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.FOT"},
    {"E2P.AdjustData.TemperatureThresholds.FOT.high", eField, 494, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.FOT"},
    {"E2P.AdjustData.TemperatureThresholds.AMP", eStruct, 496, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.AMP.low", eField, 496, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.AMP"},
    {"E2P.AdjustData.TemperatureThresholds.AMP.medium", eField, 498, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.AMP"},
    {"E2P.AdjustData.TemperatureThresholds.AMP.high", eField, 500, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.AMP"},
    {"E2P.AdjustData.TemperatureThresholds.HDD", eStruct, 502, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.HDD.low", eField, 502, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.HDD"},
    {"E2P.AdjustData.TemperatureThresholds.HDD.medium", eField, 504, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.HDD"},
    {"E2P.AdjustData.TemperatureThresholds.HDD.high", eField, 506, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.HDD"},
    {"E2P.AdjustData.TemperatureThresholds.DVD", eStruct, 508, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.DVD.low", eField, 508, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.DVD"},
    {"E2P.AdjustData.TemperatureThresholds.DVD.medium", eField, 510, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.DVD"},
    {"E2P.AdjustData.TemperatureThresholds.DVD.high", eField, 512, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.DVD"},
    {"E2P.AdjustData.TemperatureThresholds.CPU", eStruct, 514, 6, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.CPU.low", eField, 514, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.CPU"},
    {"E2P.AdjustData.TemperatureThresholds.CPU.medium", eField, 516, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.CPU"},
    {"E2P.AdjustData.TemperatureThresholds.CPU.high", eField, 518, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.CPU"},
    {"E2P.AdjustData.TemperatureThresholds.FOT_Critical", eStruct, 520, 2, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.FOT_Critical.critical", eField, 520, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.FOT_Critical"},
    {"E2P.AdjustData.TemperatureThresholds.AMP_Critical", eStruct, 522, 2, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.AMP_Critical.critical", eField, 522, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.AMP_Critical"},
    {"E2P.AdjustData.TemperatureThresholds.HDD_Critical", eStruct, 524, 2, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.HDD_Critical.critical", eField, 524, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.HDD_Critical"},
    {"E2P.AdjustData.TemperatureThresholds.DVD_Critical", eStruct, 526, 2, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.DVD_Critical.critical", eField, 526, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.DVD_Critical"},
    {"E2P.AdjustData.TemperatureThresholds.CPU_Critical", eStruct, 528, 2, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.TemperatureThresholds"},
    {"E2P.AdjustData.TemperatureThresholds.CPU_Critical.critical", eField, 528, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.TemperatureThresholds.CPU_Critical"},
    {"E2P.AdjustData.AntennaEval", eStruct, 532, 21, ESysetMetaDataType::Undefined, "E2P.AdjustData"},
    {"E2P.AdjustData.AntennaEval.AMFM", eStruct, 532, 4, ESysetMetaDataType::Undefined, "E2P.AdjustData.AntennaEval"},
    {"E2P.AdjustData.AntennaEval.AMFM.ConnectionOpen", eField, 532, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.AMFM"},
    {"E2P.AdjustData.AntennaEval.AMFM.AntennaMissing", eField, 533, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.AMFM"},
    {"E2P.AdjustData.AntennaEval.AMFM.ConnectionOK", eField, 534, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.AMFM"},
    {"E2P.AdjustData.AntennaEval.AMFM.ConnectionShortCircuitGND", eField, 535, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.AMFM"},
    {"E2P.AdjustData.AntennaEval.DAB", eStruct, 536, 6, ESysetMetaDataType::Undefined, "E2P.AdjustData.AntennaEval"},
    {"E2P.AdjustData.AntennaEval.DAB.Band_3", eStruct, 536, 3, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.AntennaEval.DAB"},
    {"E2P.AdjustData.AntennaEval.DAB.Band_3.ConnectionOK", eField, 536, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.DAB.Band_3"},
    {"E2P.AdjustData.AntennaEval.DAB.Band_3.ConnectionOpen", eField, 537, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.DAB.Band_3"},
    {"E2P.AdjustData.AntennaEval.DAB.Band_3.ConnectionShortCircuitGND", eField, 538, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.DAB.Band_3"},
    {"E2P.AdjustData.AntennaEval.DAB.Band_L", eStruct, 539, 3, ESysetMetaDataType::Undefined,
     "E2P.AdjustData.AntennaEval.DAB"},
    {"E2P.AdjustData.AntennaEval.DAB.Band_L.ConnectionOpen", eField, 539, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.DAB.Band_L"},
    {"E2P.AdjustData.AntennaEval.DAB.Band_L.ConnectionOK", eField, 540, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.DAB.Band_L"},
    {"E2P.AdjustData.AntennaEval.DAB.Band_L.ConnectionShortCircuitGND", eField, 541, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.DAB.Band_L"},
    {"E2P.AdjustData.AntennaEval.SDARS", eStruct, 542, 3, ESysetMetaDataType::Undefined, "E2P.AdjustData.AntennaEval"},
    {"E2P.AdjustData.AntennaEval.SDARS.ConnectionOpen", eField, 542, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.SDARS"},
    {"E2P.AdjustData.AntennaEval.SDARS.ConnectionOK", eField, 543, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.SDARS"},
    {"E2P.AdjustData.AntennaEval.SDARS.ConnectionShortCircuitGND", eField, 544, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AntennaEval.SDARS"},
    {"E2P.AdjustData.AntennaEval.WLAN", eStruct, 545, 4, ESysetMetaDataType::Undefined, "E2P.AdjustData.AntennaEval"},
    {"E2P.AdjustData.AntennaEval.WLAN.ConnectionOK", eField, 545, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaEval.WLAN"},
    {"E2P.AdjustData.AntennaEval.WLAN.ConnectionOpen", eField, 547, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaEval.WLAN"},
    {"E2P.AdjustData.AntennaEval.BT", eStruct, 549, 4, ESysetMetaDataType::Undefined, "E2P.AdjustData.AntennaEval"},
    {"E2P.AdjustData.AntennaEval.BT.ConnectionOK", eField, 549, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaEval.BT"},
    {"E2P.AdjustData.AntennaEval.BT.ConnectionOpen", eField, 551, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.AntennaEval.BT"},
    {"E2P.AdjustData.SupplyVoltage", eStruct, 553, 4, ESysetMetaDataType::Undefined, "E2P.AdjustData"},
    {"E2P.AdjustData.SupplyVoltage.ADC_cal_9", eField, 553, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.SupplyVoltage"},
    {"E2P.AdjustData.SupplyVoltage.ADC_cal_18", eField, 555, 2, ESysetMetaDataType::UInt16,
     "E2P.AdjustData.SupplyVoltage"},
    {"E2P.AdjustData.AmplifierDiag", eStruct, 558, 4, ESysetMetaDataType::Undefined, "E2P.AdjustData"},
    {"E2P.AdjustData.AmplifierDiag.IntAmp_ACTh_FR", eField, 558, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AmplifierDiag"},
    {"E2P.AdjustData.AmplifierDiag.IntAmp_ACTh_FL", eField, 559, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AmplifierDiag"},
    {"E2P.AdjustData.AmplifierDiag.IntAmp_ACTh_RR", eField, 560, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AmplifierDiag"},
    {"E2P.AdjustData.AmplifierDiag.IntAmp_ACTh_RL", eField, 561, 1, ESysetMetaDataType::UInt8,
     "E2P.AdjustData.AmplifierDiag"},
};

constexpr std::size_t kAdjustItemCount = sizeof(kAdjustBlock) / sizeof(kAdjustBlock[0]);

std::uint32_t adjustItemId(SAdjustItem const& item)
{
    return 0x80000000u + (static_cast<std::uint32_t>(item.offset) << 16) + item.size;
}

bool isChildOf(SAdjustItem const& item, SAdjustItem const& parent)
{
    return item.parent != nullptr && std::strcmp(item.parent, parent.name) == 0;
}

// Test coding groups: each function with its named values, in the
// order they are appended.
struct STestValue
{
    char const* name;
    std::uint8_t const* bytes; // one byte, unshifted
};

struct STestFunction
{
    char const* name;
    std::uint32_t itemId;
    std::uint32_t length;
    std::uint32_t mirrorKeyId;
    STestValue const* values;
    std::uint32_t valueCount;
};

struct STestGroup
{
    char const* name;
    std::uint32_t number;
    SSysetMetaCbInfo cbInfo;
    std::uint32_t mirrorKeyId;
    STestFunction const* functions;
    std::uint32_t functionCount;
};

const std::uint8_t kCode0[] = {0x00};
const std::uint8_t kCode1[] = {0x01};
const std::uint8_t kCode2[] = {0x02};
const std::uint8_t kCode3[] = {0x03};

const STestValue kTwoBitsValues[] = {
    {"TEST_PARAM_0_1_0_ZERO", kCode0},
    {"TEST_PARAM_0_1_1_ONE", kCode1},
    {"TEST_PARAM_0_1_2_TWO", kCode2},
    {"TEST_PARAM_0_1_3_THREE", kCode3},
};
const STestValue kOneBitValues[] = {
    {"TEST_PARAM_0_0_0_OFF", kCode0},
    {"TEST_PARAM_0_0_0_ON", kCode1},
};

const STestFunction kGroup1Functions[] = {
    {"test_cbfunc_1_1_3bytes", 0x7F800803u, 3u, CSysetMetaItemImpl::sNoId, nullptr, 0u},
    {"test_cbfunc_1_0_1byte", 0x5F8007F8u, 1u, CSysetMetaItemImpl::sNoId, nullptr, 0u},
};
const STestFunction kGroup0Functions[] = {
    {"test_cbfunc_0_2_5bits", 0x5F0007C0u, 1u, 0xEFFFFF01u, nullptr, 0u},
    {"test_cbfunc_0_1_2bits", 0x5F000030u, 1u, CSysetMetaItemImpl::sNoId, kTwoBitsValues, 4u},
    {"test_cbfunc_0_0_1bit", 0x5F000008u, 1u, CSysetMetaItemImpl::sNoId, kOneBitValues, 2u},
};

const STestGroup kTestGroup1 = {"test_cb_1", 63u, {1u, 4u}, 0xEFFFFF02u, kGroup1Functions, 2u};
const STestGroup kTestGroup0 = {"test_cb_0", 62u, {0u, 1u}, CSysetMetaItemImpl::sNoId, kGroup0Functions, 3u};

void buildTestGroup(tSysetMetaItemPtr const& root, STestGroup const& group)
{
    tSysetMetaItemPtr cb(
        new CSysetMetaCb(group.name, group.number, group.functionCount, group.cbInfo, group.mirrorKeyId));
    for (std::uint32_t f = 0; f < group.functionCount; ++f)
    {
        STestFunction const& function = group.functions[f];
        tSysetMetaItemPtr item(new CSysetMetaCbFunction(function.name, function.itemId, function.length,
                                                        function.valueCount, function.mirrorKeyId));
        for (std::uint32_t v = 0; v < function.valueCount; ++v)
        {
            tSysetMetaItemPtr value(new CSysetMetaCbCondParam(function.values[v].name, 1u, function.values[v].bytes));
            item->addChild(value);
        }
        cb->addChild(item);
    }
    root->addChild(cb);
}

bool checkRoot(tSysetMetaItemPtr const& root)
{
    if (root.isNull())
    {
        ZY_ASSERT_MSG(false, "metadata builder called without a root");
        return false;
    }
    return true;
}
} // namespace

void buildAdjustBlockTree(tSysetMetaItemPtr root)
{
    if (!checkRoot(root))
    {
        return;
    }
    // 1. Every item with its constructor, held locally.
    tSysetMetaItemPtr items[kAdjustItemCount];
    for (std::size_t i = 0; i < kAdjustItemCount; ++i)
    {
        SAdjustItem const& row = kAdjustBlock[i];
        if (row.kind == eField)
        {
            items[i] = new CSysetMetaAdjNode(row.name, adjustItemId(row), row.size, row.dataType);
            continue;
        }
        std::uint32_t childCount = 0;
        for (std::size_t c = 0; c < kAdjustItemCount; ++c)
        {
            childCount += isChildOf(kAdjustBlock[c], row) ? 1u : 0u;
        }
        items[i] = new CSysetMetaAdjStruct(row.name, adjustItemId(row), row.size, childCount);
    }

    // 2. The children of each structure: fields by ascending offset, then
    // sub-structures by ascending offset.
    std::size_t order[kAdjustItemCount];
    for (std::size_t p = 0; p < kAdjustItemCount; ++p)
    {
        if (kAdjustBlock[p].kind != eStruct)
        {
            continue;
        }
        std::size_t n = 0;
        for (std::size_t c = 0; c < kAdjustItemCount; ++c)
        {
            if (isChildOf(kAdjustBlock[c], kAdjustBlock[p]))
            {
                order[n++] = c;
            }
        }
        std::stable_sort(order, order + n,
                         [](std::size_t a, std::size_t b)
                         {
                             SAdjustItem const& x = kAdjustBlock[a];
                             SAdjustItem const& y = kAdjustBlock[b];
                             return x.kind != y.kind ? x.kind == eField : x.offset < y.offset;
                         });
        for (std::size_t k = 0; k < n; ++k)
        {
            items[p]->addChild(items[order[k]]);
        }
    }

    // 3. The top structure to the root; the locals go out of scope and
    // leave the tree as the only owner.
    for (std::size_t i = 0; i < kAdjustItemCount; ++i)
    {
        if (kAdjustBlock[i].parent == nullptr)
        {
            root->addChild(items[i]);
        }
    }
}

void buildTestCodingGroup1(tSysetMetaItemPtr root)
{
    if (checkRoot(root))
    {
        buildTestGroup(root, kTestGroup1);
    }
}

void buildTestCodingGroup0(tSysetMetaItemPtr root)
{
    if (checkRoot(root))
    {
        buildTestGroup(root, kTestGroup0);
    }
}
} // namespace NSysetMeta
