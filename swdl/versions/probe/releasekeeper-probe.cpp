// The version manager's client: attaches to GReleaseKeeper.DSYSReleaseKeeper
// and runs the commands of its script (see releasekeeper-probe.process.toml):
// "list", "get NAME" and "watch". A request that fails prints "failed N"
// (the result code).
#include <interfaces/DSYSReleaseKeeperClientBase.hpp>

#include <testkit/ScriptRoot.hpp>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace
{
namespace RK = DSYSReleaseKeeper;

std::mutex sOut;

void say(std::string const& line)
{
    std::lock_guard<std::mutex> g(sOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class CProbe : public CDSYSReleaseKeeperClientBase
{
public:
    CProbe() : CDSYSReleaseKeeperClientBase("GReleaseKeeper") {}
    void componentConnected(CZyProxyBase&) override { say("connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }
    void onVersionsReadyUpdate(tZyUInt8 const& value, ZyServices::DataStateType const&) override
    {
        say("VersionsReady " + std::to_string(static_cast<int>(value)));
    }
    void responseVersion(CZyString const& version) override { say("get " + takeName() + " -> " + version.getBuffer()); }
    void responseVersionList(RK::tVersionPairList const& list) override
    {
        for (RK::SVersionPair const& p : list)
            say(std::string(p.mName.getBuffer()) + " -> " + p.mVersion.getBuffer());
        say("list end " + std::to_string(list.size()));
    }
    void requestVersionFailed(ZyServices::ResultType result) override
    {
        takeName();
        say("failed " + std::to_string(result));
    }
    void requestVersionListFailed(ZyServices::ResultType result) override { say("failed " + std::to_string(result)); }

    void command(std::string const& line)
    {
        if (line == "list")
        {
            if (getProxy()->requestVersionList(*this) <= 0)
                say("failed not possible");
        }
        else if (line.compare(0, 4, "get ") == 0)
        {
            if (getProxy()->requestVersion(*this, CZyString(line.substr(4).c_str())) > 0)
                mNames.push_back(line.substr(4));
            else
                say("failed not possible");
        }
        else if (line == "watch")
        {
            notifyOn(RK::UPD_ID_VersionsReady, true);
        }
        else
        {
            say("unknown command " + line);
        }
    }

private:
    // Answers come in the order of the requests.
    std::string takeName()
    {
        std::string const name = mNames.empty() ? "" : mNames.front();
        if (!mNames.empty())
            mNames.pop_front();
        return name;
    }
    std::deque<std::string> mNames;
};
} // namespace

namespace rkprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace rkprobe
