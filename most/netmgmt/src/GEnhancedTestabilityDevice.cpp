#include <most_netmgmt/GEnhancedTestabilityDevice.hpp>

#include <most/ZyMOSTConfigManager.hpp>

namespace
{
CZyMOSTConfigManager const& configs()
{
    return CZyMOSTConfigManager::getCurrent();
}

template <class F> void attachAll(F& function, std::initializer_list<CZyParameterBase*> list)
{
    for (CZyParameterBase* p : list)
    {
        function.addParameter(*p);
    }
}
} // namespace

void SGETMhpLimitParams::attach(CZyFunctionPropUnclassified& function)
{
    attachAll(function, {&first, &second});
}

void SGETDataSourceParams::attach(CZyFunctionMethodUnclassified& function)
{
    attachAll(function, {&connectionId, &flag, &mode, &count, &extra});
}

void SGETHoldParams::attach(CZyFunctionMethodUnclassified& function)
{
    attachAll(function, {&hold, &time, &value});
}

void SGETDataSinkParams::attach(CZyFunctionMethodUnclassified& function)
{
    crc.setDirection(CZyParameterBase::DIR_OUT);
    length.setDirection(CZyParameterBase::DIR_OUT);
    data.setDirection(CZyParameterBase::DIR_IN);
    tail.setDirection(CZyParameterBase::DIR_NONE);
    attachAll(function, {&crc, &length, &data, &tail});
}

template <class Base, class Params> void TGETFunction<Base, Params>::setParaUInt8(tZyUInt8 value)
{
    for (std::size_t i = 0; i < this->getParameterCount(); ++i)
    {
        if (CZyParaNumber* const n = dynamic_cast<CZyParaNumber*>(&this->getParameter(i)))
        {
            n->setValueUINT8(value);
            return;
        }
    }
}

template class TGETFunction<CZyFunctionPropUnclassified, SGETMhpLimitParams>;
template class TGETFunction<CZyFunctionMethodUnclassified, SGETDataSourceParams>;
template class TGETFunction<CZyFunctionMethodUnclassified, SGETHoldParams>;
template class TGETFunction<CZyFunctionMethodUnclassified, SGETDataSinkParams>;
template class TGETFunction<CZyLogFuncPropUnclassified, SGETMhpLimitParams>;
template class TGETFunction<CZyLogFuncMethodUnclassified, SGETDataSourceParams>;
template class TGETFunction<CZyLogFuncMethodUnclassified, SGETHoldParams>;
template class TGETFunction<CZyLogFuncMethodUnclassified, SGETDataSinkParams>;

CZyFunctionEnhancedTestabilityDSI::CZyFunctionEnhancedTestabilityDSI(tZyUInt16 functionId)
    : TGETFunction<CZyFunctionMethodUnclassified, SGETDataSinkParams>(configs().getDefaultDeviceMethodConfig(),
                                                                      functionId, 0x2240)
{
}

CGEnhancedTestabilityDevice::CGEnhancedTestabilityDevice(tZyUInt8 fblockID, tZyUInt8 instanceID,
                                                         IZyDeviceInfoConsumer* consumer, CZyMOSTClientImpl& client)
    : CZyDeviceBase(fblockID, instanceID, consumer, client),
      mhpLimits(configs().getDefaultDevicePropertyConfig(), 0x3FD, 0x9002),
      dataSource(configs().getDefaultDeviceMethodConfig(), 0x3FE, 0x300),
      hold(configs().getDefaultDeviceMethodConfig(), 0x3FF, 0x300), dataSink(DATA_SINK_FIRST)
{
    addFunction(mhpLimits);
    addFunction(dataSource);
    addFunction(hold);
    addFunction(dataSink);
}

bool CGEnhancedTestabilityDevice::processMOSTMessage(DSYSMOSTTypes::MessageType const& message)
{
    tZyUInt16 const id = message.functionID;
    if (id == 0x000)
    {
        return false;
    }
    if (id > DATA_SINK_FIRST && id <= DATA_SINK_LAST && getFunction(id) == nullptr)
    {
        addFunction(std::unique_ptr<CZyFunctionBase>(new CZyFunctionEnhancedTestabilityDSI(id)));
    }
    return CZyDeviceBase::processMOSTMessage(message);
}

CGEnhancedTestabilityLogDev::CGEnhancedTestabilityLogDev(IZyLogDevInfoConsumer* consumer, CZyMOSTClientImpl& client,
                                                         IGETLogDevListener* listener)
    : CZyLogDevBase(0xFFFF, consumer, client), version(configs().getDefaultPropertyConfig()),
      dataSink(configs().getDefaultMethodConfig(), 0x400, 0x2240),
      hold(configs().getDefaultMethodConfig(), 0x3FF, 0x300),
      dataSource(configs().getDefaultMethodConfig(), 0x3FE, 0x300),
      mhpLimits(configs().getDefaultPropertyConfig(), 0x3FD, 0x9002), mListener(listener)
{
    reserveFunctions(16);
    addFunction(version);
    addFunction(dataSink);
    addFunction(hold);
    addFunction(dataSource);
    addFunction(mhpLimits);
}

bool CGEnhancedTestabilityLogDev::processMOSTMessage(DSYSMOSTTypes::MessageType const& message)
{
    if (mListener == nullptr)
    {
        return false;
    }
    mListener->onLogDevMessage(message);
    return true;
}
