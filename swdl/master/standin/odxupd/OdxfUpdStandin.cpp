// odxupd-standin: the ODX update service's stand-in. Serves DSYSSwdlOdxfUpd
// under "SwdlOdxfUpdate", prints every request it gets and every first
// listener of an attribute, and answers or sets attributes as stdin says
// (see the usage in odxupd-standin.process.toml). No update files are read.
#include <interfaces/DSYSSwdlOdxfUpdStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <swdl_standin/StandinCommands.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace
{
using swdlstandin::say;
using swdlstandin::textOf;

std::string hexOf(tZyUInt32 v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
    return text;
}

// Reads "N1 T1 N2 T2".
DSYSSwdlControl::ErrorData errorData(std::istringstream& in)
{
    unsigned n1 = 0, n2 = 0;
    std::string t1, t2;
    in >> n1 >> t1 >> n2 >> t2;
    return DSYSSwdlControl::ErrorData(static_cast<tZyUInt16>(n1), CZyString(t1.c_str()), static_cast<tZyUInt16>(n2),
                                      CZyString(t2.c_str()));
}

// A record with something in every field.
DSYSSwdlControl::UpdateData filled(std::string const& name)
{
    DSYSSwdlControl::UpdateData d;
    d.name = CZyString(name.c_str());
    d.number = 7;
    d.byte1 = 1;
    d.byte2 = 2;
    d.versions.push_back(DSYSSwdlControl::VersionEntry("v1", "v2", "v3", true));
    d.modules.push_back(DSYSSwdlControl::ModuleEntry("m1", "m2", "m3", "m4", true));
    d.updates.push_back(DSYSSwdlControl::UpdateEntry("u1", "u2", "u3", "u4", "u5", true, true));
    d.text = CZyString("filled");
    return d;
}

class CStandin : public CZyComponent,
                 public ZyApplication::CZyRootServiceStub,
                 public CDSYSSwdlOdxfUpdStub,
                 public swdlstandin::CStdinCommands
{
public:
    void bootApplication(CZyBootParameter const&) override { say("ready"); }

    void requestUpdate(tZyUInt32 value) override { say("request update " + std::to_string(value)); }
    void requestUpdateInfo(tZyUInt32 value) override { say("request info " + std::to_string(value)); }
    void requestCheckDependencies(tZyUInt32 value) override { say("request deps " + std::to_string(value)); }
    void requestRemoveUpdateMountpoint(CZyString const& mountPoint) override
    {
        say("request remove " + textOf(mountPoint));
    }
    void requestAddUpdateMountpoint(CZyString const& mountPoint) override { say("request add " + textOf(mountPoint)); }
    void firstNotifcationSet(DSYSSwdlOdxfUpd::UpdateIdEnum const& id) override { say("notify " + hexOf(id)); }

    void command(std::string const& line) override
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "result")
        {
            responseUpdateResult(errorData(in));
        }
        else if (verb == "info" || verb == "deps")
        {
            std::string name;
            in >> name;
            if (verb == "info")
                responseUpdateInfo(filled(name));
            else
                responseCheckDependencies(filled(name));
        }
        else if (verb == "fail")
        {
            std::string which;
            in >> which;
            CDSYSSwdlOdxfUpdStub::error(which == "update" ? DSYSSwdlOdxfUpd::UPD_ID_requestUpdate
                                        : which == "info" ? DSYSSwdlOdxfUpd::UPD_ID_requestUpdateInfo
                                                          : DSYSSwdlOdxfUpd::UPD_ID_requestCheckDependencies);
        }
        else if (verb == "active")
        {
            unsigned v = 0;
            in >> v;
            setIsActive(static_cast<tZyUInt8>(v));
        }
        else if (verb == "progress")
        {
            unsigned a = 0, b = 0;
            in >> a >> b;
            setMProgressInfo(DSYSSwdlOdxfUpd::ProgressInfo(static_cast<tZyUInt8>(a), static_cast<tZyUInt8>(b)));
        }
        else if (verb == "mounts")
        {
            TZyVector<tZyUInt32> values;
            unsigned long v = 0;
            while (in >> v)
                values.push_back(static_cast<tZyUInt32>(v));
            // Sent even when equal: a test asks for it.
            mMAvailableUpdateMountpoints = values;
            CDSYSSwdlOdxfUpdStub::sendNotification(DSYSSwdlOdxfUpd::UPD_ID_mAvailableUpdateMountpoints);
        }
        else if (verb == "module")
        {
            setMModuleProgress(errorData(in));
        }
        else
        {
            say("unknown command " + line);
            return;
        }
        say("done " + verb);
    }
};
} // namespace

namespace odxupdstandin
{
CZyComponent* createStandin()
{
    return new CStandin;
}
} // namespace odxupdstandin
