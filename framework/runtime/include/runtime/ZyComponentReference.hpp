#ifndef RUNTIME_ZYCOMPONENTREFERENCE_HPP
#define RUNTIME_ZYCOMPONENTREFERENCE_HPP

// The component that runs now in the calling thread: low 16 bits the thread
// context id, high 16 bits the component's creator index (0xFFFF the thread
// itself). The component class names this as its nested singleton.
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdint>

extern CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton;

namespace ZyComponentReferenceCurrent
{
// The calling thread's slot; the library is linked, never loaded late, so
// the static TLS model holds.
extern __thread std::uint32_t tReference __attribute__((tls_model("initial-exec")));
} // namespace ZyComponentReferenceCurrent

class CZyComponentReferenceSingleton
{
public:
    static constexpr std::uint32_t NONE = 0x7FFF7FFFu;
    static constexpr std::uint32_t OUTSIDE_FRAMEWORK = 0xFFFF7FFFu;

    // OUTSIDE_FRAMEWORK outside framework threads.
    static std::uint32_t getComponentReference();
    // Binds the thread to the context id of its first reference; a reference
    // of another thread is refused with a warning. Nothing outside framework
    // threads.
    static void setComponentReference(std::uint32_t reference);
    // The slot's start value, for a new thread.
    static void reset();

    // The common case of setComponentReference without a call: a reference
    // of the context the slot holds, name trace off. False when the full
    // check has to decide. Outside framework threads the slot may change
    // here, but nothing reads it there and a thread that becomes one resets
    // it first.
    static bool trySetComponentReference(std::uint32_t reference)
    {
        std::uint32_t const stored = ZyComponentReferenceCurrent::tReference;
        if (static_cast<std::uint16_t>(stored) != static_cast<std::uint16_t>(reference) ||
            gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton.isFlagSet(0x08))
        {
            return false;
        }
        ZyComponentReferenceCurrent::tReference = reference;
        return true;
    }

    // Names the component of a reference in the check's traces; filled by
    // the component model. Null, or a null result: no manifest known.
    typedef char const* (*tNameFunc)(std::uint32_t reference);
    static tNameFunc spNameFunc;
};

#endif
