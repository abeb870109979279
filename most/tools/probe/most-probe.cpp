// most-probe: a client of the MOST server on the generated DSYSMOSTServer
// and DSYSOnOff proxies. It reads one command a line from standard input
// (see its usage) and prints every answer, information and attribute as
// one tab-separated line:
//
//   connected | client ID 0xADDR | subnet ID
//   connect 0xDEV 0xKEY (one line an entry) | disconnect|activate|deactivate 0xKEY...
//   changeinst 0xKEY 0xINST | cleanup TYPE 0xKEY 0xDEV
//   msg 0xSRC 0xTGT 0xFB 0xINST 0xFUNC 0xOP HEX | registry 0xDEV/0xKEY...
//   mhp TYPE 0xSRC 0xTGT 0xFB 0xINST 0xFUNC 0xOP HEX (a packet message, transmission type 1 to 3)
//   commstate N | regattr 0xDEV/0xKEY... | deviceid 0xADDR | commctrl N | extdeviceid 0xADDR
//   trigger STATE ok|refused | state STATE | error 0xUPDATEID
//   answer N MICROSECONDS 0xSRC ... | noanswer N (a send repeated by every)
//   deviceinfo STATUS 0xDEV 0xINST 0xDESC HEX | devinfoget 0xREQUESTER 0xINST 0xDESC
//   nmconnected | nm NAME VALUE... (the DSYSNetworkManagement attributes)
//
// The root component of a script on standard input (the framework test
// kit's header-only script root) ends the program at the end of input.
#include <interfaces/DSYSMOSTServerClientBase.hpp>
#include <interfaces/DSYSOnOffClientBase.hpp>

#include "ProbeNetworkManagement.hpp"

#include <most_tools/LineFields.hpp>

#include <runtime/ZyTimer.hpp>

#include <model/ZyComponent.hpp>
#include <testkit/ScriptRoot.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
void say(std::string const& line)
{
    fwtest::sayLine(line);
}

using mostlines::hex;
using mostlines::number;
using mostlines::tabbed;

std::string registryLine(char const* what, DSYSMOSTTypes::Registry const& entries)
{
    std::vector<std::string> fields = {what};
    for (DSYSMOSTTypes::RegistryEntry const& e : entries)
        fields.push_back(hex(e.deviceAddress) + "/" + hex(e.fblockKey));
    return tabbed(fields);
}

std::string keysLine(char const* what, DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    std::vector<std::string> fields = {what};
    for (tZyUInt16 key : keys)
        fields.push_back(hex(key));
    return tabbed(fields);
}

class COnOff : public CDSYSOnOffClientBase
{
public:
    COnOff() : CDSYSOnOffClientBase("MOSTPower") {}
    void componentConnected(CZyProxyBase&) override { notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true); }
    void componentDisconnected(CZyProxyBase&) override {}
    void trigger(std::string const& state)
    {
        mState = state;
        if (mpProxy->requestTriggerNewState(*this, CZyString(state.c_str())) < 0)
            say(tabbed({"trigger", state, "not sent"}));
    }
    void responseTriggerNewState(bool ok) override { say(tabbed({"trigger", mState, ok ? "ok" : "refused"})); }
    void requestTriggerNewStateFailed(ZyServices::ResultType r) override
    {
        say(tabbed({"trigger", mState, "failed", std::to_string(static_cast<int>(r))}));
    }
    void onCurrentOperatingStateUpdate(CZyString const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say(tabbed({"state", value.getBuffer() != nullptr ? value.getBuffer() : ""}));
    }

private:
    std::string mState;
};

// The period of "every": each expiry calls tick.
class CRepeat : public IZyTimerConsumer
{
public:
    explicit CRepeat(std::function<void()> tick) : mTick(std::move(tick)), mTimer(*this, "every") {}
    void start(unsigned ms) { mTimer.start(ms, CZyTimer::CONTINUOUSLY); }
    void stop() { mTimer.stop(); }
    void processEvent(CZyTimerEvent const&) override { mTick(); }

private:
    std::function<void()> mTick;
    CZyTimer mTimer;
};

class CProbe : public CDSYSMOSTServerClientBase
{
public:
    static constexpr int REGISTER_ID = 1;

    CProbe() : CDSYSMOSTServerClientBase("MOSTSubSystem"), mRepeat([this] { sendRepeated(); }) {}

    void componentConnected(CZyProxyBase&) override
    {
        notifyOn(DSYSMOSTServer::UPD_ID_MOSTCommunicationState, true);
        notifyOn(DSYSMOSTServer::UPD_ID_Registry, true);
        notifyOn(DSYSMOSTServer::UPD_ID_DeviceID, true);
        notifyOn(DSYSMOSTServer::UPD_ID_CommunicationCtrl, true);
        notifyOn(DSYSMOSTServer::UPD_ID_ExtDeviceID, true);
        say("connected");
        // A server that came back knows nothing of this client: register
        // again, then the devices it served.
        if (mRegistered)
            registerClient(mRegistration);
    }
    void componentDisconnected(CZyProxyBase&) override
    {
        // The id was the old server's: no request goes out with it.
        mClientID = INVALID_CLIENT;
        say("disconnected");
    }

    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<std::string> args;
        std::string word;
        while (in >> word)
            args.push_back(word);
        if (verb == "register")
            registerClient(args);
        else if (verb == "unregister")
        {
            mRegistered = false;
            mpProxy->unregisterMOSTClient(REGISTER_ID);
        }
        else if (verb == "devices" || verb == "undevices" || verb == "devctrls" || verb == "undevctrls" ||
                 verb == "filter")
            keyRequest(verb, args);
        else if (verb == "extdevices")
            extDevices(args);
        else if (verb == "commctrl" && args.size() == 1 && (args[0] == "enable" || args[0] == "disable"))
            mpProxy->requestSetCommunicationCtrl(args[0] == "enable" ? DSYSMOSTServer::COMM_CTRL_ENABLE
                                                                     : DSYSMOSTServer::COMM_CTRL_DISABLE);
        else if (verb == "changeinst")
            changeInstance(args);
        else if (verb == "cleanup" && args.size() == 1)
            mpProxy->requestCleanUp(static_cast<tZyUInt32>(std::strtoul(args[0].c_str(), nullptr, 16)));
        else if (verb == "proxy")
            mpProxy->requestEnableNotificationProxy(mClientID);
        else if (verb == "clientid" && args.size() == 1)
            mClientID = static_cast<tZyUInt32>(std::strtoul(args[0].c_str(), nullptr, 16)); // as a stale client
        else if (verb == "send")
            send(args);
        else if (verb == "sendvec")
            sendVector(args);
        else if (verb == "sendmhp")
            sendPacket(args);
        else if (verb == "autostatus" && args.size() == 1 && (args[0] == "on" || args[0] == "off"))
        {
            // Said once it is in effect: a script's lines reach this thread
            // apart from the server's messages.
            mAutoStatus = args[0] == "on";
            say(tabbed({"autostatus", args[0]}));
        }
        else if (verb == "state" && args.size() == 1)
            mOnOff.trigger(args[0]);
        else if (verb == "every")
            every(args);
        else if (mNetworkManagement.command(verb, args))
            return;
        else
            say(tabbed({"error", "unknown command", line}));
    }

    void responseMOSTClient(tZyUInt32 clientID, tZyUInt16 address) override
    {
        if (clientID != INVALID_CLIENT)
            mClientID = clientID;
        say(tabbed({"client", std::to_string(static_cast<tZyInt32>(clientID)), hex(address)}));
        if (clientID != INVALID_CLIENT && !mDevices.empty())
            mpProxy->requestRegisterDevices(mClientID, mDevices);
    }
    void responseMOSTSubnet(tZyUInt32 clientID) override
    {
        say(tabbed({"subnet", std::to_string(static_cast<tZyInt32>(clientID))}));
    }
    void informationProcessMessage(DSYSMOSTTypes::MessageType const& m) override
    {
        if (m.transmissionType >= DSYSMOSTTypes::TRANSMISSION_PACKET &&
            m.transmissionType <= DSYSMOSTTypes::TRANSMISSION_PACKET_3)
        {
            say(mostlines::messageLine({"mhp", std::to_string(static_cast<int>(m.transmissionType))}, m));
            return;
        }
        if (answersRepeated(m))
            return;
        say(mostlines::messageLine({"msg"}, m));
        if (mAutoStatus && m.opType >= 1 && m.opType <= 8)
        {
            // A status of the function back to the requester.
            DSYSMOSTTypes::MessageType status(m);
            status.targetAddress = m.sourceAddress;
            status.sourceAddress = static_cast<tZyUInt16>(mAddressBase);
            status.opType = 0xC;
            tZyUInt8 const value = 0x01;
            status.payload = CZyBuffer(1);
            status.payload.copyTo(&value, 1, 0);
            mpProxy->requestProcessMessage(mClientID, status);
        }
    }
    void informationChangeInstID(tZyUInt16 key, tZyUInt8 instance) override
    {
        say(tabbed({"changeinst", hex(key), hex(instance, 2)}));
    }
    void informationConnect(DSYSMOSTServer::DeviceInfoVector const& devices) override
    {
        for (DSYSMOSTServer::DeviceInfo const& d : devices)
            say(tabbed({"connect", hex(d.deviceAddress), hex(d.fblockKey)}));
    }
    void informationDisconnect(DSYSMOSTTypes::FBlockKeyVector const& keys) override
    {
        say(keysLine("disconnect", keys));
    }
    void informationActivate(DSYSMOSTTypes::FBlockKeyVector const& keys) override { say(keysLine("activate", keys)); }
    void informationDeactivate(DSYSMOSTTypes::FBlockKeyVector const& keys) override
    {
        say(keysLine("deactivate", keys));
    }
    void informationCleanUp(DSYSMOSTServer::CleanUpRequest type, tZyUInt16 key, tZyUInt16 device) override
    {
        say(tabbed({"cleanup", std::to_string(static_cast<int>(type)), hex(key), hex(device)}));
    }
    void informationRegistry(DSYSMOSTTypes::Registry const& entries) override
    {
        say(registryLine("registry", entries));
    }
    void onMOSTCommunicationStateUpdate(DSYSMOSTTypes::eMOSTCommunicationState const& value,
                                        ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say(tabbed({"commstate", std::to_string(static_cast<int>(value))}));
    }
    void onRegistryUpdate(DSYSMOSTTypes::Registry const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say(registryLine("regattr", value));
    }
    void onDeviceIDUpdate(tZyUInt16 const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
        {
            mAddressBase = value;
            say(tabbed({"deviceid", hex(value)}));
        }
    }
    void onCommunicationCtrlUpdate(DSYSMOSTServer::CommCtrlMode const& value,
                                   ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say(tabbed({"commctrl", std::to_string(static_cast<int>(value))}));
    }
    void onExtDeviceIDUpdate(tZyUInt16 const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say(tabbed({"extdeviceid", hex(value)}));
    }
    void responseInvalid(DSYSMOSTServer::UpdateIdEnum id) override { say(tabbed({"error", hex(id, 8)})); }

private:
    void registerClient(std::vector<std::string> const& args)
    {
        DSYSMOSTServer::UpdateIdEnum const ids[] = {
            DSYSMOSTServer::UPD_ID_responseMOSTClient,      DSYSMOSTServer::UPD_ID_informationProcessMessage,
            DSYSMOSTServer::UPD_ID_informationChangeInstID, DSYSMOSTServer::UPD_ID_informationConnect,
            DSYSMOSTServer::UPD_ID_informationDisconnect,   DSYSMOSTServer::UPD_ID_informationActivate,
            DSYSMOSTServer::UPD_ID_informationDeactivate,   DSYSMOSTServer::UPD_ID_informationCleanUp,
            DSYSMOSTServer::UPD_ID_informationRegistry};
        for (DSYSMOSTServer::UpdateIdEnum id : ids)
            notifyOn(id, true, REGISTER_ID);
        mRegistration = args;
        mRegistered = true;
        if (args.empty())
            mpProxy->registerMOSTClient(REGISTER_ID);
        else
            mpProxy->registerMOSTClientExt(REGISTER_ID, CZyString(args[0].c_str()));
    }

    bool keys(std::vector<std::string> const& args, DSYSMOSTTypes::FBlockKeyVector& out)
    {
        for (std::string const& a : args)
        {
            unsigned long key = 0;
            if (!number(a, key) || key > 0xFFFF)
            {
                say(tabbed({"error", "bad key", a}));
                return false;
            }
            out.push_back(static_cast<tZyUInt16>(key));
        }
        return true;
    }

    void keyRequest(std::string const& verb, std::vector<std::string> const& args)
    {
        DSYSMOSTTypes::FBlockKeyVector list;
        if (!keys(args, list))
            return;
        // The devices are registered again after a restart of the server.
        for (tZyUInt16 key : list)
        {
            if (verb == "devices" || verb == "undevices")
                mDevices.erase(std::remove(mDevices.begin(), mDevices.end(), key), mDevices.end());
            if (verb == "devices")
                mDevices.push_back(key);
        }
        if (verb == "devices")
            mpProxy->requestRegisterDevices(mClientID, list);
        else if (verb == "undevices")
            mpProxy->requestUnregisterDevices(mClientID, list);
        else if (verb == "devctrls")
            mpProxy->requestRegisterDevCtrls(mClientID, list);
        else if (verb == "undevctrls")
            mpProxy->requestUnregisterDevCtrls(mClientID, list);
        else
            mpProxy->requestSetRegistryFilter(mClientID, list);
    }

    void extDevices(std::vector<std::string> const& args)
    {
        DSYSMOSTTypes::FBlockKeyStringVector devices;
        for (std::string const& a : args)
        {
            std::size_t const equals = a.find('=');
            unsigned long key = 0;
            if (equals == std::string::npos || !number(a.substr(0, equals), key) || key > 0xFFFF)
            {
                say(tabbed({"error", "bad device", a}));
                return;
            }
            DSYSMOSTTypes::FBlockKeyStringType device;
            device.fblockKey = static_cast<tZyUInt16>(key);
            device.name = CZyString(a.substr(equals + 1).c_str());
            devices.push_back(device);
        }
        mpProxy->requestRegisterExtDevices(mClientID, devices);
    }

    void changeInstance(std::vector<std::string> const& args)
    {
        unsigned long key = 0, instance = 0;
        if (args.size() != 2 || !number(args[0], key) || !number(args[1], instance) || key > 0xFFFF || instance > 0xFF)
        {
            say(tabbed({"error", "usage: changeinst KEY INSTANCE"}));
            return;
        }
        mpProxy->requestChangeInstID(mClientID, static_cast<tZyUInt16>(key), static_cast<tZyUInt8>(instance));
    }

    // sendmhp TYPE then the fields of send: a packet message.
    void sendPacket(std::vector<std::string> const& args)
    {
        unsigned long type = 0;
        if (args.empty() || !number(args[0], type) || type < DSYSMOSTTypes::TRANSMISSION_PACKET ||
            type > DSYSMOSTTypes::TRANSMISSION_PACKET_3)
        {
            say(tabbed(
                {"error", "usage: sendmhp TYPE(1-3) TARGET FBLOCK INSTANCE FUNCTION OPERATION [HEX] [from=SOURCE]"}));
            return;
        }
        send(std::vector<std::string>(args.begin() + 1, args.end()),
             static_cast<DSYSMOSTTypes::eTransmissionType>(type));
    }

    void send(std::vector<std::string> const& args,
              DSYSMOSTTypes::eTransmissionType type = DSYSMOSTTypes::TRANSMISSION_CONTROL)
    {
        DSYSMOSTTypes::MessageType m;
        if (!message(args, type, m))
            return;
        mLast = m;
        mpProxy->requestProcessMessage(mClientID, m);
    }

    // The message of send's fields; false (said) when they are none.
    bool message(std::vector<std::string> const& args, DSYSMOSTTypes::eTransmissionType type,
                 DSYSMOSTTypes::MessageType& m)
    {
        unsigned long v[5] = {};
        bool ok = args.size() >= 5;
        for (int i = 0; ok && i < 5; ++i)
            ok = number(args[static_cast<std::size_t>(i)], v[i]);
        m.transmissionType = type;
        m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(1, 0);
        m.sourceAddress = static_cast<tZyUInt16>(mAddressBase);
        for (std::size_t i = 5; ok && i < args.size(); ++i)
        {
            unsigned long source = 0;
            if (args[i].compare(0, 5, "from=") == 0 && number(args[i].substr(5), source))
                m.sourceAddress = static_cast<tZyUInt16>(source);
            else
                ok = mostlines::bufferOf(args[i], m.payload);
        }
        if (!ok || v[0] > 0xFFFF || v[1] > 0xFF || v[2] > 0xFF || v[3] > 0xFFF || v[4] > 0xF)
        {
            say(tabbed({"error", "usage: send TARGET FBLOCK INSTANCE FUNCTION OPERATION [HEX] [from=SOURCE]"}));
            return false;
        }
        m.targetAddress = static_cast<tZyUInt16>(v[0]);
        m.fblockID = static_cast<tZyUInt8>(v[1]);
        m.instanceID = static_cast<tZyUInt8>(v[2]);
        m.functionID = static_cast<tZyUInt16>(v[3]);
        m.opType = static_cast<tZyUInt8>(v[4]);
        return true;
    }

    // every MS send ... | every off: the send again every MS milliseconds
    // (decimal), one at a time. A send not answered within its period is
    // "noanswer", and the next goes a period later: an answer carries no
    // mark of its send, so a late one must not be taken for the next's.
    void every(std::vector<std::string> const& args)
    {
        if (args.size() == 1 && args[0] == "off")
        {
            // A send still in flight keeps its answer line.
            mRepeat.stop();
            mRepeating = false;
            return;
        }
        unsigned long ms = 0;
        DSYSMOSTTypes::MessageType m;
        if (args.size() < 2 || !number(args[0], ms, 10) || ms == 0 || ms > 3600000 || args[1] != "send")
        {
            say(tabbed(
                {"error", "usage: every MS send TARGET FBLOCK INSTANCE FUNCTION OPERATION [HEX] [from=SOURCE]"}));
            return;
        }
        if (!message(std::vector<std::string>(args.begin() + 2, args.end()), DSYSMOSTTypes::TRANSMISSION_CONTROL, m))
            return;
        mRepeated = m;
        mRepeating = true;
        mWaiting = false;
        sendRepeated();
        mRepeat.start(static_cast<unsigned>(ms));
    }

    void sendRepeated()
    {
        if (!mRepeating)
            return;
        if (mWaiting)
        {
            say(tabbed({"noanswer", std::to_string(mSequence)}));
            mWaiting = false;
            return;
        }
        ++mSequence;
        mWaiting = true;
        mSentAt = std::chrono::steady_clock::now();
        mpProxy->requestProcessMessage(mClientID, mRepeated);
    }

    // The answer of the repeated send: its FBlock, instance and function,
    // and no request (operation type 9 or above; a transmission status
    // keeps the request's).
    bool answersRepeated(DSYSMOSTTypes::MessageType const& m)
    {
        if (!mWaiting || m.fblockID != mRepeated.fblockID || m.instanceID != mRepeated.instanceID ||
            m.functionID != mRepeated.functionID || m.opType < 9)
            return false;
        mWaiting = false;
        auto const us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - mSentAt).count();
        say(mostlines::messageLine({"answer", std::to_string(mSequence), std::to_string(us)}, m));
        return true;
    }

    void sendVector(std::vector<std::string> const& args)
    {
        unsigned long count = 0;
        if (args.size() != 1 || !number(args[0], count) || count == 0 || count > 64)
        {
            say(tabbed({"error", "usage: sendvec N (1 to 40 hex)"}));
            return;
        }
        DSYSMOSTTypes::MessageVector messages;
        for (unsigned long i = 0; i < count; ++i)
            messages.push_back(mLast);
        mpProxy->requestProcessMessageVector(mClientID, messages);
    }

    COnOff mOnOff;
    mostprobe::CProbeNetworkManagement mNetworkManagement{&say};
    CRepeat mRepeat;
    DSYSMOSTTypes::MessageType mRepeated;
    bool mRepeating = false;
    bool mWaiting = false;
    unsigned mSequence = 0;
    std::chrono::steady_clock::time_point mSentAt;
    static constexpr tZyUInt32 INVALID_CLIENT = 0xFFFFFFFFu;
    tZyUInt32 mClientID = 0;
    bool mRegistered = false;
    std::vector<std::string> mRegistration;
    DSYSMOSTTypes::FBlockKeyVector mDevices;
    tZyUInt32 mAddressBase = 0;
    bool mAutoStatus = false;
    DSYSMOSTTypes::MessageType mLast;
};
} // namespace

namespace mostprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace mostprobe
