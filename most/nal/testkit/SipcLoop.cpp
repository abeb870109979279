/*
 * Runs a CGSocketIPC for tests and turns its telegrams into text lines and back. A thread of its
 * own handles the pulses of the IPC object and of the timer, fetches received messages and passes
 * their description to the output function. mIpcLock guards the IPC object between that thread and
 * the callers of open() and close().
 */
#include <most/test/SipcLoop.hpp>

#include <cstdio>
#include <sstream>

namespace most_test
{

std::string describeTelegram(DSYSMOSTTypes::MessageType const& m)
{
    char head[160];
    snprintf(head, sizeof head,
             "rx tt=%u tag=%u val=%u tgt=%04X src=%04X fb=%02X inst=%02X func=%03X op=%X h=%08X payload=",
             static_cast<unsigned>(m.transmissionType), m.transmissionInfo.tag, m.transmissionInfo.value,
             m.targetAddress, m.sourceAddress, m.fblockID, m.instanceID, m.functionID, m.opType, m.handle);
    std::string s = head;
    for (unsigned i = 0; i < m.payload.getSize(); ++i)
    {
        char b[3];
        snprintf(b, sizeof b, "%02X", m.payload.getData()[i]);
        s += b;
    }
    return s;
}

// Reads all ten numbers as hexadecimal, so "10" is 16, also for the fields that describeTelegram()
// prints in decimal. The payload may be missing and is then empty; an odd number of digits gives
// null. The caller owns the result.
DSYSMOSTTypes::MessageType* parseTelegram(std::string const& line)
{
    std::istringstream in(line);
    unsigned tt, tag, val, tgt, src, fb, inst, func, op, handle;
    in >> std::hex >> tt >> tag >> val >> tgt >> src >> fb >> inst >> func >> op >> handle;
    if (!in)
        return nullptr;
    std::string hex;
    in >> hex;
    if (hex.size() % 2 != 0)
        return nullptr;
    auto* m = new DSYSMOSTTypes::MessageType();
    m->transmissionType = static_cast<DSYSMOSTTypes::eTransmissionType>(tt);
    m->transmissionInfo = DSYSMOSTTypes::TransmissionVariant(tag, val);
    m->targetAddress = static_cast<tZyUInt16>(tgt);
    m->sourceAddress = static_cast<tZyUInt16>(src);
    m->fblockID = static_cast<tZyUInt8>(fb);
    m->instanceID = static_cast<tZyUInt8>(inst);
    m->functionID = static_cast<tZyUInt16>(func);
    m->opType = static_cast<tZyUInt8>(op);
    m->handle = handle;
    m->payload = CZyBuffer(static_cast<unsigned>(hex.size() / 2));
    // Two digits make a byte: "0AFF" gives 10 and 255.
    for (size_t i = 0; i < hex.size() / 2; ++i)
        m->payload.getBuffer()[i] = static_cast<tZyUInt8>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return m;
}

SipcLoop::SipcLoop(std::function<void(std::string const&)> output) : mOutput(std::move(output)), mChannel(true)
{
    mChannel.create();
    mConnection.attach(mChannel);
    for (CGQNXPulse* p : {&mReceive, &mConnected, &mWake, static_cast<CGQNXPulse*>(&mTimer)})
        mConnection.registerSource(p, this, false);
    mThread = std::thread(
        [this]
        {
            while (!mStop.load())
                mChannel.process();
        });
}

// The IPC object goes first, as it sends pulses to this loop. mStop is set before the wake pulse,
// whose only task is to make process() return.
SipcLoop::~SipcLoop()
{
    close();
    mStop.store(true);
    mWake.send();
    if (mThread.joinable())
        mThread.join();
    mConnection.removeHandler(this);
}

void SipcLoop::open(int mode, int protocol)
{
    std::lock_guard<std::mutex> lock(mIpcLock);
    // The old object is destroyed here, its threads joined, before start() opens a connection for
    // the new one.
    mIpc.reset(new CGSocketIPC(mode, protocol, &mReceive, &mConnected, this));
    mIpc->start();
}

void SipcLoop::close()
{
    std::lock_guard<std::mutex> lock(mIpcLock);
    mIpc.reset();
}

void SipcLoop::startSocketIpcTimer(unsigned firstMs, unsigned intervalMs)
{
    mTimer.start(firstMs, intervalMs);
}

void SipcLoop::stopSocketIpcTimer()
{
    mTimer.stop();
}

void SipcLoop::onPulse(CGQNXPulse& source)
{
    // Keeps close() from destroying the object during a fetch. The output function runs under this
    // lock too, so it must not call open() or close().
    std::lock_guard<std::mutex> lock(mIpcLock);
    if (&source == &mReceive && mIpc)
    {
        TZyVector<DSYSMOSTTypes::MessageType*> got;
        mIpc->takeReceivedMessages(got);
        for (DSYSMOSTTypes::MessageType* m : got)
        {
            mOutput(describeTelegram(*m));
            delete m;
        }
    }
    else if (&source == &mConnected)
        mOutput("connection pulse");
    else if (&source == &mTimer && mIpc)
        mIpc->onTimerTick();
}

} // namespace most_test
