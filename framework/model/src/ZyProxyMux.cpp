// The proxy mux of a service thread.
#include <model/ZyProxyMux.hpp>

#include <runtime/ZyThread.hpp>
#include <runtime/ZyThreadLocalStorage.hpp>

#include <transport/ZyDSITables.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyMap.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstring>

// Keeps the proxies of one thread and finds them by index or by role name. Registration resolves
// the name in the component registry, first exactly and then with the role replaced by a star, and
// hands out an address made of the thread's context and an index. Incoming events use that index
// to reach their proxy. The static functions work on the calling thread's current mux, so
// setCurrent has to run on a thread before its proxies register.
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyProxyMux_find("sys_orvex_comm_component_CZyProxyMux",
                                                                                 "find");

// Maps an index to its registered proxy. nextIndex just grows, so newIndex does not hand out an
// old index again, and an event still under way to a removed proxy cannot reach a newer one that
// way.
struct CZyProxyMux::CZyProxyMuxPrivate
{
    TZyMap<unsigned int, IZyProxyConsumer*> consumers;
    int nextIndex = 0;
};

namespace
{
char const* const sSource = "CZyProxyMux";
// One pointer per thread: a mux set on one thread is invisible to the others, and the tables are
// used without a lock.
TZyThreadLocalPtr<CZyProxyMux> sCurrent;

// "<role>.<interface>" with the role replaced by "*".
CZyString wildcardName(char const* fullName)
{
    // Cuts at the first dot and keeps it: "front.Radio" becomes "*.Radio". A name without a dot
    // becomes just "*".
    char const* const dot = std::strchr(fullName, '.');
    CZyString name("*");
    if (dot != nullptr)
    {
        name.append(dot);
    }
    return name;
}
} // namespace

// The context is taken from the constructing thread and goes into the addresses handed out, so the
// mux must be built on the thread it serves. It becomes current through setCurrent, not here.
CZyProxyMux::CZyProxyMux(CZyComponentRegistry const& registry, ZyApplication::SZyDSIConfig const* config)
    : mRegistry(registry), mpPrivate(new CZyProxyMuxPrivate), mContextId(CZyThread::currentContextID()),
      mpConfig(config)
{
}

CZyProxyMux::~CZyProxyMux()
{
    // Clears the slot just for the current mux; destroying another one must not unset it. The
    // proxies themselves are not deleted here, unregisterProxies does that.
    if (sCurrent.get() == this)
    {
        sCurrent.set(nullptr);
    }
    delete mpPrivate;
    mpPrivate = nullptr;
}

// ---- tables ----

int CZyProxyMux::newIndex(IZyProxyConsumer& proxy)
{
    int const index = mpPrivate->nextIndex++;
    mpPrivate->consumers.set(static_cast<unsigned int>(index), &proxy);
    return index;
}

IZyProxyConsumer* CZyProxyMux::mapped(int index, bool* present) const
{
    // A negative index is rejected before the cast, which would turn -1 into a huge unsigned key.
    int const pos = index < 0 ? -1 : mpPrivate->consumers.find(static_cast<unsigned int>(index));
    if (present != nullptr)
    {
        *present = pos >= 0;
    }
    return pos >= 0 ? mpPrivate->consumers[static_cast<std::size_t>(pos)].second : nullptr;
}

int CZyProxyMux::findWildcard(CZyString const& name) const
{
    // The name is what is searched for; address and index are mere fillers. Stored entries have an
    // index of 0 or more, so the -1 can match only if the comparison ignores the index.
    ProxyDSIEntry const key = {CZyComponentAddress(), name, -1};
    return mDSIEntries.find(key);
}

CZyProxyAddress CZyProxyMux::add(IZyProxyConsumer& proxy, char const* fullName)
{
    if (fullName == nullptr)
    {
        doAssert(__LINE__, sSource, "add: null name");
        return CZyProxyAddress::invalid;
    }
    CZyComponentAddress address = CZyComponentRegistry::findComponentAddressInternal(mRegistry, fullName);
    bool wildcard = false;
    if (address.getContextID() == CZyThread::INVALID_CONTEXT_ID)
    {
        // The exact name has priority. If "front.Radio" is unknown, "*.Radio" is tried, and the
        // proxy then goes into the wildcard table.
        address = CZyComponentRegistry::findComponentAddressInternal(mRegistry, wildcardName(fullName).getBuffer());
        wildcard = true;
    }
    if (address.getContextID() == CZyThread::INVALID_CONTEXT_ID || address.getIndex() < 0)
    {
        doAssert(__LINE__, sSource, "add: role unknown to the registry");
        return CZyProxyAddress::invalid;
    }
    int index = -1;
    // Wildcard entries are keyed by full name because several roles can resolve to the same star
    // address; by address they would collide.
    int const pos = wildcard ? findWildcard(CZyString(fullName)) : mEntries.find(ProxyEntry{address, -1});
    if (pos < 0)
    {
        index = newIndex(proxy);
        if (wildcard)
        {
            mDSIEntries.push_back(ProxyDSIEntry{address, CZyString(fullName), index});
        }
        else
        {
            mEntries.push_back(ProxyEntry{address, index});
        }
    }
    else
    {
        index =
            wildcard ? mDSIEntries[static_cast<std::size_t>(pos)].index : mEntries[static_cast<std::size_t>(pos)].index;
        bool present = false;
        mapped(index, &present);
        // An entry can outlive its proxy: remove leaves wildcard entries in place, and
        // unregisterProxies leaves both tables. Such an index is free and gets reused for the new
        // proxy. If it still has a proxy, the registration is refused and the first one stays.
        if (index < 0 || present)
        {
            doAssert(__LINE__, sSource, "add: the index of this role is taken");
            return CZyProxyAddress::invalid;
        }
        mpPrivate->consumers.set(static_cast<unsigned int>(index), &proxy);
    }
    // A table entry is created together with a fresh index, so neither table can outgrow the
    // counter.
    ZY_ASSERT(mpPrivate->nextIndex >= static_cast<int>(mEntries.size()));
    ZY_ASSERT(mpPrivate->nextIndex >= static_cast<int>(mDSIEntries.size()));
    return CZyProxyAddress(mContextId, index);
}

CZyProxyAddress CZyProxyMux::add(IZyProxyConsumer& proxy)
{
    // Without a name there is no table entry: events reach this proxy by index, but find cannot
    // return it.
    return CZyProxyAddress(mContextId, newIndex(proxy));
}

void CZyProxyMux::remove(IZyProxyConsumer const& proxy)
{
    TZyMap<unsigned int, IZyProxyConsumer*>& map = mpPrivate->consumers;
    // Walks backwards so that an erase does not shift positions still to be visited, and goes on
    // after a hit, so a proxy held under several indexes loses all of them.
    for (int i = static_cast<int>(map.size()) - 1; i >= 0; --i)
    {
        if (map[static_cast<std::size_t>(i)].second != &proxy)
        {
            continue;
        }
        int const index = static_cast<int>(map[static_cast<std::size_t>(i)].first);
        map.erase(i);
        for (int k = static_cast<int>(mEntries.size()) - 1; k >= 0; --k)
        {
            if (mEntries[static_cast<std::size_t>(k)].index == index)
            {
                mEntries.erase(k);
            }
        }
    }
    ZY_ASSERT(mpPrivate->nextIndex >= static_cast<int>(mEntries.size()));
}

// Returns null for a null name, for a role without an entry and for an entry whose proxy is gone.
// known tells whether the registry has the exact name, not whether a proxy exists; a wildcard
// match sets it to false. address is left untouched if neither the registry nor the wildcard table
// has the name.
IZyProxyConsumer* CZyProxyMux::find(char const* fullName, CZyComponentAddress* address, bool* known)
{
    if (fullName == nullptr)
    {
        return nullptr;
    }
    CZyComponentAddress const found = CZyComponentRegistry::findComponentAddressInternal(mRegistry, fullName);
    CZyString const name(fullName);
    if (found.getContextID() == CZyThread::INVALID_CONTEXT_ID || found.getIndex() < 0)
    {
        if (known != nullptr)
        {
            *known = false;
        }
        int const pos = findWildcard(name);
        if (pos < 0)
        {
            CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyProxyMux_find);
            trace.sendFormattedWarning("Proxy requested for unknown component '%s'", fullName);
            return nullptr;
        }
        if (address != nullptr)
        {
            *address = mDSIEntries[static_cast<std::size_t>(pos)].address;
        }
        // The index may have no proxy any more, since wildcard entries survive remove; mapped then
        // gives null.
        return mapped(mDSIEntries[static_cast<std::size_t>(pos)].index, nullptr);
    }
    if (known != nullptr)
    {
        *known = true;
    }
    if (address != nullptr)
    {
        *address = found;
    }
    int const pos = mEntries.find(ProxyEntry{found, -1});
    if (pos >= 0)
    {
        return mapped(mEntries[static_cast<std::size_t>(pos)].index, nullptr);
    }
    // The exact name is in the registry but has no entry of its own. A proxy registered earlier,
    // when just the star matched, is still listed under its full name and is found here.
    int const star = findWildcard(name);
    return star >= 0 ? mapped(mDSIEntries[static_cast<std::size_t>(star)].index, nullptr) : nullptr;
}

void CZyProxyMux::processEvent(CZyProxyEvent const& event)
{
    bool present = false;
    IZyProxyConsumer* const proxy = mapped(event.getTarget().getIndex(), &present);
    // An event can arrive after its proxy was removed, so an unknown index is dropped silently.
    // The context is compared after this, so the assert fires just for an index that exists here.
    if (!present)
    {
        return;
    }
    if (event.getTarget().getContextID() != mContextId)
    {
        doAssert(__LINE__, sSource, "proxy event for another thread");
        return;
    }
    if (proxy != nullptr)
    {
        proxy->processEvent(event);
    }
}

void CZyProxyMux::doLoadComponentInternal(char const* role)
{
    CZyComponentRegistry::loadComponentInternal(mRegistry, role);
}

// ---- the thread's mux ----

void CZyProxyMux::setCurrent(CZyProxyMux& mux)
{
    // The first mux of a thread stays current; a later call has no effect until that one is
    // destroyed.
    if (sCurrent.get() == nullptr)
    {
        sCurrent.set(&mux);
    }
}

CZyProxyMux* CZyProxyMux::getMux()
{
    return sCurrent.get();
}

CZyProxyAddress CZyProxyMux::registerProxy(IZyProxyConsumer& proxy, char const* fullName)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "registerProxy without mux");
        return CZyProxyAddress::invalid;
    }
    return mux->add(proxy, fullName);
}

CZyProxyAddress CZyProxyMux::registerProxy(IZyProxyConsumer& proxy)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "registerProxy without mux");
        return CZyProxyAddress::invalid;
    }
    return mux->add(proxy);
}

void CZyProxyMux::unregisterProxy(IZyProxyConsumer const& proxy)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "unregisterProxy without mux");
        return;
    }
    mux->remove(proxy);
}

void CZyProxyMux::unregisterProxies()
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr)
    {
        return;
    }
    // Proxy destructors unregister themselves: take the list out first.
    TZyMap<unsigned int, IZyProxyConsumer*> proxies(mux->mpPrivate->consumers);
    // With the map empty, remove finds nothing to erase when a destructor calls it, so the loop
    // over the copy is not disturbed. The mux acts as owner here and deletes the proxies; their
    // table entries stay and can be filled again by add.
    mux->mpPrivate->consumers.clear();
    for (std::size_t i = 0; i < proxies.size(); ++i)
    {
        delete proxies[i].second;
    }
}

IZyProxyConsumer* CZyProxyMux::findProxy(char const* fullName, CZyComponentAddress& address)
{
    CZyProxyMux* const mux = sCurrent.get();
    return mux != nullptr ? mux->find(fullName, &address, nullptr) : nullptr;
}

IZyProxyConsumer* CZyProxyMux::findProxy(char const* fullName, bool& known)
{
    CZyProxyMux* const mux = sCurrent.get();
    return mux != nullptr ? mux->find(fullName, nullptr, &known) : nullptr;
}

IZyProxyConsumer* CZyProxyMux::findProxy(char const* fullName)
{
    CZyProxyMux* const mux = sCurrent.get();
    return mux != nullptr ? mux->find(fullName, nullptr, nullptr) : nullptr;
}

void CZyProxyMux::removeConsumer(char const* interfaceName, void* consumer)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (interfaceName == nullptr || mux == nullptr || !CZyThread::getCurrentThread())
    {
        return;
    }
    std::size_t const length = std::strlen(interfaceName);
    // The walk goes down and works on a copy of the entry, so it does not depend on the entry
    // staying in place while clearConsumer runs.
    for (int i = static_cast<int>(mux->mEntries.size()) - 1; i >= 0; --i)
    {
        ProxyEntry const entry = mux->mEntries[static_cast<std::size_t>(i)];
        char const* const name = CZyComponentRegistry::getComponentInterfaceName(mux->mRegistry, entry.address);
        if (name == nullptr)
        {
            continue;
        }
        std::size_t const n = std::strlen(name);
        // "<role>.<interface>": a name that merely ends in the interface's
        // text is another interface.
        if (n > length + 1 && name[n - length - 1] == '.' && std::strcmp(name + n - length, interfaceName) == 0)
        {
            IZyProxyConsumer* const proxy = mux->mapped(entry.index, nullptr);
            if (proxy != nullptr)
            {
                proxy->clearConsumer(consumer);
            }
        }
    }
}

void CZyProxyMux::replaceDSIStar(IZyProxyConsumer& proxy, char const* fullName, CZyComponentAddress const& address)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr || fullName == nullptr)
    {
        return;
    }
    int const pos = mux->findWildcard(CZyString(fullName));
    if (pos >= 0)
    {
        ProxyDSIEntry& entry = mux->mDSIEntries[static_cast<std::size_t>(pos)];
        // The new proxy takes over the old index, so addresses already handed out now lead to it.
        // The old proxy is not deleted, and since the map no longer points to it under this index,
        // its later removal leaves the new one alone.
        mux->mpPrivate->consumers.set(static_cast<unsigned int>(entry.index), &proxy);
        entry.address = address;
    }
}

char const* CZyProxyMux::getComponentName(CZyComponentAddress const& address)
{
    CZyProxyMux* const mux = sCurrent.get();
    return mux != nullptr ? CZyComponentRegistry::getComponentInterfaceName(mux->mRegistry, address) : nullptr;
}

void CZyProxyMux::getAvailableRoles(CZyString const& interfaceName, TZyVector<CZyString>& roles)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "getAvailableRoles without mux");
        return;
    }
    CZyComponentRegistry::getAvailableRoles(mux->mRegistry, interfaceName, roles);
}

void CZyProxyMux::loadComponentInternal(char const* role)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "loadComponentInternal without mux");
        return;
    }
    mux->doLoadComponentInternal(role);
}

bool CZyProxyMux::isComponentImported(CZyComponentAddress const& address)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "isComponentImported without mux");
        return false;
    }
    return componentImported(*mux, address);
}

bool CZyProxyMux::isToBeRegistered(CZyComponentAddress const& address)
{
    CZyProxyMux* const mux = sCurrent.get();
    // Without a mux the answer is true, unlike isComponentImported, which asserts and returns
    // false.
    return mux == nullptr || CZyComponentRegistry::isToBeRegistered(mux->mRegistry, address);
}

bool CZyProxyMux::componentImported(CZyProxyMux const& mux, CZyComponentAddress const& address)
{
    return CZyComponentRegistry::isImported(mux.mRegistry, address);
}

bool CZyProxyMux::isDSISenderThread(unsigned short contextId)
{
    CZyProxyMux* const mux = sCurrent.get();
    // Both the mux and its configuration may be null; either way the answer is false.
    return mux != nullptr && mux->mpConfig != nullptr && mux->mpConfig->senderContextId == contextId;
}

bool CZyProxyMux::useDSISenderThread(CZyComponentAddress const& address)
{
    CZyProxyMux* const mux = sCurrent.get();
    return mux == nullptr || CZyComponentRegistry::doUseDSISenderThread(mux->mRegistry, address);
}

void CZyProxyMux::getComponentRegistryDump(CZyString& out)
{
    CZyProxyMux* const mux = sCurrent.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "getComponentRegistryDump without mux");
        return;
    }
    // The text is appended, so what the caller already has in the string is kept.
    out.append("Component Name: |     Reference | ComonentID\n");
    CZyComponentRegistry const& r = mux->mRegistry;
    for (int i = 0; i < r.getCount(); ++i)
    {
        CZyComponentRegistry::CZyEntry const& e = r.getEntries()[i];
        // The creator index goes into the upper half above the context id: creator 2 and context 5
        // give 0x20005, printed as 20005. The cast comes before the shift so that it is done in 32
        // unsigned bits.
        std::uint32_t const reference = (static_cast<std::uint32_t>(e.creatorIndex) << 16) | e.address.getContextID();
        CZyString line;
        // A null name is printed as empty text, since %s needs a valid string. The index is
        // printed as unsigned hex, so -1 shows as ffffffff.
        line.format(" %s    %x    %x \n", e.name != nullptr ? e.name : "", reference,
                    static_cast<unsigned int>(e.address.getIndex()));
        out.append(line);
    }
}
