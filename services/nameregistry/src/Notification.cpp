/*
 * Creates notifications, connects them to their receivers, fires them, and compiles the patterns
 * they share once the compile cost has been estimated. Entries come from make or makeOwn, which
 * draw ids from one counter; fire then either queues a copy for another node or sends over a
 * descriptor from the caller's NotificationConnectionTable, connecting first if none is open.
 * Creation raises the live count and the destructor lowers it, so both must agree on which objects
 * count. Patterns are parsed by a small recursive descent that only adds up costs, and regcomp
 * runs only on those that pass.
 */
#include "Notification.hpp"

#include "ConnectionContext.hpp"
#include "Log.hpp"
#include "NotificationConnectionTable.hpp"
#include "RemoteNotificationProcessor.hpp"

#include <plat/neutrino.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdio>

namespace
{
std::atomic<std::uint32_t> gNextId{1};
std::atomic<std::uint32_t> gLive{0};
std::atomic<std::uint32_t> gCumulative{0};

// Any kind other than TCP and IPC becomes PULSE, including the -1 an entry starts with.
int tableKind(std::int32_t kind)
{
    if (kind == ConnectionInfo::TCP)
        return NotificationConnectionTable::TCP;
    if (kind == ConnectionInfo::IPC)
        return NotificationConnectionTable::IPC;
    return NotificationConnectionTable::PULSE;
}

int currentPriority()
{
    // 10 is the fallback that stands when the call leaves prio untouched.
    int prio = 10;
    plat_thread_get_priority(plat_thread_self(), &prio);
    return prio;
}

void addressText(std::uint32_t hostOrder, char* out, std::size_t size)
{
    std::snprintf(out, size, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFF, (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF,
                  hostOrder & 0xFF);
}
} // namespace

Notification* Notification::make(ConnectionInfo& info, const Wire::Target& target, NotificationConnectionTable& table)
{
    Notification* n = new Notification;
    n->id = gNextId.fetch_add(1);
    n->owner = info.sharedContext();
    n->kind = info.kind();
    n->code = target.code;
    n->value = target.value;
    n->chid = target.chid;
    n->pid = target.pid;
    n->nd = info.peer();
    ++gLive;
    ++gCumulative;
    Log::msg(3, "NOTIFICATION_ID %u", n->id);
    // Under strategy 1 the connection stays -1 and fire opens it on first use. An entry with a
    // nonzero nd needs none, because fire queues a copy instead.
    if (n->nd == 0 && Log::settings().strategy.load() != 1 && !n->connect(table))
    {
        // The destructor takes the live count back, but the id and the cumulative count stay used
        // up.
        delete n;
        return nullptr;
    }
    return n;
}

Notification* Notification::makeOwn()
{
    Notification* n = new Notification;
    n->id = gNextId.fetch_add(1);
    ++gLive;
    ++gCumulative;
    Log::msg(3, "NOTIFICATION_ID %u", n->id);
    return n;
}

Notification* Notification::copy() const
{
    Notification* c = new Notification(*this);
    c->next = nullptr;
    // The table's reference belongs to the original, so a copy must not carry a descriptor that
    // could be released twice.
    c->connection = -1;
    // This copy never raised gLive, so its destructor must not lower it.
    c->counted = false;
    return c;
}

// Only the count is settled here. A reference held through connection is given back separately,
// with NotificationConnectionTable::release.
Notification::~Notification()
{
    if (counted)
        --gLive;
}

std::uint32_t Notification::liveCount()
{
    return gLive.load();
}
std::uint32_t Notification::cumulativeCount()
{
    return gCumulative.load();
}

void Notification::targetText(char* out, std::size_t size) const
{
    if (kind == ConnectionInfo::IPC)
        std::snprintf(out, size, "IPC PORT:%d, CODE: %d VALUE: %d", static_cast<int>(chid), static_cast<int>(code),
                      static_cast<int>(value));
    else if (kind == ConnectionInfo::TCP)
    {
        char peer[20], sent[20];
        // The byte orders differ: nd is in host order, while pid and chid carry a TCP target's
        // address and port in network order and need converting first.
        addressText(nd, peer, sizeof peer);
        addressText(ntohl(pid), sent, sizeof sent);
        std::snprintf(out, size, "IP:%s, IP-TRANSMITTED:%s, PORT:%d, VALUE: %d", peer, sent,
                      static_cast<int>(ntohs(static_cast<std::uint16_t>(chid))), static_cast<int>(value));
    }
    else
        std::snprintf(out, size, "NID:%d, PID:%d, CHID:%d, CODE: %d VALUE: %d", static_cast<int>(nd),
                      static_cast<int>(pid), static_cast<int>(chid), static_cast<int>(code), static_cast<int>(value));
}

bool Notification::connect(NotificationConnectionTable& table)
{
    char text[128];
    targetText(text, sizeof text);
    const int kindOfTable = tableKind(kind);
    // An IPC target is addressed by its port in chid; the other kinds pass pid here and chid as
    // the last argument.
    const std::uint32_t address = kindOfTable == NotificationConnectionTable::IPC ? chid : pid;
    const int c = table.open(kindOfTable, nd, address, chid);
    if (c < 0)
    {
        Log::err("Error connecting to %s", text);
        return false;
    }
    connection = c;
    // The connecting thread's priority is kept for every later send, whichever thread fires.
    priority = currentPriority();
    Log::msg(3, "Notification connected. %s", text);
    return true;
}

void Notification::fire(NotificationConnectionTable& table)
{
    if (nd != 0)
    {
        // The queue gets its own object, so this entry can be changed or deleted while the copy
        // waits.
        RemoteNotificationProcessor::instance().add(copy());
        return;
    }
    Log::msg(3, "+SENDING NOTIFICATION -%d- CODE:%d VALUE:%d", static_cast<int>(id), static_cast<int>(code),
             static_cast<int>(value));
    if (connection < 0 && !connect(table))
    {
        // Later firings of this entry send nothing useful.
        code = value = chid = pid = 0;
        return;
    }
    table.send(connection, priority, id, code, value);
}

namespace
{
// What a pattern costs to compile, in the nodes the compiler expands it to:
// a bounded repetition copies its operand once per count and "+" copies it
// once more, so nested or stacked repetitions multiply. Counted saturating
// at the bound; a pattern the compiler would refuse anyway may count as cheap.
// Apart from its size, a repetition of an operand that matches the empty
// text ("a?+", "((a?)+)+") grows the compiler's work about fourfold per
// level: only a few such levels are taken.
class PatternCost
{
public:
    static const std::uint64_t kBound = 4096;
    static const int kMaxEmptyRepeats = 4;

    explicit PatternCost(const char* p) : mAt(p) {}

    std::uint64_t total()
    {
        const Info i = alternation(0);
        if (*mAt || i.emptyRepeats > kMaxEmptyRepeats)
            return kBound + 1; // a stray ")" left over: keep conservative
        return i.cost;
    }

private:
    struct Info
    {
        std::uint64_t cost;
        bool empty;       // matches the empty text
        int emptyRepeats; // deepest nesting of repetitions of such operands
    };

    // Results stop at kBound + 1, which stands for "too much", so sums of long patterns cannot
    // wrap round.
    static std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a + b > kBound ? kBound + 1 : a + b; }
    static std::uint64_t mul(std::uint64_t a, std::uint64_t b)
    {
        if (a == 0 || b == 0)
            return a + b; // an empty operand still costs its operator
        // Dividing first keeps a * b from overflowing: with b = 11, any a above 4097 / 11 = 372 is
        // already over the bound.
        return a > (kBound + 1) / b ? kBound + 1 : (a * b > kBound ? kBound + 1 : a * b);
    }

    Info alternation(int depth)
    {
        Info c = branch(depth);
        while (*mAt == '|')
        {
            ++mAt;
            const Info b = branch(depth);
            c.cost = add(add(c.cost, 1), b.cost);
            // One branch that matches the empty text is enough for the whole alternation, whereas
            // a sequence needs all its pieces to do so.
            c.empty = c.empty || b.empty;
            c.emptyRepeats = std::max(c.emptyRepeats, b.emptyRepeats);
        }
        return c;
    }

    Info branch(int depth)
    {
        // Zero cost and empty = true are the neutral start, so a branch without pieces, as in
        // "a|", counts as matching the empty text.
        Info c = {0, true, 0};
        // A ")" ends the branch only inside a group; at depth 0 it is taken as an ordinary atom,
        // so the loop always moves on.
        while (*mAt && *mAt != '|' && !(*mAt == ')' && depth > 0))
        {
            const Info p = piece(depth);
            c.cost = add(c.cost, p.cost);
            c.empty = c.empty && p.empty;
            c.emptyRepeats = std::max(c.emptyRepeats, p.emptyRepeats);
        }
        return c;
    }

    // Stacked operators multiply on the same operand. "(a{10}){10}" gives 1 * 11 = 11, plus 1 for
    // the group, then 12 * 11 = 132.
    Info piece(int depth)
    {
        Info c = atom(depth);
        for (;;)
        {
            if (*mAt == '*' || *mAt == '?')
            {
                ++mAt;
                c.cost = mul(c.cost, 2);
                c.empty = true;
            }
            else if (*mAt == '+')
            {
                ++mAt;
                c.cost = mul(c.cost, 2);
                // Counted apart from cost: "a?+++++" costs only 64, but its five repeats of an
                // empty operand exceed kMaxEmptyRepeats.
                c.emptyRepeats += c.empty ? 1 : 0;
            }
            else if (*mAt == '{' && std::isdigit(static_cast<unsigned char>(mAt[1])))
            {
                ++mAt;
                const std::uint64_t low = number();
                std::uint64_t high = low;
                if (*mAt == ',')
                {
                    ++mAt;
                    // An open upper end counts as one more than the lower: "{2,}" gives high = 3
                    // and a factor of 4, "{2,5}" a factor of 6.
                    high = std::isdigit(static_cast<unsigned char>(*mAt)) ? number() : low + 1;
                }
                if (*mAt == '}')
                    ++mAt;
                c.cost = mul(c.cost, (high > low ? high : low) + 1);
                // This must come before empty is updated, since it asks about the operand and not
                // the result: "a{0,3}" adds no level, but a "+" after it does.
                c.emptyRepeats += c.empty && high > 1 ? 1 : 0;
                c.empty = c.empty || low == 0;
            }
            else
                return c;
        }
    }

    std::uint64_t number()
    {
        std::uint64_t n = 0;
        while (std::isdigit(static_cast<unsigned char>(*mAt)))
        {
            // Growth stops once n passes kBound, yet the remaining digits are still consumed so
            // that parsing resumes behind the number.
            n = n > kBound ? n : n * 10 + static_cast<std::uint64_t>(*mAt - '0');
            ++mAt;
        }
        return n;
    }

    Info atom(int depth)
    {
        // The caller guarantees a character here. An operator with no operand, such as a leading
        // "*", is therefore read as a plain atom.
        const char ch = *mAt++;
        if (ch == '(')
        {
            Info c = alternation(depth + 1);
            if (*mAt == ')')
                ++mAt;
            c.cost = add(c.cost, 1);
            return c;
        }
        // The escaped character is skipped so that "\(" opens no group; after a trailing backslash
        // the position stays on the terminator.
        if (ch == '\\' && *mAt)
            ++mAt;
        else if (ch == '[')
            bracket();
        // Anchors match the empty text.
        return Info{1, ch == '^' || ch == '$', 0};
    }

    void bracket()
    {
        if (*mAt == '^')
            ++mAt;
        // A "]" in first place is a member of the set and not its end, as in "[]a]" or "[^]a]".
        if (*mAt == ']')
            ++mAt;
        while (*mAt && *mAt != ']')
        {
            // In "[[:alpha:]]" the first "]" closes only the class name, so the inner part is
            // skipped as a unit.
            if (*mAt == '[' && (mAt[1] == ':' || mAt[1] == '.' || mAt[1] == '='))
            {
                const char kind = mAt[1];
                mAt += 2;
                while (*mAt && !(mAt[0] == kind && mAt[1] == ']'))
                    ++mAt;
                if (*mAt)
                    mAt += 2;
            }
            else
                ++mAt;
        }
        if (*mAt)
            ++mAt;
    }

    const char* mAt;
};

const std::size_t kMaxPatternBytes = 1024;
} // namespace

bool patternWithinBound(const char* pattern)
{
    // Length is tested first because each "(" adds a level of recursion to the parse, and this
    // limit caps the depth.
    if (strnlen(pattern, kMaxPatternBytes + 1) > kMaxPatternBytes)
        return false;
    return PatternCost(pattern).total() <= PatternCost::kBound;
}

std::shared_ptr<regex_t> compilePattern(const char* pattern)
{
    if (!patternWithinBound(pattern))
    {
        Log::err("RegExp Error: pattern too costly /%.64s/", pattern);
        return std::shared_ptr<regex_t>();
    }
    regex_t* re = new regex_t;
    const int rc = regcomp(re, pattern, REG_EXTENDED | REG_NOSUB);
    if (rc != 0)
    {
        char text[256];
        regerror(rc, re, text, sizeof text);
        Log::err("RegExp Error: %s /%s/", text, pattern);
        // No regfree here: after a failed regcomp the contents of re are undefined, so only the
        // memory is returned.
        delete re;
        return std::shared_ptr<regex_t>();
    }
    // The last holder frees both what regcomp allocated inside the object and the object itself.
    return std::shared_ptr<regex_t>(re,
                                    [](regex_t* r)
                                    {
                                        regfree(r);
                                        delete r;
                                    });
}
