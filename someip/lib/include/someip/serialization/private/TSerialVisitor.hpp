// Applies an operation to the active alternative of a union held as
// std::variant<std::monostate, A1, ..., Ak>: index k is the k-th
// alternative, whose serializer is the k-th of Alt.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

namespace SomeIP
{

template <class... Alt> struct TSerialVisitor
{
    // The active alternative's result; -1 for the empty union, which callers
    // never pass.
    template <class OS, class Var> static int serialize(OS& os, const Var& v)
    {
        return serializeAt(os, v, std::index_sequence_for<Alt...>());
    }

    template <class IS, class Var> static int deserialize(IS& is, Var& v)
    {
        return deserializeAt(is, v, std::index_sequence_for<Alt...>());
    }

    // Makes alternative index (1 to k) active, default-constructed; false
    // (and the union empty) for any other index.
    template <class Var> static bool select(Var& v, size_t index)
    {
        v.template emplace<0>();
        return selectAt(v, index, std::index_sequence_for<Alt...>());
    }

private:
    template <class OS, class Var, size_t... I> static int serializeAt(OS& os, const Var& v, std::index_sequence<I...>)
    {
        int r = -1;
        (void)((v.index() == I + 1 ? (r = Alt::serialize(os, std::get<I + 1>(v)), true) : false) || ...);
        return r;
    }

    template <class IS, class Var, size_t... I> static int deserializeAt(IS& is, Var& v, std::index_sequence<I...>)
    {
        int r = -1;
        (void)((v.index() == I + 1 ? (r = Alt::deserialize(is, std::get<I + 1>(v)), true) : false) || ...);
        return r;
    }

    template <class Var, size_t... I> static bool selectAt(Var& v, size_t index, std::index_sequence<I...>)
    {
        return ((index == I + 1 ? (v.template emplace<I + 1>(), true) : false) || ...);
    }
};

} // namespace SomeIP
