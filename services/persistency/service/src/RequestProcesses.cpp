/*
 * Gives the processes behind client requests their common part. The constructor fixes masks,
 * timeout and a name that carries the request id, while the helpers reach the client list, slots
 * and gate state through the static accessors of CPersServiceImpl. A missing gate, client list or
 * configuration yields zero, null or a fixed default instead of a failure. The doStart() here
 * answers with failure and ends the process, so a subclass without its own start still replies.
 */
#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/OperationId.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersStubWrapper.hpp>
#include <persistency/RequestProcesses.hpp>

#include <interfaces/DSYSPersistencyFscStub.hpp>

namespace
{
// Masks of the three families that share the stores' resource.
std::uint32_t const kStoreShared = 0x40u;
// Equals kAll without bit 0x40, so a process can hold kStoreShared beside it without claiming one
// bit both ways.
std::uint32_t const kAllButStores = 0x4FFBFu;
std::uint32_t const kAll = 0x4FFFFu;

CIntfGate* gate()
{
    return CPersServiceImpl::getIntfGate();
}

CZyString named(char const* kind, int requestId)
{
    CZyString name;
    name.format("%s (SID 0x%08x)", kind, static_cast<unsigned int>(requestId));
    return name;
}

// A deferred request without a success field gets the stub's error.
template <class Stub, class Id> void answerError(Stub* stub, int requestId, Id id)
{
    if (stub != nullptr)
    {
        stub->prepareResponse(requestId);
        stub->error(id);
    }
}
} // namespace

std::uint32_t CRequestProcess::configuredTimeout()
{
    CPersConfiguration const* const c = CPersServiceImpl::getConfiguration();
    return c != nullptr ? c->getProcessTimeout() : 10000u;
}

CRequestProcess::CRequestProcess(std::uint32_t kind, std::uint32_t shared, std::uint32_t exclusive,
                                 std::uint32_t timeout, int requestId, char const* name)
    : CProcess(kind), mRequestId(requestId)
{
    setMasks(shared, exclusive);
    setTimeout(timeout);
    setName(named(name, requestId));
}

// A negative counter leaves session at 0 and index at -1, so callers must check for null before
// using them.
CPersClient* CRequestProcess::clientOf(std::uint32_t operationId, int& session, int& index)
{
    index = -1;
    session = 0;
    if (operationIdCounter(operationId) < 0)
        return nullptr;
    session = operationIdSession(operationId);
    CPersClientList const* const clients = CPersServiceImpl::getClientList();
    return clients != nullptr ? clients->findBySession(session, &index) : nullptr;
}

CIoSlotMask CRequestProcess::requestSlots(std::int32_t scope)
{
    CIoSlotMask mask;
    mask.forRequest(static_cast<unsigned int>(scope),
                    static_cast<tZyUInt8>(gate() != nullptr ? gate()->getProfile() : 0));
    return mask;
}

int CRequestProcess::currentState()
{
    return gate() != nullptr ? gate()->getState() : 0;
}

void CRequestProcess::cancelIo(bool reads, bool writes)
{
    if (IoGate* const io = CPersServiceImpl::getIoGate())
    {
        if (reads)
            io->cancelReads(this);
        if (writes)
            io->cancelWrites(this);
    }
}

void CRequestProcess::doStart()
{
    // The answer goes first: done() leads to the scheduler's onProcessDone(), which deletes the
    // process.
    answerFailure();
    done(false);
}
