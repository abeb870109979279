#ifndef RUNTIME_ZYCOMPONENTREFERENCE_HPP
#define RUNTIME_ZYCOMPONENTREFERENCE_HPP

// The component that runs now in the calling thread: low 16 bits the thread
// context id, high 16 bits the component's creator index (0xFFFF the thread
// itself). The component class names this as its nested singleton.
#include <cstdint>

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

    // Names the component of a reference in the check's traces; filled by
    // the component model. Null, or a null result: no manifest known.
    typedef char const* (*tNameFunc)(std::uint32_t reference);
    static tNameFunc spNameFunc;
};

#endif
