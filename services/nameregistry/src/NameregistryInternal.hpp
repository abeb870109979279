#ifndef NAMEREGISTRY_NAMEREGISTRYINTERNAL_HPP
#define NAMEREGISTRY_NAMEREGISTRYINTERNAL_HPP

// Words the registry's sources share: "no id" in a record, and the address a
// server on the own node registers over TCP with.
#include <cstdint>

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kLoopback = 0x7F000001u;

#endif
