#ifndef CONTENTWATCH_CMCDRULE_HPP
#define CONTENTWATCH_CMCDRULE_HPP

// One rule device of the platform's media-content detector,
// "/dev/mcd/<name>": reading it gives the path of the latest medium that
// matches the rule, or nothing. The eject rule's device gives the path of
// the latest removed medium.
#include <interfaces/ContentWatchEvents.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

class CMCDRule
{
public:
    static char const* const sDevicePrefix;
    static constexpr int MAX_INIT_ATTEMPTS = 10;
    // 256 bytes of text and a terminator.
    static constexpr int READ_BUFFER_SIZE = 257;

    CMCDRule(CZyString const& name, bool eject);
    virtual ~CMCDRule();
    CMCDRule(CMCDRule const&) = delete;
    CMCDRule& operator=(CMCDRule const&) = delete;

    // Opens the device while initialising, at most MAX_INIT_ATTEMPTS times.
    void initRule();
    // Whether a path was read (into path).
    bool updateRule(CZyString& path);
    // Whether path was matched; it is not any more.
    bool removeMatchedPath(CZyString const& path);

    CZyString const& getName() const { return mName; }
    int getFd() const { return mFd; }
    bool isEject() const { return mEject; }
    ContentWatch::McdStatus getStatus() const { return mStatus; }
    TZyVector<CZyString> const& getMatchedPaths() const { return mMatchedPaths; }
    int getInitCount() const { return mInitCount; }

private:
    void doInitRule();
    bool doUpdateRuleStatus(CZyString* path);

    CZyString mName;
    int mFd;
    bool mEject;
    ContentWatch::McdStatus mStatus;
    TZyVector<CZyString> mMatchedPaths;
    int mInitCount;
};

// Text of a status as traces show it.
char const* mcdStatusName(int status);

#endif
