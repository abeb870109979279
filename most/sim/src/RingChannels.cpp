// The ring's book of the nodes' own requests: start and stop of their INIC,
// packet connections, and the synchronous channels (boundary, free channels,
// connection labels, sockets and connections per node). Channels are booked,
// not streamed.
#include <most/sim/InicFrames.hpp>
#include <most/sim/RingCore.hpp>

#include <algorithm>
#include <cstdio>

namespace mostsim
{

namespace
{
std::string hex(uint16_t v)
{
    char b[8];
    snprintf(b, sizeof b, "%04X", unsigned(v));
    return b;
}
} // namespace

int CRingCore::nodeOfAddress(uint16_t a) const
{
    for (size_t i = 0; i < mNodes.size(); ++i)
    {
        int p = position(int(i));
        if (p >= 0 && (address(int(i)) == a || a == 0x0400 + p))
            return int(i);
    }
    return -1;
}

const CRingCore::PacketLink* CRingCore::packetLink(int a, int b, uint8_t fblock, uint8_t instance) const
{
    for (const PacketLink& l : mPacketLinks)
        if (((l.from == a && l.to == b) || (l.from == b && l.to == a)) && l.fblock == fblock && l.instance == instance)
            return &l;
    return nullptr;
}

void CRingCore::nodeCommand(const std::string& node, const std::string& cmd)
{
    if (cmd == "start" || cmd == "stop")
        command(cmd + " " + node);
}

void CRingCore::setBoundary(uint8_t boundary)
{
    bool changed = boundary != mBoundary;
    mBoundary = boundary;
    if (!changed || !mLocked)
        return;
    if (mLog)
        mLog("ring", "boundary=" + std::to_string(boundary));
    for (size_t i = 0; i < mNodes.size(); ++i)
        if (mNodes[i].fe && position(int(i)) >= 0)
            mNodes[i].fe->onBoundary(boundary);
}

void CRingCore::packetConnect(const std::string& node, const PacketConnect& c)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    int from = find(node);
    if (from < 0)
        return;
    int to = nodeOfAddress(c.target);
    uint8_t result;
    if (c.op == 2)
    {
        mPacketLinks.erase(std::remove_if(mPacketLinks.begin(), mPacketLinks.end(),
                                          [&](const PacketLink& l) {
                                              return l.from == from && l.to == to && l.fblock == c.fblock &&
                                                     l.instance == c.instance;
                                          }),
                           mPacketLinks.end());
        result = CONNECT_CLOSED;
    }
    else if (mLocked && to >= 0 && to != from && position(from) >= 0)
    {
        if (!packetLink(from, to, c.fblock, c.instance))
            mPacketLinks.push_back(PacketLink{from, to, c.fblock, c.instance});
        result = CONNECT_OK;
    }
    else
        result = CONNECT_FAILED;
    if (mLog)
        mLog("connect", "from=" + node + " to=" + hex(c.target) + " fb=" + hex(c.fblock).substr(2) +
                            " inst=" + hex(c.instance).substr(2) + " op=" + std::to_string(c.op) +
                            " result=" + std::to_string(result));
    if (mNodes[size_t(from)].fe)
        mNodes[size_t(from)].fe->onConnectAnswer(c, result);
}

void CRingCore::resource(const std::string& node, uint16_t tag, uint8_t op, const std::vector<uint8_t>& params)
{
    std::lock_guard<std::recursive_mutex> g(mMutex);
    int n = find(node);
    if (n < 0)
        return;
    std::vector<uint8_t> info;
    uint8_t status = resourceLocked(n, op, params, info);
    if (mLog)
        mLog("resource", "node=" + node + " op=" + std::to_string(op) + " status=" + std::to_string(status));
    if (mNodes[size_t(n)].fe)
        mNodes[size_t(n)].fe->onResourceAnswer(tag, op, status, info);
}

void CRingCore::announceLabels()
{
    for (size_t i = 0; i < mNodes.size(); ++i)
    {
        if (!mNodes[i].fe)
            continue;
        std::vector<uint16_t> labels;
        for (const Socket& s : mSockets)
            if (s.node != int(i) && s.label != 0xFFFF && s.direction == 1)
                labels.push_back(s.label);
        mNodes[i].fe->onRemoteLabels(labels);
    }
}

uint8_t CRingCore::resourceLocked(int n, uint8_t op, const std::vector<uint8_t>& p, std::vector<uint8_t>& info)
{
    const uint8_t kOk = 0, kFailed = 3;
    auto socketOf = [&](uint8_t handle)
    {
        return std::find_if(mSockets.begin(), mSockets.end(),
                            [&](const Socket& s) { return s.node == n && s.handle == handle; });
    };
    auto sourceOf = [&](uint16_t label)
    {
        return std::find_if(mSockets.begin(), mSockets.end(),
                            [&](const Socket& s) { return s.label == label && s.direction == 1; });
    };
    switch (op)
    {
    case inic::RES_CREATE_SOCKET:
    case inic::RES_CREATE_PARTITION:
    {
        if (p.size() != inic::kSocketParams)
            return kFailed;
        Socket s{n, 0, p[0], p[1], p[2], p[3], inic::get16(p.data() + 4), {}};
        if (op == inic::RES_CREATE_SOCKET && s.kind == 2 && s.direction == 1)
        {
            // A MOST source: free synchronous channels below the boundary.
            s.label = 0xFFFF;
            if (s.dataType == 0 && s.bandwidth > 0)
            {
                std::vector<bool> used(mBoundary, false);
                for (const Socket& o : mSockets)
                    if (o.direction == 1)
                        for (uint8_t c : o.channels)
                            if (c < used.size())
                                used[c] = true;
                for (size_t c = 0; c < used.size() && s.channels.size() < s.bandwidth; ++c)
                    if (!used[c])
                        s.channels.push_back(uint8_t(c));
                if (s.channels.size() < s.bandwidth)
                    return kFailed;
                s.label = uint16_t(0x0100 + s.channels[0]);
            }
        }
        else if (op == inic::RES_CREATE_SOCKET && s.kind == 2)
        {
            // A MOST sink: the channels of its label's source.
            auto src = sourceOf(s.label);
            if (src == mSockets.end())
                return kFailed;
            s.channels = src->channels;
        }
        else
            s.label = 0xFFFF;
        s.handle = mNextHandle++;
        if (mNextHandle == 0xFF)
            mNextHandle = 1;
        mSockets.push_back(s);
        info.push_back(s.handle);
        inic::put16(info, s.label);
        info.insert(info.end(), s.channels.begin(), s.channels.end());
        announceLabels();
        return kOk;
    }
    case inic::RES_DESTROY_SOCKET:
    case inic::RES_CONFIGURE_SOCKET:
    {
        if (p.size() != inic::kSocketParams)
            return kFailed;
        auto it = socketOf(p[6]);
        if (it == mSockets.end())
            return kFailed;
        if (op == inic::RES_DESTROY_SOCKET)
        {
            mSockets.erase(it);
            announceLabels();
        }
        return kOk;
    }
    case inic::RES_CONNECT:
    case inic::RES_DISCONNECT:
    {
        if (p.size() != 3)
            return kFailed;
        if (op == inic::RES_DISCONNECT)
        {
            auto it = std::find_if(mConnections.begin(), mConnections.end(),
                                   [&](const Connection& c) { return c.node == n && c.id == p[0]; });
            if (it == mConnections.end())
                return kFailed;
            mConnections.erase(it);
            info.push_back(p[0]);
            return kOk;
        }
        if (socketOf(p[1]) == mSockets.end() || socketOf(p[2]) == mSockets.end())
            return kFailed;
        uint8_t id = 0;
        while (std::any_of(mConnections.begin(), mConnections.end(),
                           [&](const Connection& c) { return c.node == n && c.id == id; }))
            ++id;
        mConnections.push_back(Connection{n, id, p[1], p[2]});
        info.push_back(id);
        return kOk;
    }
    case inic::RES_DEALLOCATE:
    {
        if (p.size() != 2)
            return kFailed;
        uint16_t label = inic::get16(p.data());
        auto it = sourceOf(label);
        if (it == mSockets.end())
            return kFailed;
        mSockets.erase(it);
        announceLabels();
        inic::put16(info, label);
        return kOk;
    }
    case inic::RES_REMOTE_GET_SOURCE:
    {
        if (p.size() != 2)
            return kFailed;
        auto it = sourceOf(inic::get16(p.data()));
        return it != mSockets.end() && it->node != n ? kOk : kFailed;
    }
    case inic::RES_SET_BOUNDARY:
    {
        if (p.size() != 1)
            return kFailed;
        for (const Socket& s : mSockets)
            for (uint8_t c : s.channels)
                if (c >= p[0])
                    return kFailed;
        setBoundary(p[0]);
        return kOk;
    }
    case inic::RES_MUTE:
    case inic::RES_DEMUTE:
        return p.size() == 1 && std::any_of(mConnections.begin(), mConnections.end(),
                                            [&](const Connection& c) { return c.node == n && c.id == p[0]; })
                   ? kOk
                   : kFailed;
    case inic::RES_OPEN_PORT:
    case inic::RES_SET_MUTE_MODE:
        return kOk;
    default:
        return kFailed;
    }
}

} // namespace mostsim
