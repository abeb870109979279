// A value its owner compares with what it expects; a mismatch stops the process.
#pragma once

#include <cstdint>

namespace communication
{

class GuardVar
{
public:
    explicit GuardVar(uint32_t value = 0) : m_value(value) {}

    uint32_t value() const { return m_value; }
    void set(uint32_t value) { m_value = value; }
    // Stops the process (dumpError) when the value is not expected.
    void check(const char* file, int line, uint32_t expected) const
    {
        if (m_value != expected)
        {
            dumpError(file, line, expected);
        }
    }
    // Logs the corruption and stops the process with SIGSEGV.
    void dumpError(const char* file, int line, uint32_t expected) const;

private:
    uint32_t m_value;
};

} // namespace communication
