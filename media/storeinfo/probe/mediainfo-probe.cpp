// The NAND information service's test client: attaches to
// NAND.DSYSMediaInfo and runs the commands of its script (see
// mediainfo-probe.process.toml), printing every answer as a line.
#include <interfaces/DSYSMediaInfoClientBase.hpp>

#include <runtime/ZyTimer.hpp>
#include <testkit/ScriptRoot.hpp>

#include <cstdlib>
#include <sstream>
#include <string>

namespace
{
void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

class CProbe : public CDSYSMediaInfoClientBase, public IZyTimerConsumer
{
public:
    CProbe() : CDSYSMediaInfoClientBase("NAND"), mPoll(*this, "MediaInfoProbePoll") {}
    ~CProbe() override { mPoll.stop(); }

    void componentConnected(CZyProxyBase&) override { say("connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }

    void responseGetNANDInfos(DSYSMediaInfo::NandInfo const& info, DSYSMediaInfo::Result result) override
    {
        say("nand result=" + std::to_string(result) + " size=" + std::to_string(info.size) +
            " serial=" + text(info.serialNumber));
    }
    void responseGetNANDPartitionInfos(DSYSMediaInfo::NandPartitionInfoList const& infos, tZyInt32 errorCode,
                                       DSYSMediaInfo::Result result) override
    {
        say("partitions result=" + std::to_string(result) + " error=" + std::to_string(errorCode) +
            " count=" + std::to_string(infos.size()));
        for (DSYSMediaInfo::NandPartitionInfo const& p : infos)
        {
            say("partition " + text(p.device) + " on=" + text(p.mountPoint) +
                " valid=" + std::to_string(p.fsInfoValid ? 1 : 0) + " type=" + text(p.fsType) +
                " size=" + std::to_string(p.fsSize) + " free=" + std::to_string(p.fsFree));
        }
    }
    void responseTestHarddiskConnection(DSYSMediaInfo::Result rw, DSYSMediaInfo::Result toc) override
    {
        say("harddisk rw=" + std::to_string(rw) + " toc=" + std::to_string(toc));
    }
    void requestGetNANDPartitionInfosFailed(ZyServices::ResultType result) override { failed("partitions", result); }
    void requestGetNANDInfosFailed(ZyServices::ResultType result) override { failed("nand", result); }
    void requestTestHarddiskConnectionFailed(ZyServices::ResultType result) override
    {
        failed("harddisk", result);
        // An error holds no response: the proxy reports the access.
        say("harddisk result=" + std::to_string(getProxy()->getResult()));
    }
    void responseInvalid(DSYSMediaInfo::UpdateIdEnum id) override { say("invalid " + std::to_string(id)); }

    void processEvent(CZyTimerEvent const&) override { pollOnce(); }

    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb;
        std::string arg;
        in >> verb;
        bool const hasArg = static_cast<bool>(in >> arg);
        if (getProxy() == nullptr)
        {
            say("failed not possible");
        }
        else if (verb == "nand" && !hasArg)
        {
            nand();
        }
        else if (verb == "partitions")
        {
            partitions(arg);
        }
        else if (verb == "harddisk" && !hasArg)
        {
            say("sent " + std::to_string(getProxy()->requestTestHarddiskConnection(*this)));
        }
        else if (verb == "poll" && hasArg && std::atoi(arg.c_str()) > 0)
        {
            pollOnce();
            mPoll.start(static_cast<unsigned>(std::atoi(arg.c_str())), CZyTimer::CONTINUOUSLY);
        }
        else
        {
            say("unknown command " + line);
        }
    }

private:
    void failed(char const* what, ZyServices::ResultType result)
    {
        say(std::string("failed ") + what + " " + std::to_string(result));
    }
    void pollOnce()
    {
        nand();
        partitions("");
    }
    void nand() { say("sent " + std::to_string(getProxy()->requestGetNANDInfos(*this))); }
    void partitions(std::string const& name)
    {
        say("sent " + std::to_string(getProxy()->requestGetNANDPartitionInfos(*this, CZyString(name.c_str()))));
    }

    CZyTimer mPoll;
};
} // namespace

namespace mediainfoprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace mediainfoprobe
