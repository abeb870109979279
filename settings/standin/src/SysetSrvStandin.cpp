// The settings server's stand-in: serves DSYSSysetProxy and
// DSYSSysetClientStore under "SysetSrv". Notifications come from the
// key-value file (sent to each new registration), from "notify" lines on
// stdin (sent to every registration) and from stored key values (sent to
// every registration and to each new one); stdout says "boot", "register",
// "unregister N", "sent CHANGEID" and "store N" for the test.
#include <interfaces/DSYSSysetClientStoreStub.hpp>
#include <interfaces/DSYSSysetProxyStub.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <startup/ZyStdinCommands.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Flushed after each line, because output to a pipe is otherwise held back and a test waiting for
// the line would hang.
void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The arguments of one notification, whether it comes from the file, from stdin or from stored
// values.
struct SNotification
{
    tZyUInt32 changeId = 0;
    bool clean = false;
    DSYSSysetTypes::DataVersion version;
    TZyVector<DSYSSysetTypes::KeyValue> keyValues;
};

// Gives -1 for anything but a hex digit, which callers must check before combining two digits; 'c'
// gives 12.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "CHANGEID CLEAN SYS ADJ COD FOURTH [ID=HEXBYTES]..."; ID in hex, an empty
// value after "=" is an empty buffer.
bool parseNotification(std::string const& text, SNotification& n, std::string& error)
{
    std::istringstream in(text);
    unsigned long v[6];
    for (unsigned long& x : v)
    {
        std::string word;
        if (!(in >> word))
        {
            error = "missing fields";
            return false;
        }
        char* end = nullptr;
        // Base 0 takes the base from the prefix: "16" and "0x10" are the same number, but "010" is
        // 8.
        x = std::strtoul(word.c_str(), &end, 0);
        if (end == nullptr || *end != '\0')
        {
            error = "bad number '" + word + "'";
            return false;
        }
    }
    // Checked before the casts below, which would silently cut a version of 0x10001 down to 1.
    if (v[0] > 0xFFFFFFFFul || v[1] > 1 || v[2] > 0xFFFF || v[3] > 0xFFFF || v[4] > 0xFFFF || v[5] > 0xFFFF)
    {
        error = "field out of range";
        return false;
    }
    // From here on n is being filled, and a bad item further on leaves it half done. Both callers
    // drop it when the result is false.
    n.changeId = static_cast<tZyUInt32>(v[0]);
    n.clean = v[1] != 0;
    n.version = DSYSSysetTypes::DataVersion(static_cast<tZyUInt16>(v[2]), static_cast<tZyUInt16>(v[3]),
                                            static_cast<tZyUInt16>(v[4]), static_cast<tZyUInt16>(v[5]));
    std::string item;
    while (in >> item)
    {
        std::size_t const eq = item.find('=');
        std::string const hex = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        std::string const idText = eq == std::string::npos ? item : item.substr(0, eq);
        char* end = nullptr;
        unsigned long const id = std::strtoul(idText.c_str(), &end, 16);
        // An empty id has to be caught by eq == 0, because strtoul reads "" as 0 with nothing left
        // over. An odd number of hex digits can't form whole bytes. "10=AA05" passes as id 16 with
        // the bytes AA 05.
        if (eq == std::string::npos || eq == 0 || *end != '\0' || id > 0xFFFFFFFFul || hex.size() % 2 != 0)
        {
            error = "bad key value '" + item + "'";
            return false;
        }
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2)
        {
            int const hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0)
            {
                error = "bad key value '" + item + "'";
                return false;
            }
            bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
        CZyBuffer value(static_cast<unsigned>(bytes.size()));
        if (!bytes.empty())
            value.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
        n.keyValues.push_back(DSYSSysetTypes::KeyValue(static_cast<tZyUInt32>(id), value));
    }
    return true;
}

// One object serves both interfaces and the stdin commands. Registrations collect in mSessions,
// and every notification leaves through send(), which also tracks the highest change id. Stored
// values gather in mStored, from which later registrations are served.
class CStandin : public CZyComponent,
                 public ZyApplication::CZyRootServiceStub,
                 public CDSYSSysetProxyStub,
                 public CDSYSSysetClientStoreStub,
                 public IZyStdinCommandConsumer
{
public:
    CStandin()
    {
        char const* const file = ZyCommandLineOptions::getOptionArg("kv-file");
        if (file != nullptr)
            loadFile(file);
        // Set last, so that commands reach the object only after the file has been loaded.
        sTarget.store(this);
    }
    // Commands must no longer find the object once it is being destroyed.
    ~CStandin() override { sTarget.store(nullptr); }

    void bootApplication(CZyBootParameter const&) override { say("boot"); }

    void registerClient() override
    {
        int const session = getCurrentSession();
        say("register " + std::to_string(session));
        // The session is listed for later notifications, while the sends below go to it alone, so
        // earlier registrations don't get the file's notifications again.
        mSessions.push_back(session);
        // The file's notifications go to the new registration, then what was stored.
        for (SNotification const& n : mFileNotifications)
            send(n, {session});
        // This is also how values stored under "hold" get out: they reach whoever registers
        // afterwards.
        if (mStored.changeId != 0)
            send(mStored, {session});
    }

    // The stored values replace earlier ones of the same id; all of them go
    // out with a new change id.
    void requestStore(TZyVector<DSYSSysetTypes::KeyValue> const& keyValues,
                      DSYSSysetTypes::DataVersion const& versions) override
    {
        say("store " + std::to_string(keyValues.size()));
        for (std::size_t i = 0; i < keyValues.size(); ++i)
        {
            // With ids 1 and 2 stored, a request for 2 and 3 leaves 1, the new 2, and 3. Appending
            // only unknown ids keeps them unique, so an id given twice in one request ends with
            // its last value.
            bool replaced = false;
            for (std::size_t k = 0; k < mStored.keyValues.size(); ++k)
                if (mStored.keyValues[k].id == keyValues[i].id)
                {
                    mStored.keyValues[k] = keyValues[i];
                    replaced = true;
                }
            if (!replaced)
                mStored.keyValues.push_back(keyValues[i]);
        }
        // The versions are those of the latest request, even for values that came from earlier
        // ones.
        mStored.version = versions;
        mStored.clean = false;
        mStored.changeId = nextChangeId();
        // The storing client is answered before any notification goes out, and under "hold" too.
        responseStore(0);
        if (mHold)
        {
            say("held");
            return; // kept for the registrations to come
        }
        send(mStored, mSessions);
        // Reached only when the notification was sent; a held store leaves the stored change id as
        // it was.
        setStoredChangeId(mStored.changeId);
    }

    void unregisterClient(int sessionId) override
    {
        say("unregister " + std::to_string(sessionId));
        // Removes every entry of the session, so one call is enough even if it registered more
        // than once.
        mSessions.erase(std::remove(mSessions.begin(), mSessions.end(), sessionId), mSessions.end());
    }

    void command(std::string const& line) override
    {
        if (line == "hold")
        {
            // No command takes this back: stores are held until the process ends.
            mHold = true;
            say("hold");
            return;
        }
        // The seven characters include the blank, so "notify" alone is an unknown command.
        if (line.compare(0, 7, "notify ") != 0)
        {
            say("unknown command " + line);
            return;
        }
        SNotification n;
        std::string error;
        if (!parseNotification(line.substr(7), n, error))
        {
            say("bad notification: " + error);
            return;
        }
        // Goes out even under "hold", and isn't kept: a client that registers later doesn't get
        // it.
        send(n, mSessions);
    }

    static std::atomic<IZyStdinCommandConsumer*> sTarget;

private:
    // Answers go to the registrations made active here.
    void send(SNotification const& n, std::vector<int> const& sessions)
    {
        // Starts from an empty set, so that only the given sessions receive the notification, and
        // is emptied again afterwards so that they don't stay active for the next answer.
        clearActiveSessions();
        for (int const session : sessions)
            addActiveSession(session);
        notification(n.changeId, n.keyValues, n.version, n.clean);
        clearActiveSessions();
        // Only ever raised: a "notify" line may carry a lower id than one already sent.
        if (n.changeId > mLastChangeId)
            mLastChangeId = n.changeId;
        // Printed without any registration as well, then ending in "to 0".
        say("sent " + std::to_string(n.changeId) + " to " + std::to_string(sessions.size()));
    }

    tZyUInt32 nextChangeId()
    {
        // The file's notifications may not have been sent yet, so their ids are counted in here.
        // With 5 and 9 in the file and 3 as the last one sent, the next id is 10.
        for (SNotification const& n : mFileNotifications)
            if (n.changeId > mLastChangeId)
                mLastChangeId = n.changeId;
        return ++mLastChangeId;
    }

    // Stops at the first bad line and shuts the application down with 2; an unreadable file does
    // the same.
    void loadFile(char const* path)
    {
        std::ifstream in(path);
        if (!in)
        {
            std::fprintf(stderr, "sysetsrv-standin: cannot read %s\n", path);
            ZyApplication::shutdown(2);
            return;
        }
        std::string line;
        int number = 0;
        while (std::getline(in, line))
        {
            // Counts skipped lines too, so that the number in the error message is the line's
            // place in the file.
            ++number;
            // Only a '#' in the first column marks a comment; a line of blanks is parsed and fails
            // with "missing fields".
            if (line.empty() || line[0] == '#')
                continue;
            SNotification n;
            std::string error;
            if (!parseNotification(line, n, error))
            {
                std::fprintf(stderr, "sysetsrv-standin: %s:%d: %s\n", path, number, error.c_str());
                ZyApplication::shutdown(2);
                return;
            }
            mFileNotifications.push_back(n);
        }
    }

    std::vector<SNotification> mFileNotifications;
    // In order of registration; send() is given this list when a notification is for everyone.
    std::vector<int> mSessions;
    SNotification mStored; // change id 0: nothing stored yet
    bool mHold = false;    // stores stay here, no notification goes out
    // The highest change id sent or handed out so far, from which nextChangeId() counts on.
    tZyUInt32 mLastChangeId = 0;
};
std::atomic<IZyStdinCommandConsumer*> CStandin::sTarget(nullptr);

// Hooks up stdin during static initialization, before any CStandin need exist. What is passed is
// sTarget itself, null until the constructor fills it in.
struct SRegister
{
    SRegister() { ZyStartup::readStdinCommands(CStandin::sTarget); }
} const sRegister;
} // namespace

namespace standin
{
// The class is local to this file, so this function is the only way to create it from outside.
CZyComponent* createStandin()
{
    return new CStandin;
}
} // namespace standin
