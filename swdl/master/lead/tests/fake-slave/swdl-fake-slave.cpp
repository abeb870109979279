// swdl-fake-slave: an SGSwdl server ("ZySWDLDeviceController.SGSwdl", or
// the role --map gives) that answers as its script on standard input says.
// It prints "ready" and "slave created" (in either order), then one line per request it gets ("request create
// NAME module=M", "request initialize", "request register N", "request
// delete ID", "request activate ID") and "done VERB" after each command.
//
//   create created|done|busy|error|none|hold   how the next creations
//                 are answered: a new id, a new id and at once a "finished"
//                 report, RESULT_REQUEST_BUSY, a request error, objectId -1,
//                 or not yet (held)
//   release       answers the held creations with new ids
//   finish        reports every created object finished (its deletion
//                 request is then answered with a "deleted" report)
//   status ID ERROR   a status report of ID with that error code, finished
#include <interfaces/SGSwdlStub.hpp>

#include <model/ZyComponent.hpp>
#include <runtime/ZyTimer.hpp>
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

std::string idText(tZyInt32 id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(id));
    return text;
}

class CFakeSlave : public CZyComponent, public CSGSwdlStub, public IZyTimerConsumer
{
public:
    CFakeSlave();
    ~CFakeSlave() override;

    using CSGSwdlStub::processEvent;
    void processEvent(CZyTimerEvent const&) override { command("finish"); }

    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb, arg;
        in >> verb >> arg;
        if (verb == "create")
        {
            mMode = arg;
        }
        else if (verb == "release")
        {
            std::vector<SGSwdl::DataObject> held;
            held.swap(mHeld);
            for (SGSwdl::DataObject const& o : held)
            {
                created(o);
            }
        }
        else if (verb == "finish")
        {
            std::vector<tZyInt32> ids;
            ids.swap(mCreated);
            for (tZyInt32 id : ids)
            {
                report(id, 0, true, false);
            }
        }
        else if (verb == "status")
        {
            std::string error;
            in >> error;
            report(static_cast<tZyInt32>(std::strtoul(arg.c_str(), nullptr, 0)),
                   static_cast<tZyUInt16>(std::strtoul(error.c_str(), nullptr, 0)), true, false);
        }
        else
        {
            say("error unknown command '" + line + "'");
            return;
        }
        say("done " + verb);
    }

    void requestInitialize() override { say("request initialize"); }
    void requestCreateDataObject(SGSwdl::DataObject const& o) override
    {
        create(o, SGSwdl::UPD_ID_requestCreateDataObject);
    }
    void requestCreateAndActivateDataObject(SGSwdl::DataObject const& o) override
    {
        create(o, SGSwdl::UPD_ID_requestCreateAndActivateDataObject);
    }
    void requestDeleteDataObject(tZyUInt32 objectId) override
    {
        say("request delete " + idText(static_cast<tZyInt32>(objectId)));
        report(static_cast<tZyInt32>(objectId), 0, false, true);
    }
    void requestActivateDataObject(tZyUInt32 objectId) override
    {
        say("request activate " + idText(static_cast<tZyInt32>(objectId)));
    }
    void requestWriteDataBlock(SGSwdl::DataBlock const&) override { say("request write"); }
    void registerCurrentObjectStatus(SGSwdl::DataObjectInfo const&) override
    {
        mSessions.push_back(getCurrentSession());
        say("request register " + std::to_string(getCurrentSession()));
    }
    void unregisterCurrentObjectStatus(int sessionId) override
    {
        say("request unregister " + std::to_string(sessionId));
    }

private:
    void create(SGSwdl::DataObject const& o, SGSwdl::UpdateIdEnum request)
    {
        say("request create " + std::string(o.name.getBuffer()) + " module=" + std::to_string(o.moduleId));
        if (mMode == "busy")
        {
            // The busy answer names the request; the request is done with,
            // so the next one is not busy.
            Listener const pending = *getCurrentRequest();
            Listener busy = pending;
            busy.mUpdateId = static_cast<int>(request);
            sendBusyResponse(busy);
            for (int i = static_cast<int>(mListeners.size()) - 1; i >= 0; --i)
            {
                if (mListeners[static_cast<std::size_t>(i)] == pending)
                {
                    mListeners.erase(i);
                }
            }
        }
        else if (mMode == "error")
        {
            error(request);
        }
        else if (mMode == "hold")
        {
            mHeld.push_back(o);
        }
        else if (mMode == "none")
        {
            SGSwdl::DataObjectInfo info;
            info.objectId = -1;
            info.moduleId = o.moduleId;
            responseDataObjectCreated(info);
        }
        else
        {
            created(o);
        }
    }
    void created(SGSwdl::DataObject const& o)
    {
        SGSwdl::DataObjectInfo info;
        info.objectId = ++mNextId;
        info.name = o.name;
        info.moduleId = o.moduleId;
        responseDataObjectCreated(info);
        mCreated.push_back(info.objectId);
        if (mMode == "done")
        {
            // After this request.
            mFinishTimer.start(1, 1);
        }
    }
    void report(tZyInt32 id, tZyUInt16 errorCode, bool finished, bool deleted)
    {
        SGSwdl::DataObjectInfo info;
        info.objectId = id;
        info.errorCode = errorCode;
        info.finished = finished;
        info.deleted = deleted;
        for (int session : mSessions)
        {
            addActiveSession(session);
        }
        informationCurrentObjectStatus(info);
        clearActiveSessions();
    }

    std::string mMode = "created";
    std::vector<SGSwdl::DataObject> mHeld;
    std::vector<tZyInt32> mCreated;
    std::vector<int> mSessions;
    tZyInt32 mNextId = 0x50000000;
    CZyTimer mFinishTimer{*this, "FinishTimer"};
};
// The server, made by the framework as component 2 of "SlaveThread".
CFakeSlave* sSlave = nullptr;

CFakeSlave::CFakeSlave()
{
    sSlave = this;
    say("slave created");
}

CFakeSlave::~CFakeSlave()
{
    sSlave = nullptr;
}

// The script root's driver: hands each line to the server, in the same thread.
class CScript
{
public:
    void command(std::string const& line)
    {
        if (sSlave == nullptr)
        {
            say("error no slave yet");
            return;
        }
        sSlave->command(line);
    }
};
} // namespace

namespace fakeslave
{
CZyComponent* createRoot()
{
    return new fwtest::TScriptRoot<CScript>(&say);
}

CZyComponent* createFakeSlave()
{
    return new CFakeSlave;
}
} // namespace fakeslave
