// pers-client's commands of the deletion and factory-settings requests.
// Lines printed: "delete 0|1", "resetDefault 0|1", "resetFactory 0|1",
// "setFs 0|1", "getFs N REC ..." with REC "APP/IF/SCOPE/PROFILE/ID/OP:TEXT",
// "NAME failed R" for an error answer.
// stdin:
//   "delete SCOPE PROFILE [APP/IF ...]"
//   "resetDefault [KEY ...]", "resetFactory [KEY ...]", "getFs FSSCOPE [KEY ...]"
//     with KEY "APP/IF/SCOPE/PROFILE/ID" (PROFILE 255: every profile)
//   "setFs FSSCOPE [APP/IF/SCOPE/PROFILE/ID:TEXT ...]"
#pragma once

#include <interfaces/DSYSPersistencyFscClientBase.hpp>

#include "../../../tests/helpers/PersProcess.hpp"

#include <istream>
#include <string>

namespace persclient
{
// "APP/IF": the interface name is all after the first '/', so that a name
// with a '/' can be sent.
inline DSYSPersistency::PersistencyLogin login(std::string const& word)
{
    // Without a '/' the whole word is the application name and the interface name is empty.
    // "A/B/C" gives "A" and "B/C".
    std::size_t const slash = word.find('/');
    std::string const itf = slash == std::string::npos ? std::string() : word.substr(slash + 1);
    return DSYSPersistency::PersistencyLogin(CZyString(word.substr(0, slash).c_str()), CZyString(itf.c_str()));
}

inline DSYSPersistency::tLogins readLogins(std::istream& in)
{
    DSYSPersistency::tLogins logins;
    std::string word;
    // Reads to the end of the stream; no words give an empty list.
    while (in >> word)
        logins.push_back(login(word));
    return logins;
}

// "APP/IF/SCOPE/PROFILE/ID[:TEXT]", the last three fields from the right.
inline DSYSPersistency::PersistencyClientData readRecord(std::string word)
{
    std::string text;
    // Cuts at the first ':', so the text may hold further colons but the names may not.
    std::size_t const colon = word.find(':');
    if (colon != std::string::npos)
    {
        text = word.substr(colon + 1);
        word.resize(colon);
    }
    // Scope, profile and id, in this order. They are filled from the right so that slashes in the
    // interface name stay with the name: "App/If/2/1/5:hello" yields id 5, then profile 1, then
    // scope 2, and leaves "App/If" for login.
    unsigned long numbers[3] = {0, 0, 0};
    for (int i = 2; i >= 0; --i)
    {
        std::size_t const slash = word.rfind('/');
        std::string const field = slash == std::string::npos ? word : word.substr(slash + 1);
        // An empty or absent field counts as 0. A field that does not begin with a number makes
        // std::stoul throw, and nothing here catches it.
        numbers[i] = field.empty() ? 0ul : std::stoul(field);
        // With no '/' left the word becomes empty, so the remaining numbers are 0 and both names
        // are empty: "5" alone is just id 5.
        word.resize(slash == std::string::npos ? 0u : slash);
    }
    DSYSPersistency::PersistencyLogin const names = login(word);
    CZyBuffer data(static_cast<unsigned int>(text.size()));
    // An empty text leaves a buffer of size 0 and nothing to copy.
    if (!text.empty())
        data.copyTo(text.data(), static_cast<unsigned int>(text.size()), 0);
    return DSYSPersistency::PersistencyClientData(names.applicationName, names.interfaceName,
                                                  static_cast<tZyInt32>(numbers[0]), static_cast<tZyUInt8>(numbers[1]),
                                                  static_cast<tZyUInt32>(numbers[2]), 0, 0, 0, data);
}

// command sends a request and returns; the answer arrives later in one of the response or failed
// methods, which print it as one line. The object passes itself as the receiver, so it has to live
// until the answers have come.
class CFscUser : public CDSYSPersistencyFscClientBase
{
public:
    CFscUser() : CDSYSPersistencyFscClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { persSay("fsc connected"); }
    void componentDisconnected(CZyProxyBase&) override { persSay("fsc disconnected"); }
    void responseResetToDefaultSettings(bool ok) override { persSay(std::string("resetDefault ") + (ok ? "1" : "0")); }
    void responseResetToFactorySettings(bool ok) override { persSay(std::string("resetFactory ") + (ok ? "1" : "0")); }
    void responseSetFactorySettings(bool ok) override { persSay(std::string("setFs ") + (ok ? "1" : "0")); }
    void responseGetFactorySettings(DSYSPersistency::tClientData const& items) override
    {
        std::string line = "getFs " + std::to_string(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            DSYSPersistency::PersistencyClientData const& r = items[i];
            // Same layout as the words readRecord takes, with the operation added after the id, so
            // a printed record cannot be fed back to setFs unchanged.
            line += std::string(" ") + r.applicationName.getBuffer() + "/" + r.interfaceName.getBuffer() + "/" +
                    std::to_string(r.scope) + "/" + std::to_string(r.profile) + "/" + std::to_string(r.id) + "/" +
                    std::to_string(r.operation) + ":" + persBytes(r.data);
        }
        persSay(line);
    }
    void requestResetToDefaultSettingsFailed(ZyServices::ResultType r) override { failed("resetDefault", r); }
    void requestResetToFactorySettingsFailed(ZyServices::ResultType r) override { failed("resetFactory", r); }
    void requestSetFactorySettingsFailed(ZyServices::ResultType r) override { failed("setFs", r); }
    void requestGetFactorySettingsFailed(ZyServices::ResultType r) override { failed("getFs", r); }

    // Whether the verb was one of this file's.
    bool command(std::string const& verb, std::istream& in)
    {
        // Read only for the two verbs that carry it. If it is not a number the stream fails, the
        // scope stays 0 and the loop below reads no words.
        tZyInt32 fsScope = 0;
        if (verb == "getFs" || verb == "setFs")
            in >> fsScope;
        else if (verb != "resetDefault" && verb != "resetFactory")
            return false;
        // Every word goes into both lists, as keys and records share one syntax. Only setFs sends
        // the records; for the other verbs a ":TEXT" is parsed and then dropped with the rest of
        // the record.
        DSYSPersistency::tClientKeys keys;
        DSYSPersistency::tClientData records;
        std::string word;
        while (in >> word)
        {
            DSYSPersistency::PersistencyClientData const r = readRecord(word);
            records.push_back(r);
            keys.push_back(
                DSYSPersistency::PersistencyClientKey(r.applicationName, r.interfaceName, r.scope, r.profile, r.id));
        }
        int sequence = -1;
        if (verb == "resetDefault")
            sequence = getProxy()->requestResetToDefaultSettings(*this, keys);
        else if (verb == "resetFactory")
            sequence = getProxy()->requestResetToFactorySettings(*this, keys);
        else if (verb == "getFs")
            sequence = getProxy()->requestGetFactorySettings(*this, fsScope, keys);
        else
            sequence = getProxy()->requestSetFactorySettings(*this, fsScope, records);
        // A negative sequence means the request did not go out, so this line stands in for the
        // answer. The result is still true, because the verb was recognised and its words are used
        // up.
        if (sequence < 0)
            persSay(verb + " not sent");
        return true;
    }

private:
    // Prints the numeric value of the result, which a test can compare with the ZyServices
    // constants.
    static void failed(char const* what, ZyServices::ResultType result)
    {
        persSay(std::string(what) + " failed " + std::to_string(result));
    }
};
} // namespace persclient
