// The intelligent mute handler of the resource manager: one pass over the
// MOST sinks at a time, one mute or demute job at a time, each job's answer
// continuing the pass.
#include <most/GNalResJobs.hpp>
#include <most/GNalTypes.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>

namespace
{
CZyTraceScopeDef sIMute("sys_most_resource_CGNalResManager", "iMute");
#define IM "CGNalResManager::IntelligentMuteHandler: "

// Indexed by the event number, so the order has to follow the numbering of the events, and a
// number without a name needs a placeholder to keep the later names in place.
char const* const kNames[] = {"imINIT",
                              "imNET_ON",
                              "imNET_OFF",
                              "imNET_Unlock",
                              "imNET_Stablelock",
                              "imSYSTEMSTATE_NOT_OK",
                              "imSYSTEMSTATE_OK",
                              "imPROTECTED_MODE",
                              "imATTACH_MODE",
                              "imScDemute",
                              "imCONNECTION_DONE",
                              "imERR_PIN_RISING",
                              "imSourceDrop",
                              "",
                              "imSourceAvailable"};
} // namespace

// Compares addresses without following the pointer, so it can also be asked about a resource that
// has since been removed from the list.
bool CGNalResManager::contains(CGNalResource* resource) const
{
    return resource && std::find(mResources.begin(), mResources.end(), resource) != mResources.end();
}

CGNalResource* CGNalResManager::getMostSink(tZyUInt8 connectionID)
{
    CZyTraceScope(sIMute).sendMessage("CGNalResManager::getMostSink");
    for (CGNalResource* r : mResources)
        if (r->connectionID == connectionID && r->isMostSink())
            return r;
    return nullptr;
}

// Continues after the given sink in list order, or starts at the first resource when it is null. A
// sink that is no longer in the list gives nullptr, as does the end of the list.
CGNalResource* CGNalResManager::searchNextMostSink(CGNalResource* sink)
{
    CZyTraceScope(sIMute).sendMessage("CGNalResManager::searchNextMostSink");
    auto it = mResources.begin();
    if (sink)
    {
        it = std::find(mResources.begin(), mResources.end(), sink);
        if (it == mResources.end())
            return nullptr;
        ++it;
    }
    // Connection ID 0xFF stands for a sink without a connection; the disconnect step of a job
    // writes it. There is nothing to mute on such a sink.
    for (; it != mResources.end(); ++it)
        if ((*it)->isMostSink() && (*it)->connectionID != 0xFF)
            return *it;
    return nullptr;
}

bool CGNalResManager::nalResConnectionValid(tZyUInt8 id, tZyUInt32 length, tZyUInt8 const* mask)
{
    // An id whose byte lies outside the mask is not valid.
    if (!mask || id / 8u >= length)
        return false;
    // The last byte of the mask holds ids 0 to 7, the one before it ids 8 to 15. With length 3, id
    // 10 gives position 3 - 1 - 1 = 1 and bit 0x04, while id 24 was already rejected because 24 /
    // 8 is not below 3.
    tZyUInt32 pos = length - id / 8u - 1;
    tZyUInt8 bit = tZyUInt8(1u << (id % 8u));
    bool valid = (mask[pos] & bit) != 0;
    CZyTraceScope(sIMute).sendFormattedMessage(
        "CGNalResManager::nalResConnectionValid: Hdl=%d, ByPos=%02X, BiPos=%02X,BMask=%02X, Val=%d", int(id),
        unsigned(pos), unsigned(bit), unsigned(mask[pos]), int(valid));
    return valid;
}

// Only demuting has an effect, an event without payload; a mute request is just traced.
void CGNalResManager::MPIF_MuteSpeaker(bool mute)
{
    CZyTraceScope t(sIMute);
    if (mute)
    {
        t.sendMessage("CGNalResManager::MPIF_MuteSpeaker: MUTE ");
        return;
    }
    t.sendMessage("CGNalResManager::MPIF_MuteSpeaker: DEMUTE >>COMMENTED OUT<<");
    mGate.raiseNalEvent(GNalTypes::EVENT_Demute, CZyByteStream());
}

// The answer to this job comes back to IntelligentMuteHandler as imCONNECTION_DONE, which carries
// the pass on to the next sink.
void CGNalResManager::addMuteConnectionJob(IGNetServices* ns, tZyUInt8 connectionID, bool mute)
{
    queue(new CGNalResSetMuteConnectionJob(ns, *this, connectionID, mute));
}

tZyUInt32 CGNalResManager::destroyInvalidConnectionId(IGNetServices* ns, tZyUInt8 connectionID)
{
    CZyTraceScope t(sIMute);
    t.sendMessage("CGNalResManager::destroyInvalidConnectionId");
    CGNalResource* sink = getMostSink(connectionID);
    if (!sink)
    {
        t.sendMessage("CGNalResManager::destroyInvalidConnectionId: pResource=0");
        t.sendMessage("CGNalResManager::destroyInvalidConnectionId: pJob=0 !!!");
        mTrigger.triggerNal();
        return 0;
    }
    t.sendMessage("CGNalResManager::destroyInvalidConnectionId: pResource found!");
    // Event 0 makes the job finish without telling the application; its report method returns
    // early in that case.
    queue(new CGNalResSinkDeInitJob(ns, mGate, *sink, 0));
    return 1;
}

// First the event updates the flags, then the state machine runs until it has to wait. State 0
// waits for imINIT, state 1 for a trigger, state 2 walks over the sinks with one job at a time,
// and state 3 removes the connection of a dropped source.
void CGNalResManager::IntelligentMuteHandler(IGNetServices* ns, tZyUInt32 event, tZyUInt32 length, tZyUInt8 const* data)
{
    if (!mConfig.intelligentMute)
        return;
    CZyTraceScope tr(sIMute);
    tr.sendFormattedMessage(IM "sState=%d sCounter = %d", int(mIState), int(mICounter));
    // The range is tested before the table is read. imScDemute and imSourceDrop are left out
    // because they write traces of their own with their data.
    if (event < sizeof kNames / sizeof kNames[0] && kNames[event][0] && event != imScDemute && event != imSourceDrop)
        tr.sendFormattedMessage(IM "%s", kNames[event]);
    // Becomes 1 when a condition that held before is lost. State 1 takes that as a trigger, state
    // 2 as a reason to abandon the current pass.
    int t = 0;
    switch (event)
    {
    case imINIT:
        mIDropHandle = 0xFF;
        mIAttachMode = mINetOn = mIStableLock = mISystemStateOk = 0;
        mICounter = 0;
        break;
    case imNET_ON:
        mINetOn = 1;
        break;
    case imNET_OFF:
        // Only a change from on to off counts, so a repeated imNET_OFF triggers nothing.
        if (mINetOn)
        {
            mIDropHandle = 0xFF;
            mIState = 1;
            t = 1;
        }
        mINetOn = 0;
        break;
    case imNET_Unlock:
        mIStableLock = 0;
        break;
    case imNET_Stablelock:
        mIStableLock = 1;
        break;
    case imSYSTEMSTATE_NOT_OK:
        // Takes over the old flag, so that only the step from OK to not OK gives 1.
        t = mISystemStateOk;
        mISystemStateOk = 0;
        break;
    case imSYSTEMSTATE_OK:
        mISystemStateOk = 1;
        break;
    case imPROTECTED_MODE:
        if (mIAttachMode)
        {
            mIDropHandle = 0xFF;
            t = 1;
        }
        mIAttachMode = 0;
        break;
    case imATTACH_MODE:
        mIAttachMode = 1;
        break;
    case imScDemute:
        if (data && length)
        {
            // A longer mask keeps its last bytes, the ones of ids 0 and on.
            tZyUInt32 n = std::min<tZyUInt32>(length, sizeof mIDemuteMask);
            std::copy(data + (length - n), data + length, mIDemuteMask);
            mIDemuteMaskLength = tZyUInt8(n);
            tr.sendFormattedMessage(IM "imScDemute 0x%02X 0x%02X 0x%02X", unsigned(mIDemuteMask[0]),
                                    unsigned(n > 1 ? mIDemuteMask[1] : 0), unsigned(n > 2 ? mIDemuteMask[2] : 0));
            mIState = 1;
        }
        break;
    case imERR_PIN_RISING:
        // Edges count only after imINIT has left state 0. The event returns at once, so it never
        // steps the state machine; the count is used up by later triggers in state 1.
        if (mIState != 0)
            ++mICounter;
        return;
    case imSourceDrop:
        if (data && length)
        {
            // One drop at a time: 0xFF means that none is pending. A drop of another handle is
            // only traced and not remembered.
            if (mIDropHandle == 0xFF || mIDropHandle == data[0])
            {
                mIDropHandle = data[0];
                // With no current sink, the search in state 2 starts again at the first resource.
                mICurrentSink = nullptr;
                tr.sendFormattedMessage(IM "imSourceDrop handle=%d", int(data[0]));
            }
            else
                tr.sendFormattedMessage(IM "imSourceDrop Pending handle=%d", int(data[0]));
        }
        break;
    case imSourceAvailable:
        if (mICounter == 0)
        {
            mICurrentSink = getMostSink(mIDropHandle);
            if (mICurrentSink && mICurrentSink->muteStatus)
            {
                tr.sendFormattedMessage(IM "Src Avail DeMute ID=%d", int(mIDropHandle));
                mICurrentSink->muteStatus = 0;
                if (mIState != 3)
                {
                    addMuteConnectionJob(ns, mIDropHandle, false);
                    // Giving up the handle cancels the pending drop, so the end of a pass leads
                    // back to state 1 and not to the removal in state 3.
                    mIDropHandle = 0xFF;
                }
            }
        }
        break;
    default:
        break;
    }

    // Set again whenever the new state can be handled without waiting for an answer, so one event
    // may run through several states.
    bool again = true;
    while (again)
    {
        again = false;
        switch (mIState)
        {
        case 0:
            if (event == imINIT)
            {
                mICounter = 0;
                mIState = 1;
            }
            break;
        case 1:
            if (t != 1 && event != imScDemute)
                break;
            // Each trigger uses up one counted edge, and the pass starts when the last one goes.
            // With a count of 2, the first trigger leaves 1 and waits, the second reaches 0 and
            // enters state 2; with a count of 0 nothing starts.
            if (mICounter <= 0)
                break;
            if (--mICounter > 0)
                break;
            // The trigger is used up here; left at 1, it would make state 2 abandon the pass it
            // has just started.
            t = 0;
            mIState = 2;
            again = true;
            break;
        case 2:
        {
            if (t == 1)
            {
                mIState = 1;
                mICurrentSink = nullptr;
                again = true;
                break;
            }
            // New edges counted during a pass hold it back: only the answer to the outstanding job
            // may then take it further.
            if (event != imCONNECTION_DONE && mICounter != 0)
                break;
            // The sink may have been removed while its job was running, so it is checked before
            // the search continues from it. If it is gone, the pass ends instead of starting over.
            mICurrentSink = contains(mICurrentSink) || !mICurrentSink ? searchNextMostSink(mICurrentSink) : nullptr;
            if (!mICurrentSink)
            {
                tr.sendMessage(event == imCONNECTION_DONE ? IM "nalResIntelligentMuteHandler: Demute Speaker"
                                                          : IM "Demute Speaker");
                if (mIStableLock)
                    MPIF_MuteSpeaker(false);
                // A dropped source is removed only after a pass that ended with a job's answer;
                // otherwise the handle stays pending.
                mIState = event == imCONNECTION_DONE && mIDropHandle != 0xFF ? 3 : 1;
                again = true;
                break;
            }
            tZyUInt8 id = mICurrentSink->connectionID;
            bool muted = mICurrentSink->muteStatus != 0;
            tr.sendMessage(IM "Demute but wait for SrcVerifyDone");
            tr.sendFormattedMessage(IM "Found SinkSocketConnection=%d, MuteStatus=%d", int(id), int(muted));
            bool valid = nalResConnectionValid(id, mIDemuteMaskLength, mIDemuteMaskLength ? mIDemuteMask : nullptr);
            // Only sinks whose mute status disagrees with the mask need a job. Take ID 1 valid and
            // muted, ID 2 valid and unmuted, ID 3 invalid and unmuted: the pass demutes 1 and
            // waits, then skips 2 at once, mutes 3 and waits again.
            if (valid && muted)
            {
                tr.sendFormattedMessage(IM "Demute ID=%d ", int(id));
                mICurrentSink->muteStatus = 0;
                addMuteConnectionJob(ns, id, false);
            }
            else if (!valid && !muted)
            {
                tr.sendFormattedMessage(IM "Mute ID=%d ", int(id));
                mICurrentSink->muteStatus = 1;
                addMuteConnectionJob(ns, id, true);
            }
            else
                again = true;
            break;
        }
        case 3:
        {
            tr.sendMessage(IM "SourceSrop: Remove Connection & Socket");
            if (destroyInvalidConnectionId(ns, mIDropHandle) == 0)
                tr.sendFormattedMessage(IM "error at destroyInvalidConnection Handle=%d", int(mIDropHandle));
            // The lookup goes by connection ID, which the disconnect step of the queued job sets
            // to 0xFF once it succeeds, so it finds the sink only while that step is outstanding.
            mICurrentSink = getMostSink(mIDropHandle);
            // Without a sink there is no resource to report.
            if (mICurrentSink)
            {
                CZyByteStream out;
                tZyUInt32 rid = mICurrentSink->getID();
                // Lowest byte first: the ID 0x12345678 is written as 78 56 34 12.
                tZyUInt8 b[4] = {tZyUInt8(rid), tZyUInt8(rid >> 8), tZyUInt8(rid >> 16), tZyUInt8(rid >> 24)};
                out.doWrite(b, 4);
                mGate.raiseNalEvent(GNalTypes::EVENT_SourceDrop, out);
            }
            mIDropHandle = 0xFF;
            mIState = 1;
            break;
        }
        default:
            break;
        }
    }
    tr.sendMessage(IM "DeMute Speaker");
    MPIF_MuteSpeaker(false);
}
