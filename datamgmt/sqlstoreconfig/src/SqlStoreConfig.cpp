// Configuration of the SQL service from an INI file: SQLSTORECONFIG_FILE, or
// sqlstoreconfig.ini beside this library. Sections:
//   [general]            verify_on_open, busy_mode, busy_retries, observer_log,
//                        wait_for_transaction, defer_select_in_transaction,
//                        copy_buffer_size, first_gzip_mode, second_gzip_mode,
//                        compressed_backup, state_change_timeout, icu_data
//   [settings]           <role>.<key> = <value>
//   [startup]            <role> = <SQL>             (one query per line, in order)
//   [startup_parameters] <role>.<name> = <value>
//   [catalog]            <entry> = <table>|<notify>|<quiet>|<parameters>|<SQL>
//   [collations]         <name> = <locale>
// Values that read as integers become int32 values, others strings.
#include <sqlstored/DmsServiceConfiguration.hpp>

#include <sortkey_icu40/CollationKey.hpp>

#include <sqlstore_values/DmsConverter.hpp>

#include <corekit/ZyConfigFileParser.hpp>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Reads an INI file once, while the configuration object is built, and then serves its contents to
// the SQL service through getters. The parser hands each line of a registered section to
// processLine, which uses the section's number to store the line in the matching member. Collation
// keys are made after parsing, from the names and locales gathered on the way. getInstance creates
// the single object on first use and releaseInstance destroys it; the catalog, script, settings,
// observer and procedure pointers it gives out refer to its own members and end with it.
enum Section : unsigned short
{
    GENERAL = 1,
    SETTINGS,
    STARTUP,
    STARTUP_PARAMETERS,
    CATALOG,
    COLLATIONS
};

// Strips blanks and tabs only; other whitespace stays. For a text of nothing but blanks the first
// loop runs to the end, the second stops at once, and the result is empty.
std::string trimmed(std::string const& s)
{
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
    {
        ++a;
    }
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
    {
        --b;
    }
    return s.substr(a, b - a);
}

CDmsVarValue valueOf(std::string const& text)
{
    long long v = 0;
    // The bounds are those of a 32-bit int, so 2147483647 becomes a number while 2147483648 stays
    // a string. The lower bound is written as a subtraction because the literal 2147483648 does
    // not fit an int.
    if (CDmsConverter::convertStringToInt64(CZyString(text.c_str()), v) && v >= -2147483647LL - 1 && v <= 2147483647LL)
    {
        return CDmsVarValue(static_cast<int>(v));
    }
    return CDmsVarValue(CZyString(text.c_str()));
}

// "<role>.<name>" split at the first dot.
bool splitRole(std::string const& key, std::string& role, std::string& name)
{
    std::size_t const dot = key.find('.');
    // Refuses keys without a dot, with an empty role (".x") or with an empty name ("x."), and then
    // leaves both outputs untouched. Later dots belong to the name: "Dms.a.b" gives "Dms" and
    // "a.b".
    if (dot == std::string::npos || dot == 0 || dot + 1 == key.size())
    {
        return false;
    }
    role = key.substr(0, dot);
    name = key.substr(dot + 1);
    return true;
}

// Writes database events to a log file so that they can be examined from outside the process, and
// decides from the configured limit whether a busy database is tried again.
class CRecordingObserver : public ISqlDatabaseObserver
{
public:
    void onDatabaseRemoved(CZyString const& path, CZyString const& name) override
    {
        record("removed " + std::string(path.getBuffer()) + " " + name.getBuffer());
    }
    void onBackupRemoved(CZyString const& backupFile, CZyString const& name) override
    {
        record("backup_removed " + std::string(backupFile.getBuffer()) + " " + name.getBuffer());
    }
    // Returns 1 while count is below the limit. With busy_retries = 3 the counts 0, 1 and 2 get 1,
    // and 3 gets 0; with the default limit of 0 even the first call gets 0.
    int onBusy(int count) override
    {
        record("busy " + std::to_string(count));
        return count < retries ? 1 : 0;
    }
    int getBusyHandlerMode() override { return mode; }

    int mode = 0;
    int retries = 0;
    std::string log;

private:
    void record(std::string const& line)
    {
        // Held from the check to the close, so lines recorded by different threads do not mix.
        std::lock_guard<std::mutex> guard(mLock);
        // No observer_log means no recording; the busy decision is made all the same.
        if (log.empty())
        {
            return;
        }
        // Opened and closed for each line, so a line is in the file as soon as record returns. "a"
        // keeps what is there, and "e" closes the descriptor in programs started by exec. If the
        // file cannot be opened, the event is dropped.
        if (FILE* const f = std::fopen(log.c_str(), "ae"))
        {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    std::mutex mLock;
};

// Maps an entry name to its statements; an entry can have more than one, kept in the order of the
// file.
class CCatalog : public IDmsQueryCatalog
{
public:
    // An unknown name returns false and leaves the caller's list as it was; a known one replaces
    // it. Names must match exactly, including a leading '$'.
    bool lookup(CZyString const& name, TZyVector<SDmsCatalogStatement>& statements) override
    {
        auto const it = entries.find(name.getBuffer());
        if (it == entries.end())
        {
            return false;
        }
        statements = it->second;
        return true;
    }
    std::map<std::string, TZyVector<SDmsCatalogStatement>> entries;
};

// Holds the start-up SQL of each role; the index of a query is its place among the role's lines in
// the file.
class CStartupScripts : public IDmsStartupScripts
{
public:
    CDmsQuery getStartupQuery(CZyString const& role, int index) override
    {
        auto const it = scripts.find(role.getBuffer());
        // A role without queries, a negative index and one past the end all give an empty
        // CDmsQuery, so valid indexes run from 0 to getStartupQueryCount - 1.
        if (it == scripts.end() || index < 0 || index >= static_cast<int>(it->second.size()))
        {
            return CDmsQuery();
        }
        return CDmsQuery(new CDmsQueryImpl(CZyString(it->second[static_cast<std::size_t>(index)].c_str())));
    }
    int getStartupQueryCount(CZyString const& role) override
    {
        auto const it = scripts.find(role.getBuffer());
        return it == scripts.end() ? 0 : static_cast<int>(it->second.size());
    }
    std::map<std::string, std::vector<std::string>> scripts;
};

// Pairs in a vector rather than a map, so the names of a role keep the order of the file.
typedef std::map<std::string, std::vector<std::pair<std::string, std::string>>> tRoleValues;

// Builds a new map on each call, turning the stored texts into numbers or strings only now. An
// unknown role gives an empty map, never a missing one.
CDmsVarMap mapOf(tRoleValues const& values, CZyString const& role)
{
    CDmsVarMap map(CDmsVarMapImpl::create(0));
    auto const it = values.find(role.getBuffer());
    if (it != values.end())
    {
        for (auto const& entry : it->second)
        {
            map->insert(CZyString(entry.first.c_str()), valueOf(entry.second));
        }
    }
    return map;
}

class CSettingsProvider : public IDmsSettingsProvider
{
public:
    // Unlike the start-up parameters, settings tell an unknown role apart: the result is false and
    // the caller's map stays unchanged.
    bool getSettings(CZyString const& role, CDmsVarMap& settings) override
    {
        if (values.find(role.getBuffer()) == values.end())
        {
            return false;
        }
        settings = mapOf(values, role);
        return true;
    }
    tRoleValues values;
};

// echo: the parameters back; count: one row with the number of parameter
// rows; sleep: waits the milliseconds of its first parameter, or until
// cancelled.
class CProcedure : public IDmsUserProc
{
public:
    explicit CProcedure(std::string const& name) : mName(name), mCancel(false) {}

    CDmsResult run(ISqlDatabase*, IDmsQueryCatalog*, IDmsUserProcCatalog*, CDmsVarTable const& parameters,
                   CDmsVarTable& result) override
    {
        // The same object serves every run of its name, so the flag of an earlier cancel must be
        // cleared, or the next sleep would end at once.
        mCancel = false;
        if (mName == "echo")
        {
            result = CDmsVarTableImpl::create(parameters);
            return CDmsResult(Dms::OK, CZyString());
        }
        if (mName == "count")
        {
            // Three parameter rows give one row holding the number 3.
            CDmsVarRow row(CDmsVarRowImpl::create(1));
            row->push_back(CDmsVarValue(parameters->size()));
            result = CDmsVarTableImpl::create(1);
            result->push_back(row);
            return CDmsResult(Dms::OK, CZyString());
        }
        // Reached for any name but the two above. The parameters must hold at least one row with
        // one cell, as nothing checks for it here.
        int const ms = parameters->get(0)->get(0).getInt32();
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Waits in steps of 5 ms, so a cancel takes effect within about one step even in a sleep
        // of 20000 ms. The steady clock keeps the length independent of changes to the system
        // time.
        while (!mCancel && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The flag is looked at once more after the loop, so a cancel that comes as the time runs
        // out still counts. Both outcomes leave the result table untouched.
        if (mCancel)
        {
            return CDmsResult(Dms::CANCELED_BY_USER, CZyString("sleep cancelled"));
        }
        return CDmsResult(Dms::OK, CZyString());
    }
    // Meant to be called while run is busy on another thread, hence the atomic flag. Only the
    // sleep looks at it; echo and count finish regardless.
    void cancel() override { mCancel = true; }

private:
    std::string mName;
    std::atomic<bool> mCancel;
};

// Owns one object per procedure and gives out their addresses, so callers must not delete them.
// Two requests for the same name get the same object and share its cancel flag.
class CProcedures : public IDmsUserProcCatalog
{
public:
    CProcedures() : mEcho("echo"), mCount("count"), mSleep("sleep") {}
    IDmsUserProc* getUserProc(CZyString const& name) override
    {
        char const* const n = name.getBuffer();
        if (std::strcmp(n, "echo") == 0)
        {
            return &mEcho;
        }
        if (std::strcmp(n, "count") == 0)
        {
            return &mCount;
        }
        if (std::strcmp(n, "sleep") == 0)
        {
            return &mSleep;
        }
        // An unknown name, or one in different case, gives a null pointer.
        return nullptr;
    }

private:
    CProcedure mEcho;
    CProcedure mCount;
    CProcedure mSleep;
};

// Ties the parts above together. The parser callback is inherited privately, so users of the
// configuration cannot feed lines into it.
class CConfiguration : public IDmsServiceConfiguration, private CZyConfigFileParser::ICallback
{
public:
    CConfiguration()
    {
        CZyConfigFileParser parser;
        // Sections are registered before parse, which calls back for their lines; the number given
        // here comes back as the section argument of processLine.
        parser.addSectionCallback(CZyString("general"), GENERAL, this);
        parser.addSectionCallback(CZyString("settings"), SETTINGS, this);
        parser.addSectionCallback(CZyString("startup"), STARTUP, this);
        parser.addSectionCallback(CZyString("startup_parameters"), STARTUP_PARAMETERS, this);
        parser.addSectionCallback(CZyString("catalog"), CATALOG, this);
        parser.addSectionCallback(CZyString("collations"), COLLATIONS, this);
        parser.parse(CZyString(configFile().c_str()));
        // Done only after the whole file is read, because icu_data may stand below the
        // [collations] section and is needed for each key.
        for (auto const& c : mCollationLocales)
        {
            ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_NONE;
            // mKeys owns the key on the heap, so the plain pointer stored in the next statement
            // stays valid when the vector grows.
            mKeys.emplace_back(new CCollationKey(CZyString(mIcuData.c_str()), CZyString(c.second.c_str()), err));
            mCollationKeys.push_back(
                TZyPair<CZyString, CCollationKey*>(CZyString(c.first.c_str()), mKeys.back().get()));
        }
    }

    // This pointer and those of the getters below lead into this object and must not be used after
    // releaseInstance.
    IDmsQueryCatalog* getQueryCatalog() override { return &mCatalog; }
    IDmsStartupScripts* getStartupScripts() override { return &mScripts; }
    CDmsVarMap getStartupParameters(CZyString const& role) override { return mapOf(mStartupParameters, role); }
    ISqlDatabaseObserver* getDatabaseObserver() override { return &mObserver; }
    IDmsSettingsProvider* getSettingsProvider() override { return &mSettings; }
    IDmsUserProcCatalog* getUserProcCatalog() override { return &mProcedures; }
    ISqlDatabaseOpenListener* getOpenListener() override { return nullptr; }
    bool isVerifyOnOpen() override { return mVerifyOnOpen; }
    tDmsCollationKeys getCollationKeys() override { return mCollationKeys; }
    tDmsCollationInterfaces getCollationInterfaces() override { return tDmsCollationInterfaces(); }
    bool isWaitForTransaction() override { return mWaitForTransaction; }
    bool isDeferSelectInTransaction() override { return mDeferSelect; }
    unsigned int getCopyBufferSize() override { return mCopyBufferSize; }
    CZyString getFirstGzipMode() override { return CZyString(mFirstGzipMode.c_str()); }
    CZyString getSecondGzipMode() override { return CZyString(mSecondGzipMode.c_str()); }
    bool isCompressedBackup() override { return mCompressedBackup; }
    unsigned int getStateChangeTimeout() override { return mStateChangeTimeout; }

private:
    // Tries the environment variable first, then the directory of this library, and at last the
    // working directory. A variable that is set but empty is still taken.
    static std::string configFile()
    {
        if (char const* const env = std::getenv("SQLSTORECONFIG_FILE"))
        {
            return env;
        }
        Dl_info info;
        // The address of a function in this library lets dladdr find the file the library was
        // loaded from.
        if (dladdr(reinterpret_cast<void*>(&CConfiguration::configFile), &info) != 0 && info.dli_fname != nullptr)
        {
            std::string const self(info.dli_fname);
            std::size_t const slash = self.rfind('/');
            // "/a/b.so" gives "/a/sqlstoreconfig.ini"; a path without a slash gives the bare file
            // name, relative to the working directory.
            return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "sqlstoreconfig.ini";
        }
        return "sqlstoreconfig.ini";
    }

    // Returns true on every path, including lines that are skipped because they have no '=' or no
    // valid role.
    bool processLine(unsigned short section, char* line) override
    {
        std::string const text(line);
        // Only the first '=' separates, so SQL may contain more: "q = SELECT 1 = 1" gives the key
        // "q" and the value "SELECT 1 = 1".
        std::size_t const eq = text.find('=');
        if (eq == std::string::npos)
        {
            return true;
        }
        std::string const key = trimmed(text.substr(0, eq));
        std::string const value = trimmed(text.substr(eq + 1));
        std::string role;
        std::string name;
        switch (section)
        {
        case GENERAL:
            general(key, value);
            break;
        case SETTINGS:
            if (splitRole(key, role, name))
            {
                mSettings.values[role].emplace_back(name, value);
            }
            break;
        case STARTUP:
            // Repeated keys are wanted here: each line adds one more query for the role.
            mScripts.scripts[key].push_back(value);
            break;
        case STARTUP_PARAMETERS:
            if (splitRole(key, role, name))
            {
                mStartupParameters[role].emplace_back(name, value);
            }
            break;
        case CATALOG:
            catalogLine(key, value);
            break;
        case COLLATIONS:
            // Only noted for now; the constructor makes the key.
            mCollationLocales.emplace_back(key, value);
            break;
        default:
            break;
        }
        return true;
    }

    void general(std::string const& key, std::string const& value)
    {
        // A value that is no number counts as 0, so a switch is turned on by a non-zero number and
        // not by a word such as "true". Unknown keys are ignored, and members without a line keep
        // their defaults.
        int const n = std::atoi(value.c_str());
        if (key == "verify_on_open")
            mVerifyOnOpen = n != 0;
        else if (key == "busy_mode")
            mObserver.mode = n;
        else if (key == "busy_retries")
            mObserver.retries = n;
        else if (key == "observer_log")
            mObserver.log = value;
        else if (key == "wait_for_transaction")
            mWaitForTransaction = n != 0;
        else if (key == "defer_select_in_transaction")
            mDeferSelect = n != 0;
        else if (key == "copy_buffer_size")
            mCopyBufferSize = static_cast<unsigned int>(n);
        else if (key == "first_gzip_mode")
            mFirstGzipMode = value;
        else if (key == "second_gzip_mode")
            mSecondGzipMode = value;
        else if (key == "compressed_backup")
            mCompressedBackup = n != 0;
        else if (key == "state_change_timeout")
            mStateChangeTimeout = static_cast<unsigned int>(n);
        else if (key == "icu_data")
            mIcuData = value;
    }

    // <table>|<notify>|<quiet>|<parameters>|<SQL>
    void catalogLine(std::string const& entry, std::string const& value)
    {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Splits at the first four bars only, so the SQL may use '|' itself, as in "a || b".
        // "tracks|1|0|1|INSERT ..." gives tracks, 1, 0 and 1, and the rest is the statement.
        for (int i = 0; i < 4; ++i)
        {
            std::size_t const bar = value.find('|', start);
            if (bar == std::string::npos)
            {
                // With fewer than four bars the whole line is dropped and nothing is stored.
                return;
            }
            fields.push_back(trimmed(value.substr(start, bar - start)));
            start = bar + 1;
        }
        SDmsCatalogStatement statement;
        statement.table = CZyString(fields[0].c_str());
        statement.notify = std::atoi(fields[1].c_str());
        statement.quiet = std::atoi(fields[2].c_str());
        statement.parameters = std::atoi(fields[3].c_str());
        statement.sql = CZyString(trimmed(value.substr(start)).c_str());
        // A second line with the same entry name adds a statement instead of replacing the first.
        mCatalog.entries[entry].push_back(statement);
    }

    CCatalog mCatalog;
    CStartupScripts mScripts;
    tRoleValues mStartupParameters;
    CRecordingObserver mObserver;
    CSettingsProvider mSettings;
    CProcedures mProcedures;
    bool mVerifyOnOpen = true;
    bool mWaitForTransaction = false;
    bool mDeferSelect = false;
    unsigned int mCopyBufferSize = 65536u;
    // Appended to "wb" or "rb": a level only, a further "r" or "w" would
    // turn a save into a read.
    std::string mFirstGzipMode = "6";
    std::string mSecondGzipMode;
    bool mCompressedBackup = false;
    unsigned int mStateChangeTimeout = 5000u;
    std::string mIcuData = "icudt40l.dat";
    std::vector<std::pair<std::string, std::string>> mCollationLocales;
    // Declared before mCollationKeys and thus destroyed after it, so the pointers in that list
    // never outlive their keys.
    std::vector<std::unique_ptr<CCollationKey>> mKeys;
    tDmsCollationKeys mCollationKeys;
};

// Null before the first getInstance and after releaseInstance.
CConfiguration* sConfiguration = nullptr;
} // namespace

// C linkage gives the function a plain symbol name, by which a program that loads the library can
// look it up. The file is read on the first call; later calls return the same object.
extern "C" __attribute__((visibility("default"))) IDmsServiceConfiguration* getInstance()
{
    if (sConfiguration == nullptr)
    {
        sConfiguration = new CConfiguration();
    }
    return sConfiguration;
}

extern "C" __attribute__((visibility("default"))) void releaseInstance()
{
    delete sConfiguration;
    // The reset lets a later getInstance read the configuration afresh. Releasing without an
    // instance does nothing, as deleting a null pointer has no effect.
    sConfiguration = nullptr;
}
