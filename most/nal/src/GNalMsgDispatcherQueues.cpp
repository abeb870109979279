// The dispatcher's transmission queues: refused control messages wait in
// order for the retry, asynchronous messages of one packet connection wait
// behind each other, and everything goes on a network stop.
#include <most/GNalMsgDispatcher.hpp>

#include "NalTrace.hpp"

#include <most/DSYSMOSTTypesUtil.hpp>

namespace
{

CZyTraceScope queueScope()
{
    return CZyTraceScope(nal_trace::sDispatcher);
}

} // namespace

tZyUInt64 CGNalMsgDispatcher::makeMhpKey(tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID, tZyUInt16 functionID,
                                         tZyUInt8 opType)
{
    return static_cast<tZyUInt64>(target) << 32 | static_cast<tZyUInt64>(fblockID) << 24 |
           static_cast<tZyUInt64>(instanceID) << 16 | static_cast<tZyUInt64>(functionID & 0xFFFu) << 4 |
           static_cast<tZyUInt64>(opType & 0xFu);
}

tZyUInt64 CGNalMsgDispatcher::getMhpKey(Message const& m)
{
    return makeMhpKey(m.targetAddress, m.fblockID, m.instanceID, m.functionID, m.opType);
}

int CGNalMsgDispatcher::findMhpQueue(tZyUInt64 key, bool& found) const
{
    int low = 0;
    int high = static_cast<int>(mMhpQueues.size());
    while (low < high)
    {
        int const mid = (low + high) / 2;
        if (mMhpQueues[static_cast<std::size_t>(mid)].key < key)
            low = mid + 1;
        else
            high = mid;
    }
    found = low < static_cast<int>(mMhpQueues.size()) && mMhpQueues[static_cast<std::size_t>(low)].key == key;
    return low;
}

CGNalMsgDispatcher::MessageList const* CGNalMsgDispatcher::getMhpQueue(tZyUInt64 key) const
{
    bool found = false;
    int const at = findMhpQueue(key, found);
    return found ? &mMhpQueues[static_cast<std::size_t>(at)].messages : nullptr;
}

void CGNalMsgDispatcher::sendControlMessage(Message* m)
{
    queueScope().sendFormattedMessage(
        "[NAL-MD] sendControlMessage [SRC:%04X TGT:%04X FBLKID:%02X INSTID:%02X FKTID:%03X OPTYP:%01X]",
        m->sourceAddress, m->targetAddress, m->fblockID, m->instanceID, m->functionID, m->opType);
    if (mpCtrlSink == nullptr)
    {
        delete m;
        return;
    }
    if (!mPendingCtrl.empty())
    {
        mPendingCtrl.push_back(m); // never overtakes the waiting ones
        return;
    }
    tZyUInt32 const answer = mpCtrlSink->processMessage(m);
    // 3 leaves the message here as 2 does: it waits for the retry.
    if (answer == MSG_NO_BUFFER || answer == MSG_RETRY_LATER)
    {
        queueScope().sendWarning("[NAL-MD] Start queueing most control messages due to full NS buffers !");
        mPendingCtrl.push_back(m);
    }
}

void CGNalMsgDispatcher::sendAsyncMessage(Message* m)
{
    queueScope().sendMessage("[NAL-MD] Send message to extern most (ASYNC).");
    tZyUInt64 const key = getMhpKey(*m);
    bool found = false;
    int const at = findMhpQueue(key, found);
    if (found && !mMhpQueues[static_cast<std::size_t>(at)].messages.empty())
    {
        queueScope().sendFormattedMessage(
            "[NAL-MD] Add message to queue since there are still messages queued for this mhp connection 0x%10llX",
            static_cast<unsigned long long>(key));
        mMhpQueues[static_cast<std::size_t>(at)].messages.push_back(m);
        return;
    }
    bool inRetry = false;
    if (!found)
        for (Message const* r : mRetryList)
            if (getMhpKey(*r) == key)
            {
                inRetry = true;
                break;
            }
    tZyUInt32 answer = MSG_RETRY_LATER;
    if (!inRetry)
    {
        answer = mpAsyncSink->processMessage(m);
        if (answer == MSG_NO_BUFFER)
        {
            queueScope().sendFormattedMessage("[NAL-MD] Send async message failed, queue message (asyncKey=0x%10llX)",
                                              static_cast<unsigned long long>(key));
            if (found)
                mMhpQueues[static_cast<std::size_t>(at)].messages.push_back(m);
            else
            {
                mMhpQueues.insert(at, SMhpQueue{key, MessageList()});
                mMhpQueues[static_cast<std::size_t>(at)].messages.push_back(m);
            }
            return;
        }
        if (answer != MSG_RETRY_LATER)
            return;
    }
    queueScope().sendFormattedMessage("[NAL-MD] Send async message failed, queue message (retry) (asyncKey=0x%10llX)",
                                      static_cast<unsigned long long>(key));
    if (!inRetry)
        mRetryList.push_back(m);
    else
    {
        mMhpQueues.insert(at, SMhpQueue{key, MessageList()});
        mMhpQueues[static_cast<std::size_t>(at)].messages.push_back(m);
    }
}

void CGNalMsgDispatcher::onMhpQueueEvent(tZyUInt32 kind, tZyUInt16 target, tZyUInt8 fblockID, tZyUInt8 instanceID,
                                         tZyUInt16 functionID, tZyUInt8 opType)
{
    tZyUInt64 const key = makeMhpKey(target, fblockID, instanceID, functionID, opType);
    bool found = false;
    int const at = findMhpQueue(key, found);
    if (!found || mMhpQueues[static_cast<std::size_t>(at)].messages.empty())
        return;
    MessageList& queue = mMhpQueues[static_cast<std::size_t>(at)].messages;
    if (kind == 0)
    {
        // Taken out first: routing them back must not meet the entry.
        MessageList back;
        back.swap(queue);
        mMhpQueues.erase(at);
        for (Message* m : back)
        {
            tZyUInt16 const target0 = m->targetAddress;
            m->targetAddress = m->sourceAddress;
            m->sourceAddress = target0;
            m->transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, 5);
            processMessage(m);
        }
        queueScope().sendFormattedMessage(
            "[NAL-MD] MHP connection (asyncKey=0x%10llx) was closed, so message queue was cleaned up !",
            static_cast<unsigned long long>(key));
    }
    else if (kind == 1)
    {
        mRetryList.push_back(queue.front());
        queue.erase(0);
        if (queue.empty())
            mMhpQueues.erase(at);
    }
}

void CGNalMsgDispatcher::retryPendingMessages()
{
    releaseHeld(std::chrono::steady_clock::now() - kHoldFor);
    std::size_t const n = mRetryList.size();
    for (std::size_t k = 0; k < n; ++k)
    {
        Message* m = mRetryList.front();
        mRetryList.erase(0);
        if (mpAsyncSink == nullptr)
        {
            delete m;
            continue;
        }
        tZyUInt32 const answer = mpAsyncSink->processMessage(m);
        if (answer == MSG_NO_BUFFER || answer == MSG_RETRY_LATER)
        {
            queueScope().sendFormattedMessage(
                "[NAL-MD] could not send pending message, requeueing it (asyncKey=0x%10llx)",
                static_cast<unsigned long long>(getMhpKey(*m)));
            mRetryList.push_back(m);
        }
    }

    if (mpCtrlSink == nullptr)
        return;
    tZyUInt32 const count = mpCtrlSink->getCtrlBufferCount();
    bool const bulk = count != 0 && count < mPendingCtrl.size();
    bool taken = false;
    while (mControlRetry != 0 && !mPendingCtrl.empty())
    {
        bool const special = mSpecialCtrlFilter != 0 || bulk;
        if (special && !taken && mpCtrlSink->isTakingPendingCtrlMessages(*mPendingCtrl.front()))
        {
            mpCtrlSink->takePendingCtrlMessages(mPendingCtrl);
            taken = true;
            continue;
        }
        tZyUInt32 const answer = mpCtrlSink->processMessage(mPendingCtrl.front());
        // Only 2 and 3 leave the message here; every other answer took it.
        if (answer != MSG_NO_BUFFER && answer != MSG_RETRY_LATER)
        {
            mPendingCtrl.erase(0);
            queueScope().sendFormattedMessage(special ? "[NAL-MD]Message retry successful, remaining pending messages: "
                                                        "%d ! (special)"
                                                      : "[NAL-MD]Message retry successful, remaining pending messages: "
                                                        "%d !",
                                              static_cast<int>(mPendingCtrl.size()));
        }
        else
        {
            queueScope().sendFormattedMessage(special ? "[NAL-MD] Message retry failed, remaining pending messages: "
                                                        "%d ! (special)"
                                                      : "[NAL-MD] Message retry failed, remaining pending messages: "
                                                        "%d !",
                                              static_cast<int>(mPendingCtrl.size()));
            mControlRetry = 0;
        }
    }
}

void CGNalMsgDispatcher::setControlRetryFlag()
{
    if (!mPendingCtrl.empty())
        mControlRetry = 1;
}

void CGNalMsgDispatcher::onActivateSpecialCtrlMsgBufferFilter()
{
    mSpecialCtrlFilter = 1;
    queueScope().sendMessage("[NAL-MD] onActivateSpecialCtrlMsgBufferFilter");
}

void CGNalMsgDispatcher::onDeactivateSpecialCtrlMsgBufferFilter()
{
    mSpecialCtrlFilter = 0;
    queueScope().sendMessage("[NAL-MD] onDeactivateSpecialCtrlMsgBufferFilter");
}

void CGNalMsgDispatcher::discardPendingMessages()
{
    if (!mPendingCtrl.empty())
    {
        queueScope().sendFormattedWarning("[NAL-MD] Discard %d pending ctrl messages...!",
                                          static_cast<int>(mPendingCtrl.size()));
        for (Message* m : mPendingCtrl)
            delete m;
        mPendingCtrl.clear();
    }
    for (SMhpQueue& q : mMhpQueues)
        for (Message* m : q.messages)
            delete m;
    mMhpQueues.clear();
    if (!mRetryList.empty())
    {
        queueScope().sendFormattedWarning("[NAL-MD] Discard %d pending async to send messages...!",
                                          static_cast<int>(mRetryList.size()));
        for (Message* m : mRetryList)
            delete m;
        mRetryList.clear();
    }
}
