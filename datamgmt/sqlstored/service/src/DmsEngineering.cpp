/*
 * Shows the SQLite version in the engineering menu. Each connect of the menu asks for the version
 * through a callback, and versionRead takes the answer and registers a static view with one text
 * field.
 */
#include <sqlstored/DmsEngineering.hpp>

#include <corekit/ZySyslog.hpp>

#include <utility>

namespace
{
int const sLogMajor = 17;
char const* const kViewPath = "/sys/data/dms";
tZyInt32 const kViewId = 101;
tZyInt32 const kVersionFieldId = 100;
} // namespace

// readVersion must hold a callable, since every connect invokes it and an empty std::function
// throws when called.
CDmsEngineering::CDmsEngineering(char const* role, std::function<void()> readVersion)
    : CDSYSEngineeringAppClientBase(role), mReadVersion(std::move(readVersion))
{
}

void CDmsEngineering::componentConnected(CZyProxyBase&)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1, "CDmsEngineering: engineering menu connected");
    mReadVersion();
}

// Nothing to undo here: versionRead checks the proxy itself before using it.
void CDmsEngineering::componentDisconnected(CZyProxyBase&) {}

void CDmsEngineering::versionRead(CDmsResult const& result, CZyString const& version)
{
    // After a failed read no view is registered; the next connect asks again.
    if (!result.isOk())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CDmsEngineering: no SQLite version <%d> %s", result.getCode(),
                         result.getText().getBuffer());
        return;
    }
    // Gone again meanwhile: the next connect registers the view.
    if (mpProxy == nullptr || !mpProxy->isConnected())
    {
        return;
    }
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1, "CDmsEngineering: registering %s with SQLite %s", kViewPath,
                     version.getBuffer());
    mpProxy->requestRegisterStaticView(CZyString(kViewPath), versionView(version));
}

// Builds the complete view locally and sends nothing, so registering it stays with versionRead.
DSYSEngineeringTypes::View CDmsEngineering::versionView(CZyString const& version)
{
    DSYSEngineeringTypes::GuiContainer field;
    field.tag = 6;
    field.textField.id = kVersionFieldId;
    field.textField.label = CZyString("SQLite version");
    field.textField.attr1 = 0u;
    field.textField.attr2 = 0u;
    field.textField.mode = DSYSEngineeringTypes::MODE_SELECTABLE;
    field.textField.text = version;
    DSYSEngineeringTypes::View view;
    view.id = static_cast<DSYSEngineeringTypes::ViewId>(kViewId);
    view.containers.push_back(field);
    view.layout.tag = 1;
    return view;
}
