// most-server-host (test only): the MOST server, its name registry and its
// message dispatcher in the component "MOSTSubSystem", as the MOST program
// will run them, with a network side that is a pipe: every call to the
// network is one line on stdout, and received messages, NAL events, the
// communication state and devices of the network come as lines on stdin.
// With --nal the network side is the NetServices wrapper over a real NAL;
// --netmgmt adds the network management over it, --slave the network
// master shadow of slave mode.
#include "HostConfig.hpp"
#include "HostNalSide.hpp"
#include "HostNetworkManagement.hpp"
#include "HostScanner.hpp"
#include "HostShadow.hpp"

#include <most_server/test/ServerAssembly.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/IGMostNetworkSide.hpp>

#include <most/GNalTypes.hpp>

#include <most_tools/LineFields.hpp>

#include <interfaces/ZyDaemonInterfaceProxy.hpp>
#include "HostMaster.hpp"
#include <most_console/MOSTServerConsole.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <testkit/ScriptRoot.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

// A 16-bit hexadecimal option; a malformed one is refused, and the program
// then shuts down in order with 2 (the component is still built).
unsigned long optionHex(char const* name, unsigned long fallback)
{
    char const* const value = ZyCommandLineOptions::getOptionArg(name);
    unsigned long parsed = 0;
    if (value == nullptr)
        return fallback;
    if (!number(value, parsed) || parsed > 0xFFFF)
    {
        std::fprintf(stderr, "most-server-host: --%s=%s is no 16-bit hexadecimal number\n", name, value);
        ZyApplication::shutdown(2);
        return fallback;
    }
    return parsed;
}

mostserver::SAssemblySettings hostSettings()
{
    mostserver::SAssemblySettings settings;
    settings.server.ownSubnet = static_cast<tZyUInt16>(optionHex("subnet", 0x2000) & 0xF000u);
    settings.server.sipcSubnetTarget = static_cast<tZyUInt16>(optionHex("sipc", 0xFFFF));
    settings.clientMode = ZyCommandLineOptions::isOptionSet("client");
    return settings;
}

// The network side: one line per call.
class CPipeNetwork : public IGMostNetworkSide, public IGMOSTMsgSink
{
public:
    void sendToNetwork(DSYSMOSTTypes::MessageType const& m) override { say(mostlines::messageLine({"send"}, m)); }
    void changeFBlockRequest(tZyUInt16 device, tZyUInt16 key, tZyUInt8 instance) override
    {
        say(tabbed({"change", hex(device), hex(key), hex(instance, 2)}));
    }
    void registerSubnet(tZyUInt16 subnet, tZyUInt32 clientID, tZyUInt32 handle) override
    {
        say(tabbed({"subnet", hex(subnet), std::to_string(clientID), std::to_string(handle)}));
    }
    void setNetState(tZyUInt8 state) override { say(tabbed({"state", std::to_string(state)})); }
    IGMOSTMsgSink* getMessageSink() override { return this; }
    tZyInt32 deliver(DSYSMOSTTypes::MessageType const& m, tZyUInt16 subnet) override
    {
        say(mostlines::messageLine({"route", hex(subnet)}, m));
        return 1;
    }
};

// The server is made with the component: its stub registers while the
// component is created.
class CHost : public CZyComponent,
              public ZyApplication::CZyRootServiceStub,
              public IZyTypedEventConsumer<fwtest::CScriptLineEvent>
{
public:
    CHost()
        : mSettings(hostSettings()), mNal(nalSide()), mAssembly(mConfig, mSettings, networkSide()),
          mNetMgmt(netManagement())
    {
    }
    ~CHost() override
    {
        // The trace console's clients go before the server they use.
        mostconsole::detach();
        if (mShadow)
        {
            mNal->setShadow(nullptr);
            mShadow.reset();
        }
        fwtest::CScriptLineEvent::removeListener(*this);
        if (mInput.joinable())
            mInput.detach();
    }

    void bootApplication(CZyBootParameter const&) override
    {
        fwtest::CScriptLineEvent::addListener(*this);
        if (!mConfig.isValid())
        {
            ZyApplication::shutdown(2);
            return;
        }
        if (mNal && !mNal->isReady())
        {
            std::fprintf(stderr, "most-server-host: --nal: the NAL's channel cannot be made\n");
            ZyApplication::shutdown(2);
            return;
        }
        if (ZyCommandLineOptions::isOptionSet("netmgmt") && !mNetMgmt)
        {
            std::fprintf(stderr, "most-server-host: --netmgmt needs --nal\n");
            ZyApplication::shutdown(2);
            return;
        }
        if (mNetMgmt)
            mNetMgmt->start();
        if (mNal)
            mNal->start(mAssembly);
        if (ZyCommandLineOptions::isOptionSet("slave"))
        {
            if (!mNal)
            {
                std::fprintf(stderr, "most-server-host: --slave needs --nal\n");
                ZyApplication::shutdown(2);
                return;
            }
            mShadow.reset(new mostserverhost::CHostShadow(mConfig, mNal->wrapper(), mAssembly));
            mNal->setShadow(&mShadow->shadow());
        }
        // The bridge component is made by role, as the MOST configuration
        // has the framework load it.
        if (ZyCommandLineOptions::isOptionSet("bridge"))
            CZyDaemonInterfaceProxy::load("DSYSMOSTServerDSIIPCBridgeStubSGW");
        // --master: the NetworkMaster controller with its device.
        if (ZyCommandLineOptions::isOptionSet("master"))
            mMaster.reset(new mostserverhost::CHostMaster(mConfig, mAssembly.server(), mAssembly.names(),
                                                          mNal && mNal->isReady() ? mNal.get() : nullptr,
                                                          mNetMgmt.get()));
        // With the network management on a NAL: the network master's scan.
        if (mMaster && mNal && mNetMgmt)
            mScanner.reset(
                new mostserverhost::CHostScanner(mConfig, *mNal, *mNetMgmt, mAssembly, mMaster->controller()));
        // The trace console's clients live in this thread.
        mostconsole::attach();
        say("ready");
        mInput = fwtest::readScriptInput(CZyThread::currentContextID());
    }

    void processEvent(fwtest::CScriptLineEvent const& event) override
    {
        if (event.line.empty())
        {
            ZyApplication::shutdown(0);
            return;
        }
        std::istringstream in(event.line);
        std::string verb;
        in >> verb;
        std::vector<std::string> args;
        std::string word;
        while (in >> word)
            args.push_back(word);
        if (verb == "rx")
            received(args);
        else if (verb == "event")
            nalEvent(args);
        else if (verb == "commstate" && args.size() == 1)
        {
            mAssembly.server().onMOSTCommunicationState(args[0] == "1" ? DSYSMOSTTypes::MOST_COMMUNICATION_OK
                                                                       : DSYSMOSTTypes::MOST_COMMUNICATION_NOTOK);
            if (mMaster)
                mMaster->onCommunicationState(args[0] == "1" ? 1 : 0);
        }
        else if ((verb == "devices" || verb == "undevices") && args.size() >= 2)
            networkDevices(verb == "devices", args);
        else if (verb == "dump")
            mAssembly.server().dumpMOSTClients();
        else if (mNal && mNal->command(verb, args))
            return;
        else
            say(tabbed({"error", "unknown command", event.line}));
    }

private:
    // --nal: the wrapper over a NAL on the node's INIC.
    std::unique_ptr<mostserverhost::CHostNalSide> nalSide()
    {
        if (!ZyCommandLineOptions::isOptionSet("nal"))
            return nullptr;
        char const* const ipc = ZyCommandLineOptions::getOptionArg("ipc");
        return std::unique_ptr<mostserverhost::CHostNalSide>(new mostserverhost::CHostNalSide(
            mConfig, mSettings.server.ownSubnet, mSettings.server.sipcSubnetTarget, ipc != nullptr ? ipc : ""));
    }

    // --netmgmt (with --nal): the network management over the wrapper.
    std::unique_ptr<mostserverhost::CHostNetworkManagement> netManagement()
    {
        if (!ZyCommandLineOptions::isOptionSet("netmgmt") || !mNal || !mNal->isReady())
            return nullptr;
        return std::unique_ptr<mostserverhost::CHostNetworkManagement>(
            new mostserverhost::CHostNetworkManagement(mConfig, *mNal));
    }

    IGMostNetworkSide& networkSide()
    {
        if (mNal && mNal->isReady())
            return mNal->network();
        return mNetwork;
    }

    void received(std::vector<std::string> const& args)
    {
        unsigned long v[6] = {};
        bool ok = args.size() == 6 || args.size() == 7;
        for (int i = 0; ok && i < 6; ++i)
            ok = number(args[static_cast<std::size_t>(i)], v[i]);
        CZyBuffer payload;
        if (ok && args.size() == 7)
            ok = mostlines::bufferOf(args[6], payload);
        if (!ok || v[0] > 0xFFFF || v[1] > 0xFFFF || v[2] > 0xFF || v[3] > 0xFF || v[4] > 0xFFF || v[5] > 0xF)
        {
            say(tabbed({"error", "usage: rx SRC TGT FBLOCK INSTANCE FUNCTION OPERATION [HEX]"}));
            return;
        }
        DSYSMOSTTypes::MessageType const m(
            DSYSMOSTTypes::TRANSMISSION_CONTROL, DSYSMOSTTypes::TransmissionVariant(2, 0), static_cast<tZyUInt16>(v[1]),
            static_cast<tZyUInt16>(v[0]), static_cast<tZyUInt8>(v[2]), static_cast<tZyUInt8>(v[3]),
            static_cast<tZyUInt16>(v[4]), static_cast<tZyUInt8>(v[5]), 0, payload);
        CGNalMessageEvent batch;
        batch.getMessages().push_back(new CGMOSTRXMessage(m));
        mAssembly.server().processEvent(batch);
    }

    void nalEvent(std::vector<std::string> const& args)
    {
        unsigned long type = 0;
        CZyBuffer bytes;
        if (args.empty() || args.size() > 2 || !number(args[0], type, 10) ||
            (args.size() == 2 && !mostlines::bufferOf(args[1], bytes)))
        {
            say(tabbed({"error", "usage: event TYPE [HEX]"}));
            return;
        }
        CGNalEvent event;
        CZyByteStream data;
        for (unsigned i = 0; i < bytes.getSize(); ++i)
            data << bytes.getData()[i];
        event.getEventData().setType(static_cast<tZyUInt32>(type));
        event.getEventData().setData(data);
        mAssembly.server().processEvent(event);
        if (mMaster)
            mMaster->onNalEvent(static_cast<tZyUInt32>(type));
    }

    void networkDevices(bool add, std::vector<std::string> const& args)
    {
        unsigned long device = 0;
        CGFBlockEntryTable table;
        table.setDuplicatesAllowed(true);
        bool ok = number(args[0], device) && device <= 0xFFFF;
        for (std::size_t i = 1; ok && i < args.size(); ++i)
        {
            unsigned long key = 0;
            ok = number(args[i], key) && key <= 0xFFFF;
            table.insert(
                SFBlockEntry(SFBlockEntry::NO_CLIENT, static_cast<tZyUInt16>(key), static_cast<tZyUInt16>(device), 1));
        }
        if (!ok)
        {
            say(tabbed({"error", "usage: devices|undevices DEV KEY..."}));
            return;
        }
        if (add)
            mAssembly.names().requestRegisterMostDevice(table, false, false);
        else
            mAssembly.names().requestUnregisterMostDevice(table, false);
    }

    mostserverhost::CHostConfig mConfig;
    mostserver::SAssemblySettings const mSettings;
    CPipeNetwork mNetwork;
    std::unique_ptr<mostserverhost::CHostNalSide> mNal;
    mostserver::CServerAssembly mAssembly;
    std::unique_ptr<mostserverhost::CHostNetworkManagement> mNetMgmt;
    std::unique_ptr<mostserverhost::CHostShadow> mShadow;
    std::unique_ptr<mostserverhost::CHostMaster> mMaster;
    std::unique_ptr<mostserverhost::CHostScanner> mScanner;
    std::thread mInput;
};

} // namespace

namespace mostserverhost
{
CZyComponent* createHost()
{
    return new CHost;
}
} // namespace mostserverhost
