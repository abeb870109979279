#ifndef PERSISTENCY_OPERATIONID_HPP
#define PERSISTENCY_OPERATIONID_HPP

// The operation id of data notifications, store signals and export answers:
// bits 0 to 11 the client session, 12 to 23 the signal counter, 24 to 31 a
// check byte mixed from the low 24 bits and a number drawn once per start
// from the system's random source, so ids of an earlier run fail the check.
#include <cstdint>

std::uint32_t makeOperationId(int counter, int session);
// Bits 12 to 23 of an id whose check byte matches, else -1.
int operationIdCounter(std::uint32_t id);
// Bits 0 to 11 of an id whose check byte matches, else 0.
int operationIdSession(std::uint32_t id);
// The check byte of the low 24 bits: never 0 or 255.
std::uint8_t operationIdCheckByte(std::uint32_t low24);

#endif
