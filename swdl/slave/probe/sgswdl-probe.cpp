// sgswdl-probe: a client of FlashAgent's device controller on the generated
// SGSwdl proxy. It reads one request a line from standard input and prints
// one line per answer and notification ("connected" once the proxy is;
// lines wait for the connection):
//
//   register N | unregister N           status session of register id N
//   create NAME TYPE [ARG...]           requestCreateDataObject
//   createActivate NAME TYPE [ARG...]   requestCreateAndActivateDataObject
//   activate ID | delete ID             ID decimal or 0x hexadecimal
//   write ID [data=TEXT] [bytes=N]      requestWriteDataBlock
//   initialize                          requestInitialize
//
// ARG: data=TEXT (the payload), bytes=N (N bytes i & 0xFF), module=M,
// size=S, any other KEY=VALUE a parameter (split at the first "=").
//
// Answers: "created id=ID name=NAME module=M", "activated id=ID name=NAME",
// "written id=ID name=NAME", "status reg=R id=ID error=E progress=P
// finished=F report=R deleted=D", "failed REQUEST RESULT"; requests without
// an answer print "sent REQUEST". ID is 0x%08X, or -1 for none.
#include <interfaces/SGSwdlClientBase.hpp>

#include <model/ZyComponent.hpp>
#include <testkit/ScriptRoot.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string str(CZyString const& s)
{
    return std::string(s.getBuffer(), s.getByteLength());
}

std::string idText(tZyInt32 id)
{
    if (id == -1)
    {
        return "-1";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(id));
    return text;
}

tZyUInt32 number(std::string const& text)
{
    return static_cast<tZyUInt32>(std::strtoul(text.c_str(), nullptr, 0));
}

// The payload arguments of a line: data=TEXT and bytes=N.
bool payloadArgument(std::string const& arg, CZyBuffer& data)
{
    if (arg.compare(0, 5, "data=") == 0)
    {
        std::string const text = arg.substr(5);
        data = CZyBuffer();
        data.copyTo(text.data(), static_cast<unsigned>(text.size()), 0);
        return true;
    }
    if (arg.compare(0, 6, "bytes=") == 0)
    {
        std::vector<unsigned char> bytes(number(arg.substr(6)));
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            bytes[i] = static_cast<unsigned char>(i & 0xFF);
        }
        data = CZyBuffer();
        data.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
        return true;
    }
    return false;
}

class CProbe : public CSGSwdlClientBase
{
public:
    CProbe() : CSGSwdlClientBase("ZySWDLDeviceController") {}

    void componentConnected(CZyProxyBase&) override
    {
        say("connected");
        std::vector<std::string> waiting;
        waiting.swap(mWaiting);
        for (std::string const& line : waiting)
        {
            send(line);
        }
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }

    void command(std::string const& line)
    {
        if (!mpProxy->isConnected())
        {
            mWaiting.push_back(line);
            return;
        }
        send(line);
    }

    void send(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<std::string> args;
        std::string word;
        while (in >> word)
        {
            args.push_back(word);
        }
        int sequence = 0;
        if ((verb == "create" || verb == "createActivate") && args.size() >= 2)
        {
            SGSwdl::DataObject object;
            object.name = args[0].c_str();
            object.type = number(args[1]);
            for (std::size_t i = 2; i < args.size(); ++i)
            {
                std::string const& a = args[i];
                std::size_t const eq = a.find('=');
                if (payloadArgument(a, object.data))
                    continue;
                if (a.compare(0, 7, "module=") == 0)
                    object.moduleId = static_cast<tZyUInt16>(number(a.substr(7)));
                else if (a.compare(0, 5, "size=") == 0)
                    object.size = number(a.substr(5));
                else if (eq != std::string::npos)
                {
                    SGSwdl::KeyValue kv;
                    kv.key = a.substr(0, eq).c_str();
                    kv.value = a.substr(eq + 1).c_str();
                    object.parameters.push_back(kv);
                }
            }
            sequence = verb == "create" ? mpProxy->requestCreateDataObject(*this, object)
                                        : mpProxy->requestCreateAndActivateDataObject(*this, object);
        }
        else if (verb == "activate" && args.size() == 1)
        {
            sequence = mpProxy->requestActivateDataObject(*this, number(args[0]));
        }
        else if (verb == "write" && !args.empty())
        {
            SGSwdl::DataBlock block;
            block.objectId = static_cast<tZyInt32>(number(args[0]));
            for (std::size_t i = 1; i < args.size(); ++i)
            {
                payloadArgument(args[i], block.block);
            }
            sequence = mpProxy->requestWriteDataBlock(*this, block);
        }
        else if (verb == "delete" && args.size() == 1)
        {
            mpProxy->requestDeleteDataObject(number(args[0]));
            say("sent delete " + args[0]);
        }
        else if (verb == "initialize")
        {
            mpProxy->requestInitialize();
            say("sent initialize");
        }
        else if (verb == "register" && args.size() == 1)
        {
            int const id = static_cast<int>(number(args[0]));
            mpProxy->registerCurrentObjectStatus(id, SGSwdl::DataObjectInfo());
            notifyOn(SGSwdl::UPD_ID_informationCurrentObjectStatus, true, id);
            say("sent register " + args[0]);
        }
        else if (verb == "unregister" && args.size() == 1)
        {
            mpProxy->unregisterCurrentObjectStatus(static_cast<int>(number(args[0])));
            say("sent unregister " + args[0]);
        }
        else
        {
            say("error unknown command '" + line + "'");
            return;
        }
        if (sequence < 0)
        {
            say(verb + ": not sent");
        }
    }

    void responseDataObjectCreated(SGSwdl::DataObjectInfo const& info) override
    {
        say("created id=" + idText(info.objectId) + " name=" + str(info.name) +
            " module=" + std::to_string(info.moduleId));
    }
    void responseDataObjectActivated(SGSwdl::DataObjectInfo const& info) override
    {
        say("activated id=" + idText(info.objectId) + " name=" + str(info.name));
    }
    void responseDataBlockWritten(SGSwdl::DataObjectInfo const& info) override
    {
        say("written id=" + idText(info.objectId) + " name=" + str(info.name));
    }
    void informationCurrentObjectStatus(SGSwdl::DataObjectInfo const& info) override
    {
        char error[16];
        std::snprintf(error, sizeof error, "0x%X", static_cast<unsigned>(info.errorCode));
        say("status reg=" + std::to_string(getLastSequenceNumber()) + " id=" + idText(info.objectId) +
            " error=" + error + " progress=" + std::to_string(info.progress) + " finished=" +
            std::to_string(info.finished ? 1 : 0) + " report=" + std::to_string(info.progressReport ? 1 : 0) +
            " deleted=" + std::to_string(info.deleted ? 1 : 0));
    }

    void failed(char const* request, ZyServices::ResultType r)
    {
        say(std::string("failed ") + request + " " + std::to_string(static_cast<int>(r)));
    }
    void requestInitializeFailed(ZyServices::ResultType r) override { failed("initialize", r); }
    void requestCreateDataObjectFailed(ZyServices::ResultType r) override { failed("create", r); }
    void requestDeleteDataObjectFailed(ZyServices::ResultType r) override { failed("delete", r); }
    void requestActivateDataObjectFailed(ZyServices::ResultType r) override { failed("activate", r); }
    void requestWriteDataBlockFailed(ZyServices::ResultType r) override { failed("write", r); }
    void requestCreateAndActivateDataObjectFailed(ZyServices::ResultType r) override { failed("createActivate", r); }
    void registerCurrentObjectStatusFailed(ZyServices::ResultType r) override { failed("register", r); }
    void unregisterCurrentObjectStatusFailed(ZyServices::ResultType r) override { failed("unregister", r); }

private:
    std::vector<std::string> mWaiting;
};
} // namespace

namespace sgswdlprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace sgswdlprobe
