#include <most/sim/RingCore.hpp>

#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace mostsim
{

namespace
{
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// A number in decimal or 0x-hex; false when it is not one or out of range.
bool number(const std::string& s, unsigned long max, unsigned long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = strtoul(s.c_str(), &end, 0);
    return errno == 0 && end && *end == 0 && out <= max && s[0] != '-';
}

std::string hex4(unsigned v)
{
    char b[8];
    snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
    return b;
}
} // namespace

CRingCore::CRingCore(const std::vector<std::string>& order,
                     std::function<void(const std::string&, const std::string&)> log)
    : mLog(std::move(log))
{
    for (const std::string& n : order)
    {
        Node node;
        node.name = n;
        mNodes.push_back(node);
    }
}

int CRingCore::find(const std::string& name) const
{
    for (size_t i = 0; i < mNodes.size(); ++i)
        if (mNodes[i].name == name)
            return int(i);
    return -1;
}

bool CRingCore::hasNode(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    return find(name) >= 0;
}

void CRingCore::setFrontEnd(const std::string& node, IRingFrontEnd* fe)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    int i = find(node);
    if (i >= 0)
        mNodes[size_t(i)].fe = fe;
}

int CRingCore::position(int index) const
{
    if (!mNodes[size_t(index)].member)
        return -1;
    int p = 0;
    for (int i = 0; i < index; ++i)
        if (mNodes[size_t(i)].member)
            ++p;
    return p;
}

uint8_t CRingCore::toldPosition(int index) const
{
    int told = mNodes[size_t(index)].toldPosition;
    return uint8_t(told >= 0 ? told : position(index));
}

bool CRingCore::loses(Node& n)
{
    if (n.silent)
        return true;
    if (n.drop <= 0)
        return false;
    --n.drop;
    return true;
}

uint16_t CRingCore::address(int index) const
{
    const Node& n = mNodes[size_t(index)];
    if (n.addrSet)
        return n.addr;
    int p = position(index);
    return p < 0 ? 0xFFFF : uint16_t(0x0100 + p);
}

uint16_t CRingCore::addressOf(const std::string& node) const
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    int i = find(node);
    return i < 0 ? 0xFFFF : address(i);
}

int CRingCore::members() const
{
    int m = 0;
    for (const Node& n : mNodes)
        m += n.member ? 1 : 0;
    return m;
}

void CRingCore::unlock()
{
    if (!mLocked)
        return;
    mLocked = false;
    for (const Node& n : mNodes)
        if (n.fe && n.started)
        {
            n.fe->onLock(false);
            n.fe->onNetOff();
        }
    if (mLog)
        mLog("ring", "state=unlocked");
}

// Locks the ring when every member's INIC runs and nothing breaks it; force
// unlocks first (the ring's make-up changed).
void CRingCore::update(bool force)
{
    bool lockable = !mBroken && members() > 0;
    for (const Node& n : mNodes)
        if (n.member && !n.started)
            lockable = false;
    if (mLocked && (force || !lockable))
        unlock();
    if (mLocked || !lockable)
        return;
    mLocked = true;
    mMpr = uint8_t(members());
    if (mLog)
        mLog("ring", "state=locked mpr=" + std::to_string(mMpr) + " boundary=" + std::to_string(mBoundary));
    for (size_t i = 0; i < mNodes.size(); ++i)
    {
        const Node& n = mNodes[i];
        if (!n.member || !n.fe)
            continue;
        uint8_t pos = toldPosition(int(i));
        n.fe->onLock(true);
        n.fe->onNetOn(mMpr, pos, mBoundary);
        n.fe->onAddress(address(int(i)));
        n.fe->onNodeCount(mMpr, pos);
    }
}

int CRingCore::command(const std::string& line)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    std::vector<std::string> w = words(line);
    if (w.empty())
        return EINVAL;
    const std::string& cmd = w[0];
    auto node = [&](size_t k) { return w.size() > k ? find(w[k]) : -1; };
    unsigned long v = 0, v2 = 0;
    int result = 0;
    if ((cmd == "start" || cmd == "stop") && w.size() == 2 && node(1) >= 0)
    {
        mNodes[size_t(node(1))].started = cmd == "start";
        update(false);
    }
    else if (cmd == "break" && w.size() == 2 && number(w[1], 63, v))
    {
        mBroken = true;
        update(false);
    }
    else if (cmd == "heal" && w.size() == 1)
    {
        mBroken = false;
        update(false);
    }
    else if ((cmd == "join" || cmd == "leave") && w.size() == 2 && node(1) >= 0)
    {
        Node& n = mNodes[size_t(node(1))];
        bool member = cmd == "join";
        if (n.member != member)
        {
            // The leaver hears the unlock too.
            unlock();
            n.member = member;
            update(true);
        }
    }
    else if (cmd == "addr" && (w.size() == 3 || w.size() == 4) && node(1) >= 0 && number(w[2], 0x0FFF, v) &&
             (w.size() == 3 || number(w[3], 0x0FFF, v2)))
    {
        Node& n = mNodes[size_t(node(1))];
        n.addrSet = true;
        n.addr = uint16_t(v);
        if (w.size() == 4)
            n.group = uint16_t(v2);
        if (n.fe && mLocked && n.member)
            n.fe->onAddress(n.addr);
    }
    else if (cmd == "boundary" && w.size() == 2 && number(w[1], 255, v))
        setBoundary(uint8_t(v));
    else if (cmd == "drop" && w.size() == 3 && node(1) >= 0 && number(w[2], 1000000, v))
        mNodes[size_t(node(1))].drop = int(v);
    else if (cmd == "silent" && w.size() == 3 && node(1) >= 0 && (w[2] == "on" || w[2] == "off"))
        mNodes[size_t(node(1))].silent = w[2] == "on";
    else if (cmd == "npr" && w.size() == 3 && node(1) >= 0 && number(w[2], 255, v))
        mNodes[size_t(node(1))].toldPosition = int(v);
    else if ((cmd == "fblock" || cmd == "txstatus" || cmd == "codingerrors" || cmd == "version" || cmd == "reason" ||
              cmd == "reset") &&
             node(1) >= 0 && mNodes[size_t(node(1))].fe)
        result = mNodes[size_t(node(1))].fe->command(w);
    else if (cmd == "fragment")
    {
        result = EINVAL;
        for (Node& n : mNodes)
            if (n.fe)
                result = n.fe->command(w);
    }
    else
        result = EINVAL;
    if (mLog)
        mLog("ctl", "cmd=" + line + " result=" + std::to_string(result));
    return result;
}

std::string CRingCore::status() const
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    std::string out;
    char buf[160];
    for (size_t i = 0; i < mNodes.size(); ++i)
    {
        const Node& n = mNodes[i];
        int p = position(int(i));
        snprintf(buf, sizeof buf, "node %s pos %s addr 0x%04x %s\n", n.name.c_str(),
                 p < 0 ? "-" : std::to_string(p).c_str(), unsigned(address(int(i))), n.started ? "started" : "stopped");
        out += buf;
    }
    snprintf(buf, sizeof buf, "ring %s mpr %u boundary %u\n", mLocked ? "locked" : "unlocked",
             unsigned(mLocked ? mMpr : 0), unsigned(mBoundary));
    return out + buf;
}

void CRingCore::send(const std::string& from, Message m)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    int s = find(from);
    if (s < 0)
        return;
    Node& sender = mNodes[size_t(s)];
    m.source = address(s);
    std::string what = "from=" + from + " to=" + hex4(m.target) + " fb=" + hex4(m.fblock).substr(2) +
                       " func=" + hex4(m.function) + " op=" + std::to_string(m.opType);
    const bool linked = m.type == 4;
    if (m.kind == 2)
        what += " packet type=" + std::to_string(m.type);
    // Every line of the message ends with its payload, in the kit's form.
    const std::string data = " " + devsim::TransactionLog::bytes("data", m.payload.data(), m.payload.size());
    if (!mLocked)
    {
        int status = linked ? TX_PACKET_FAILED : TX_FAILED;
        if (mLog)
            mLog("deliver", what + " status=" + std::to_string(status) + data);
        if (m.txControl == 1 && sender.fe)
            sender.fe->onTxStatus(status, m);
        return;
    }
    if (linked)
    {
        // Only to the device at the other end of an open connection.
        int to = nodeOfAddress(m.target);
        const PacketLink* link = to >= 0 ? packetLink(s, to, m.fblock, m.instance) : nullptr;
        if (link && loses(mNodes[size_t(to)]))
        {
            if (mLog)
                mLog("drop", what + " node=" + mNodes[size_t(to)].name + data);
            return; // lost without a status
        }
        int status = link ? TX_PACKET_OK : TX_PACKET_FAILED;
        if (mLog)
            mLog("deliver",
                 what + " status=" + std::to_string(status) + (link ? " nodes=" + mNodes[size_t(to)].name : "") + data);
        if (link && mNodes[size_t(to)].fe)
            mNodes[size_t(to)].fe->onMessage(m);
        if (m.txControl == 1 && sender.fe)
            sender.fe->onTxStatus(status, m);
        return;
    }
    std::string reached;
    bool dropped = false;
    int delivered = 0;
    for (size_t i = 0; i < mNodes.size(); ++i)
    {
        Node& n = mNodes[i];
        int p = position(int(i));
        if (p < 0 || int(i) == s)
            continue;
        bool hit =
            m.target == address(int(i)) || m.target == 0x0400 + p || m.target == n.group || m.target == kBroadcast;
        if (!hit)
            continue;
        if (loses(n))
        {
            dropped = true;
            if (mLog)
                mLog("drop", what + " node=" + n.name + data);
            continue;
        }
        ++delivered;
        reached += (reached.empty() ? "" : ",") + n.name;
        if (n.fe)
            n.fe->onMessage(m);
    }
    if (dropped && !delivered)
        return; // lost without a status
    int status = delivered ? TX_DELIVERED : TX_WRONG_TARGET;
    if (mLog)
        mLog("deliver",
             what + " status=" + std::to_string(status) + (reached.empty() ? "" : " nodes=" + reached) + data);
    if (m.txControl == 1 && sender.fe)
        sender.fe->onTxStatus(status, m);
}

} // namespace mostsim
