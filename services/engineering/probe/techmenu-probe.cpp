// The engineering menu's test client, as the HMI (--hmi) or as an
// application (--app); the line forms are in techmenu-probe.process.toml.
#include <techmenu/EngTraceForm.hpp>

#include <interfaces/DSYSEngineeringAppClientBase.hpp>
#include <interfaces/DSYSEngineeringHmiClientBase.hpp>

#include <testkit/ScriptRoot.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <cstdlib>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace T = DSYSEngineeringTypes;

void say(std::string const& line)
{
    fwtest::sayLine(line);
}

std::string text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

std::string num(long long v)
{
    return std::to_string(v);
}

std::string entry(T::GuiContainer const& c)
{
    // Every widget record starts with id, label, ..., mode.
    int id = 0;
    std::string label;
    int mode = 0;
    std::string payload;
    bool hasPayload = false;
    switch (c.tag)
    {
    case 1:
        id = c.viewReference.id;
        label = text(c.viewReference.label);
        mode = c.viewReference.mode;
        break;
    case 2:
        id = c.checkBox.id;
        label = text(c.checkBox.label);
        mode = c.checkBox.mode;
        payload = c.checkBox.on ? "1" : "0";
        hasPayload = true;
        break;
    case 3:
        id = c.button.id;
        label = text(c.button.label);
        mode = c.button.mode;
        payload = c.button.on ? "1" : "0";
        hasPayload = true;
        break;
    case 6:
        id = c.textField.id;
        label = text(c.textField.label);
        mode = c.textField.mode;
        payload = text(c.textField.text);
        hasPayload = true;
        break;
    case 7:
        id = c.textArea.id;
        label = text(c.textArea.label);
        mode = c.textArea.mode;
        payload = text(c.textArea.text);
        hasPayload = true;
        break;
    default:
        break;
    }
    std::string line = "entry\t" + num(c.tag) + "\t" + num(id) + "\t" + label + "\t" + EngTraceForm::modeName(mode);
    if (hasPayload)
    {
        line += "\t" + payload;
    }
    return line;
}

void sayWidgets(T::GuiContainerVector const& widgets)
{
    for (std::size_t i = 0; i < widgets.size(); ++i)
    {
        say(entry(widgets[i]));
    }
}

void sayView(T::View const& view)
{
    say("view\t" + num(view.id) + "\t" + text(view.name) + "\t" + num(view.layout.tag));
    sayWidgets(view.containers);
    say("end");
}

// "TAG,ID,LABEL,MODE[,PAYLOAD]" words; false on a malformed one.
bool parseWidgets(std::istringstream& in, T::GuiContainerVector& out)
{
    std::string word;
    while (in >> word)
    {
        std::vector<std::string> f;
        std::stringstream parts(word);
        std::string part;
        while (std::getline(parts, part, ','))
        {
            f.push_back(part);
        }
        if (f.size() < 4)
        {
            return false;
        }
        T::GuiContainer c;
        c.tag = std::atoi(f[0].c_str());
        int const id = std::atoi(f[1].c_str());
        CZyString const label(f[2].c_str());
        T::Mode const mode = static_cast<T::Mode>(std::atoi(f[3].c_str()));
        std::string const payload = f.size() > 4 ? f[4] : "";
        switch (c.tag)
        {
        case 2:
            c.checkBox.id = id;
            c.checkBox.label = label;
            c.checkBox.mode = mode;
            c.checkBox.on = payload == "1";
            break;
        case 3:
            c.button.id = id;
            c.button.label = label;
            c.button.mode = mode;
            c.button.on = payload == "1";
            break;
        case 6:
            c.textField.id = id;
            c.textField.label = label;
            c.textField.mode = mode;
            c.textField.text = CZyString(payload.c_str());
            break;
        case 7:
            c.textArea.id = id;
            c.textArea.label = label;
            c.textArea.mode = mode;
            c.textArea.text = CZyString(payload.c_str());
            break;
        default:
            return false;
        }
        out.push_back(c);
    }
    return true;
}

std::string state(ZyServices::DataStateType s)
{
    return s == ZyServices::DATA_STATE_VALID ? "" : "invalid";
}

// The option's value ("--name=value"), or empty.
std::vector<std::string> options(char const* name)
{
    std::vector<std::string> values;
    std::string const prefix = std::string("--") + name + "=";
    for (int i = 1; i < ZyCommandLineOptions::getARGC(); ++i)
    {
        std::string const arg = ZyCommandLineOptions::getARGV()[i];
        if (arg.compare(0, prefix.size(), prefix) == 0)
        {
            values.push_back(arg.substr(prefix.size()));
        }
    }
    return values;
}

bool hasOption(char const* name)
{
    for (int i = 1; i < ZyCommandLineOptions::getARGC(); ++i)
    {
        if (std::string(ZyCommandLineOptions::getARGV()[i]) == std::string("--") + name)
        {
            return true;
        }
    }
    return false;
}

class CHmi : public CDSYSEngineeringHmiClientBase
{
public:
    CHmi() : CDSYSEngineeringHmiClientBase("Engineering") {}

    void componentConnected(CZyProxyBase&) override
    {
        say("connected");
        notifyOn(DSYSEngineeringHmi::UPD_ID_enterView, true);
        notifyOn(DSYSEngineeringHmi::UPD_ID_updateView, true);
        notifyOn(DSYSEngineeringHmi::UPD_ID_debugMode, true);
        notifyOn(DSYSEngineeringHmi::UPD_ID_currentView, true);
        notifyOn(DSYSEngineeringHmi::UPD_ID_rootMenu, true);
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }
    void onDebugModeUpdate(bool const& value, ZyServices::DataStateType const& s) override
    {
        say("debugMode\t" + (s == ZyServices::DATA_STATE_VALID ? std::string(value ? "true" : "false") : "invalid"));
    }
    void onCurrentViewUpdate(CZyString const& value, ZyServices::DataStateType const& s) override
    {
        say("currentView\t" + (s == ZyServices::DATA_STATE_VALID ? text(value) : state(s)));
    }
    void onRootMenuUpdate(tZyInt32 const& value, ZyServices::DataStateType const& s) override
    {
        say("rootMenu\t" + (s == ZyServices::DATA_STATE_VALID ? num(value) : state(s)));
    }
    void enterView(T::View const& view) override
    {
        sayView(view);
        mShown = view;
        tryPending();
    }
    void updateView(T::ViewId id, T::GuiContainerVector const& widgets) override
    {
        say("update\t" + num(id));
        sayWidgets(widgets);
        say("end");
    }

    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string word;
        std::string arg;
        in >> word >> arg;
        if (word == "enter" && !arg.empty() && arg[0] == '@')
        {
            mPending.push_back(arg.substr(1));
            tryPending();
        }
        else if (word == "enter")
        {
            getProxy()->requestEnterView(static_cast<T::ViewId>(std::atoi(arg.c_str())));
        }
        else if (word == "exit")
        {
            getProxy()->exitView(static_cast<T::ViewId>(std::atoi(arg.c_str())));
        }
        else if (word == "switch")
        {
            getProxy()->switchMenu(static_cast<T::MenuId>(std::atoi(arg.c_str())));
        }
        else if (word == "update")
        {
            T::GuiContainerVector widgets;
            if (!parseWidgets(in, widgets))
            {
                say("bad widgets " + line);
                return;
            }
            getProxy()->HmiUpdateView(static_cast<T::ViewId>(std::atoi(arg.c_str())), widgets);
        }
        else
        {
            say("unknown command " + line);
        }
    }

private:
    // Enters the reference of the first waiting label once the shown view
    // has it; the next label waits for the view that follows.
    void tryPending()
    {
        if (mPending.empty())
        {
            return;
        }
        for (std::size_t i = 0; i < mShown.containers.size(); ++i)
        {
            T::GuiContainer const& c = mShown.containers[i];
            if (c.tag == 1 && text(c.viewReference.label) == mPending.front())
            {
                T::ViewId const id = static_cast<T::ViewId>(c.viewReference.id);
                mPending.pop_front();
                mShown = T::View();
                getProxy()->requestEnterView(id);
                return;
            }
        }
    }

    T::View mShown;
    std::deque<std::string> mPending;
};

class CApp : public CDSYSEngineeringAppClientBase
{
public:
    CApp()
        : CDSYSEngineeringAppClientBase("Engineering"), mStatics(options("static")), mDynamics(options("dynamic")),
          mAnswer(!hasOption("no-answer")), mNextRegister(1)
    {
    }

    void componentConnected(CZyProxyBase&) override
    {
        say("connected");
        notifyOn(DSYSEngineeringApp::UPD_ID_debugMode, true);
        notifyOn(DSYSEngineeringApp::UPD_ID_currentView, true);
        notifyOn(DSYSEngineeringApp::UPD_ID_rootMenu, true);
        for (std::string const& p : mStatics)
        {
            registerStatic(p);
        }
        for (std::string const& p : mDynamics)
        {
            registerDynamic(p);
        }
    }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }
    void onDebugModeUpdate(bool const& value, ZyServices::DataStateType const& s) override
    {
        say("debugMode\t" + (s == ZyServices::DATA_STATE_VALID ? std::string(value ? "true" : "false") : "invalid"));
    }
    void onCurrentViewUpdate(CZyString const& value, ZyServices::DataStateType const& s) override
    {
        say("currentView\t" + (s == ZyServices::DATA_STATE_VALID ? text(value) : state(s)));
    }
    void onRootMenuUpdate(tZyInt32 const& value, ZyServices::DataStateType const& s) override
    {
        say("rootMenu\t" + (s == ZyServices::DATA_STATE_VALID ? num(value) : state(s)));
    }
    void responseRegisterDynamicView(T::ViewId id, CZyString const& path, CZyString const& menuPaths) override
    {
        say("registered\t" + num(id) + "\t" + text(path) + "\t" + text(menuPaths));
        mIds.push_back(static_cast<int>(id));
    }
    void responseRequestEnterView(T::ViewId id) override
    {
        say("requestEnterView\t" + num(id));
        if (mAnswer)
        {
            respond(static_cast<int>(id));
        }
    }
    void responseExitView(T::ViewId id) override { say("exitView\t" + num(id)); }
    void responseUpdateView(T::ViewId id, T::GuiContainerVector const& widgets) override
    {
        say("update\t" + num(id));
        sayWidgets(widgets);
        say("end");
    }

    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string word;
        std::string arg;
        in >> word >> arg;
        if (word == "static")
        {
            registerStatic(arg);
        }
        else if (word == "dynamic")
        {
            registerDynamic(arg);
        }
        else if (word == "unregister")
        {
            // The registration of that number (1 the first).
            getProxy()->requestUnregisterDynamicView(std::atoi(arg.c_str()));
        }
        else if (word == "respond")
        {
            respond(std::atoi(arg.c_str()));
        }
        else if (word == "enter")
        {
            getProxy()->requestRequestEnterView(static_cast<T::ViewId>(std::atoi(arg.c_str())));
        }
        else if (word == "update")
        {
            T::GuiContainerVector widgets;
            if (!parseWidgets(in, widgets))
            {
                say("bad widgets " + line);
                return;
            }
            getProxy()->requestUpdateView(static_cast<T::ViewId>(std::atoi(arg.c_str())), widgets);
        }
        else
        {
            say("unknown command " + line);
        }
    }

private:
    // A static view's path may carry its id: "PATH#ID" (default 7).
    void registerStatic(std::string const& spec)
    {
        std::size_t const hash = spec.find('#');
        std::string const path = spec.substr(0, hash);
        T::View view;
        view.id = static_cast<T::ViewId>(hash == std::string::npos ? 7 : std::atoi(spec.c_str() + hash + 1));
        view.layout.tag = 1;
        view.containers.push_back(textField(1, "static", path));
        getProxy()->requestRegisterStaticView(CZyString(path.c_str()), view);
    }

    void registerDynamic(std::string const& path)
    {
        int const reg = mNextRegister++;
        DSYSEngineeringApp::UpdateIdEnum const answers[] = {
            DSYSEngineeringApp::UPD_ID_responseRegisterDynamicView, DSYSEngineeringApp::UPD_ID_responseRequestEnterView,
            DSYSEngineeringApp::UPD_ID_responseExitView, DSYSEngineeringApp::UPD_ID_responseUpdateView};
        for (DSYSEngineeringApp::UpdateIdEnum a : answers)
        {
            notifyOn(a, true, reg);
        }
        getProxy()->requestRegisterDynamicView(reg, CZyString(path.c_str()));
    }

    void respond(int id)
    {
        T::View view;
        view.id = static_cast<T::ViewId>(id);
        view.layout.tag = 1;
        view.containers.push_back(textField(1, "dynamic", num(id)));
        getProxy()->requestResponseEnterView(view);
    }

    static T::GuiContainer textField(int id, char const* label, std::string const& value)
    {
        T::GuiContainer c;
        c.tag = 6;
        c.textField.id = id;
        c.textField.label = CZyString(label);
        c.textField.mode = T::MODE_SELECTABLE;
        c.textField.text = CZyString(value.c_str());
        return c;
    }

    std::vector<std::string> mStatics;
    std::vector<std::string> mDynamics;
    std::vector<int> mIds;
    bool mAnswer;
    int mNextRegister;
};

class CDriver
{
public:
    CDriver()
    {
        if (hasOption("app"))
        {
            mApp.reset(new CApp);
        }
        else
        {
            mHmi.reset(new CHmi);
        }
    }
    void command(std::string const& line)
    {
        if (mApp)
        {
            mApp->command(line);
        }
        else
        {
            mHmi->command(line);
        }
    }

private:
    std::unique_ptr<CHmi> mHmi;
    std::unique_ptr<CApp> mApp;
};
} // namespace

namespace techmenuprobe
{
CZyComponent* createProbe()
{
    return new fwtest::TScriptRoot<CDriver>(&say);
}
} // namespace techmenuprobe
