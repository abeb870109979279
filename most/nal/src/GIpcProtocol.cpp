#include <most/GIpcProtocol.hpp>
#include <most/GIpcProtocolRxThread.hpp>
#include <most/GIpcProtocolTxThread.hpp>

#include "NalTrace.hpp"

CGIpcProtocol::CGIpcProtocol(uint8_t version, size_t queueSize) : mQueue(queueSize), mVersion(version) {}

CGIpcProtocol::~CGIpcProtocol()
{
    if (mRx)
        mRx->stop();
    if (mTx)
        mTx->stop();
    mRx.reset();
    mTx.reset();
    mRxDevice.reset();
    mTxDevice.reset();
}

int CGIpcProtocol::init(const std::string& channel, uint16_t frameSize, IGIpcProtocolReceiver* receiver)
{
    if (mRx)
        return 1;
    mRxDevice.reset(new CGIpcChannelDevice(channel, false));
    if (!mRxDevice->isOpen())
        CZyTraceScope(nal_trace::sProtocol)
            .sendFormattedError("CGIpcProtocolRxThread::CGIpcProtocolRxThread - Can't open IPC message channel '%s'",
                                channel.c_str());
    mTxDevice.reset(new CGIpcChannelDevice(channel, true));
    if (!mTxDevice->isOpen())
        CZyTraceScope(nal_trace::sProtocol)
            .sendFormattedError("CGIpcProtocolTxThread::CGIpcProtocolTxThread - Can't open IPC message channel '%s'",
                                channel.c_str());
    mRx.reset(new CGIpcProtocolRxThread(receiver, *mRxDevice, mVersion));
    mTx.reset(new CGIpcProtocolTxThread(receiver, mQueue, *mTxDevice, frameSize, mVersion));
    mRx->start();
    mTx->start();
    return 1;
}
