#include <contentwatch/CMCDRule.hpp>

#include <plat/fd.h>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace
{
CZyTraceScopeDef sTrace("ContentWatch_CMCDRule", "common");

char const* text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}
} // namespace

char const* const CMCDRule::sDevicePrefix = "/dev/mcd/";

char const* mcdStatusName(int status)
{
    switch (status)
    {
    case ContentWatch::MCDSTATUS_RULE_MATCH:
        return "MCDSTATUS_RULE_MATCH";
    case ContentWatch::MCDSTATUS_RULE_UNMATCH:
        return "MCDSTATUS_RULE_UNMATCH";
    case ContentWatch::MCDSTATUS_INITIALIZING:
        return "MCDSTATUS_INITIALIZING";
    default:
        return "!!UNKNOWN!!";
    }
}

CMCDRule::CMCDRule(CZyString const& name, bool eject)
    : mName(name), mFd(-1), mEject(eject), mStatus(ContentWatch::MCDSTATUS_INITIALIZING), mMatchedPaths(), mInitCount(0)
{
    ZY_ASSERT_MSG(name.getLength() > 0, "CMCDRule");
}

CMCDRule::~CMCDRule()
{
    if (mFd >= 0)
    {
        plat_close(mFd);
    }
}

void CMCDRule::initRule()
{
    CZyTraceScope const trace(sTrace);
    if (mStatus != ContentWatch::MCDSTATUS_INITIALIZING)
    {
        trace.sendFormattedWarning("Rule <%s>: initRule : already initialized", text(mName));
        return;
    }
    if (mInitCount < MAX_INIT_ATTEMPTS)
    {
        ++mInitCount;
        trace.sendFormattedMessage("Rule <%s>: initRule : try to initialize for the %i time", text(mName), mInitCount);
        doInitRule();
    }
    else if (mInitCount == MAX_INIT_ATTEMPTS)
    {
        trace.sendFormattedError(
            "Rule <%s>: initRule : maximum retry number to initialise has been exceeded (max=%i, cur=%i)", text(mName),
            static_cast<int>(MAX_INIT_ATTEMPTS), mInitCount);
        ++mInitCount;
    }
}

void CMCDRule::doInitRule()
{
    CZyTraceScope const trace(sTrace);
    std::string const path = std::string(sDevicePrefix) + text(mName);
    if (mFd < 0)
    {
        mFd = plat_open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (mFd < 0)
        {
            int const e = errno;
            trace.sendFormattedMessage("Rule <%s>: doInitRule : failed to open %s path with <%i|%s>", text(mName),
                                       path.c_str(), e, std::strerror(e));
            return;
        }
        trace.sendFormattedMessage("Rule <%s>: doInitRule : opened '%s -> %i' successfully!", text(mName), path.c_str(),
                                   mFd);
    }
    if (mEject)
    {
        mStatus = ContentWatch::MCDSTATUS_RULE_UNMATCH;
        trace.sendFormattedMessage("Rule <%s>: doInitRule : eject rule, initialized successfully", text(mName));
    }
    else if (doUpdateRuleStatus(nullptr))
    {
        trace.sendFormattedMessage("Rule <%s>: doInitRule : initialised successfully", text(mName));
    }
    else
    {
        trace.sendFormattedWarning("Rule <%s>: doInitRule : initialization failed, unable to read current status",
                                   text(mName));
    }
}

bool CMCDRule::doUpdateRuleStatus(CZyString* path)
{
    CZyTraceScope const trace(sTrace);
    if (plat_lseek(mFd, 0, SEEK_SET) < 0)
    {
        int const e = errno;
        trace.sendFormattedWarning("lseek() failed with <%i|%s>", e, std::strerror(e));
        return false;
    }
    char buffer[READ_BUFFER_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    ssize_t const n = plat_read(mFd, buffer, sizeof buffer);
    buffer[READ_BUFFER_SIZE - 1] = '\0';
    if (n > 0)
    {
        mStatus = ContentWatch::MCDSTATUS_RULE_MATCH;
        CZyString const read(buffer);
        bool known = false;
        for (CZyString const& p : mMatchedPaths)
        {
            known = known || p == read;
        }
        if (known)
        {
            trace.sendFormattedMessage("Rule <%s>: unexpected stop rule! Device path duplication detected!",
                                       text(mName));
        }
        else
        {
            mMatchedPaths.push_back(read);
        }
        if (path != nullptr)
        {
            *path = read;
        }
        trace.sendFormattedMessage("Rule <%s>: doUpdateRuleStatus : MATCHED for <%s> (total %i)", text(mName), buffer,
                                   static_cast<int>(mMatchedPaths.size()));
        return true;
    }
    if (n == 0 || errno == EAGAIN)
    {
        mStatus = ContentWatch::MCDSTATUS_RULE_UNMATCH;
        return true;
    }
    int const e = errno;
    trace.sendFormattedWarning("read() failed with <%i|%s>", e, std::strerror(e));
    return false;
}

bool CMCDRule::updateRule(CZyString& path)
{
    CZyTraceScope const trace(sTrace);
    if (mFd < 0)
    {
        trace.sendFormattedError("Rule <%s>: updateRule : unable to update -> not initialized yet", text(mName));
        return false;
    }
    CZyString read;
    if (!doUpdateRuleStatus(&read))
    {
        trace.sendFormattedWarning("Rule <%s>: updateRule : failed due to I/O error", text(mName));
        return false;
    }
    if (read.getLength() == 0)
    {
        return false;
    }
    path = read;
    if (mEject)
    {
        mMatchedPaths.clear();
    }
    return true;
}

bool CMCDRule::removeMatchedPath(CZyString const& path)
{
    for (int i = 0; i < static_cast<int>(mMatchedPaths.size()); ++i)
    {
        if (mMatchedPaths[static_cast<std::size_t>(i)] == path)
        {
            mMatchedPaths.erase(i);
            return true;
        }
    }
    return false;
}
