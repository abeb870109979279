// rpmkeeper-probe: a client of RpmKeeper on the generated proxy. It reads a
// request script from standard input, one request a line, and prints one
// line per answer ("connected" once the proxy is):
//
//   install PATH[;PATH...] [FLAG...] [dir=DIR]   FLAG: norepackage verbose
//                                   noscripts force nodeps oldpackage test
//   erase NAME[;NAME...] [FLAG...]  FLAG: verbose noscripts nodeps test
//   query LABEL [FORMAT]            queryfile PATH [FORMAT]
//   list                            deps LABEL     filedeps PATH
//
// Each request is sent once the one before is answered; "nowait REQUEST"
// sends at once and does not hold back the next line.
//
// Answers: "install NAMES: result R [detail]...", "erase NAMES: result R
// [detail]...", "query LABEL: result R text=T", "queryfile PATH: result R
// text=T", "list: N packages: P...", "requires|conflicts|provides WHAT: DEP,
// ..." (three lines; "filedeps WHAT: result R" after those of a file), and
// "VERB WHAT: failed CODE" for a refused request (516 error, 517 busy). A
// detail is [conflict=C label=L op=O version=V package=P text=T], newlines
// of the text written as "\n".
#include <interfaces/DSYSSwdlPackageManagerClientBase.hpp>

#include <model/ZyComponent.hpp>
#include <testkit/ScriptRoot.hpp>

#include <cstdio>
#include <map>
#include <mutex>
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

std::string escaped(std::string const& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string leaf(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string details(TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& list)
{
    std::string out;
    for (unsigned int i = 0; i < list.size(); ++i)
    {
        DSYSSwdlPackageManager::ErrorDetail const& e = list[i];
        out += " [conflict=" + std::to_string(e.mConflictType) + " label=" + str(e.mDependency.mDependencyLabel) +
               " op=" + std::to_string(e.mDependency.mOperator) + " version=" + str(e.mDependency.mVersion) +
               " package=" + str(e.mDependency.mPackageLabel) + " text=" + escaped(str(e.mErrorText)) + "]";
    }
    return out;
}

char const* operatorText(int op)
{
    static char const* const kText[] = {"=", "<", ">", ">=", "<="};
    return op >= 0 && op < 5 ? kText[op] : "?";
}

void sayDependencies(std::string const& what, TZyVector<DSYSSwdlPackageManager::Dependency> const& list)
{
    static char const* const kTypes[] = {"conflicts", "requires", "provides"};
    for (int type : {1, 0, 2})
    {
        std::string line = std::string(kTypes[type]) + " " + what + ":";
        bool first = true;
        for (unsigned int i = 0; i < list.size(); ++i)
        {
            DSYSSwdlPackageManager::Dependency const& d = list[i];
            if (d.mDependencyType != type)
                continue;
            line += first ? " " : ", ";
            first = false;
            line += str(d.mDependencyLabel);
            if (d.mVersion.getByteLength() != 0)
                line += std::string(" ") + operatorText(d.mOperator) + " " + str(d.mVersion);
        }
        say(line);
    }
}

void splitList(std::string const& text, TZyVector<CZyString>& list, std::string& names)
{
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ';'))
    {
        list.push_back(CZyString(item.c_str()));
        names += (names.empty() ? "" : ";") + leaf(item);
    }
}

class CProbe : public CDSYSSwdlPackageManagerClientBase
{
public:
    CProbe() : CDSYSSwdlPackageManagerClientBase("RpmKeeper") {}

    // Requests wait for the connection, so that a script may start at once.
    void componentConnected(CZyProxyBase&) override
    {
        say("connected");
        next();
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }

    void processEvent(CDSYSSwdlPackageManagerNotificationEvent const& delivery) override
    {
        CDSYSSwdlPackageManagerClientBase::processEvent(delivery);
        if (mNextPending)
        {
            mNextPending = false;
            next();
        }
    }

    void command(std::string const& line)
    {
        if (!mpProxy->isConnected() || mOutstanding > 0 || !mWaiting.empty())
        {
            mWaiting.push_back(line);
            return;
        }
        send(line);
    }

    // The lines held back while a request was outstanding, in order.
    void next()
    {
        while (mpProxy->isConnected() && mOutstanding == 0 && !mWaiting.empty())
        {
            std::string const line = mWaiting.front();
            mWaiting.erase(mWaiting.begin());
            send(line);
        }
    }

    void send(std::string const& text)
    {
        bool const wait = text.compare(0, 7, "nowait ") != 0;
        std::string const line = wait ? text : text.substr(7);
        std::istringstream in(line);
        std::string verb, what;
        in >> verb >> what;
        std::vector<std::string> rest;
        std::string word;
        while (in >> word)
            rest.push_back(word);
        int sequence = -1;
        std::string tag = verb + " " + what;
        if (verb == "install" || verb == "erase")
        {
            TZyVector<CZyString> list;
            std::string names;
            splitList(what, list, names);
            tag = verb + " " + names;
            std::map<std::string, bool> f;
            CZyString dir;
            for (std::string const& r : rest)
            {
                if (r.compare(0, 4, "dir=") == 0)
                    dir = CZyString(r.substr(4).c_str());
                else
                    f[r] = true;
            }
            if (verb == "install")
                sequence = mpProxy->requestInstallPackage(*this, list, f["norepackage"], f["verbose"], f["noscripts"],
                                                          f["force"], f["nodeps"], f["oldpackage"], f["test"], dir);
            else
                sequence =
                    mpProxy->requestErasePackage(*this, list, f["verbose"], f["noscripts"], f["nodeps"], f["test"]);
        }
        else if (verb == "query" || verb == "queryfile")
        {
            CZyString const format(rest.empty() ? "" : rest[0].c_str());
            sequence = verb == "query" ? mpProxy->requestQueryInstalledPackage(*this, CZyString(what.c_str()), format)
                                       : mpProxy->requestQueryPackageFile(*this, CZyString(what.c_str()), format);
        }
        else if (verb == "list")
        {
            tag = "list";
            sequence = mpProxy->requestListAllInstalledPackages(*this);
        }
        else if (verb == "deps")
            sequence = mpProxy->requestInstalledPackageDependencies(*this, CZyString(what.c_str()));
        else if (verb == "filedeps")
            sequence = mpProxy->requestPackageFileDependencies(*this, CZyString(what.c_str()));
        else
        {
            say("error unknown command '" + line + "'");
            return;
        }
        if (sequence < 0)
        {
            say(tag + ": not sent");
            return;
        }
        mTags[sequence] = std::make_pair(tag, wait);
        if (wait)
            ++mOutstanding;
    }

    void responseInstallPackage(tZyInt32 r, TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& e) override
    {
        say(take() + ": result " + std::to_string(r) + details(e));
    }
    void responseErasePackage(tZyInt32 r, TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& e) override
    {
        say(take() + ": result " + std::to_string(r) + details(e));
    }
    void responseQueryInstalledPackage(CZyString const& q, tZyInt32 r,
                                       TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& e) override
    {
        say(take() + ": result " + std::to_string(r) + " text=" + escaped(str(q)) + details(e));
    }
    void responseQueryPackageFile(CZyString const& q, tZyInt32 r,
                                  TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& e) override
    {
        say(take() + ": result " + std::to_string(r) + " text=" + escaped(str(q)) + details(e));
    }
    void responseListAllInstalledPackages(TZyVector<CZyString> const& list) override
    {
        std::string line = take() + ": " + std::to_string(list.size()) + " packages:";
        for (unsigned int i = 0; i < list.size(); ++i)
            line += " " + str(list[i]);
        say(line);
    }
    void responseInstalledPackageDependencies(TZyVector<DSYSSwdlPackageManager::Dependency> const& list) override
    {
        std::string const tag = take();
        sayDependencies(tag.substr(tag.find(' ') + 1), list);
    }
    void responsePackageFileDependencies(TZyVector<DSYSSwdlPackageManager::Dependency> const& list, tZyInt32 r,
                                         TZyVector<DSYSSwdlPackageManager::ErrorDetail> const&) override
    {
        std::string const tag = take();
        sayDependencies(tag.substr(tag.find(' ') + 1), list);
        say(tag + ": result " + std::to_string(r));
    }

    void failed(ZyServices::ResultType r) { say(take() + ": failed " + std::to_string(static_cast<int>(r))); }
    void requestInstallPackageFailed(ZyServices::ResultType r) override { failed(r); }
    void requestErasePackageFailed(ZyServices::ResultType r) override { failed(r); }
    void requestQueryInstalledPackageFailed(ZyServices::ResultType r) override { failed(r); }
    void requestQueryPackageFileFailed(ZyServices::ResultType r) override { failed(r); }
    void requestListAllInstalledPackagesFailed(ZyServices::ResultType r) override { failed(r); }
    void requestInstalledPackageDependenciesFailed(ZyServices::ResultType r) override { failed(r); }
    void requestPackageFileDependenciesFailed(ZyServices::ResultType r) override { failed(r); }

private:
    // The tag of the answered request; the next held line goes out after
    // the answer is printed.
    std::string take()
    {
        auto const it = mTags.find(getLastSequenceNumber());
        if (it == mTags.end())
            return "unknown";
        std::string const tag = it->second.first;
        if (it->second.second && --mOutstanding == 0)
            mNextPending = true;
        mTags.erase(it);
        return tag;
    }

    std::map<int, std::pair<std::string, bool>> mTags;
    int mOutstanding = 0;
    bool mNextPending = false;
    std::vector<std::string> mWaiting;
};
} // namespace

namespace rpmkeeperprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CProbe>(&say);
}
} // namespace rpmkeeperprobe
