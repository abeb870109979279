// Fault injection: rules that pick requests by device, request kind, byte
// match, occurrence and count, and say how the device fails them. The device
// model applies a rule that fires; every firing is logged as a `fault` line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devsim
{

class TransactionLog;

enum class FaultKind
{
    Timeout, // held until the client's kernel time-out (ETIMEDOUT)
    Busy,    // EBUSY (a lost arbitration on I2C)
    Nak,     // address NAK (k < 0: EIO) or data NAK at byte k (count k)
    Short,   // only k bytes transferred
    Corrupt, // byte k of the answer XORed with xor= (default FF)
    Drop,    // k bytes of a serial batch lost (k < 0: all)
    Cut,     // power loss (flash and block models)
    Stuck,   // a unit that stops erasing (flash models)
};

const char* faultName(FaultKind kind);
bool parseFaultKind(const std::string& name, FaultKind& out);

struct FaultRule
{
    FaultKind kind = FaultKind::Busy;
    std::string device = "*";                  // a device path, or "*" for every device
    std::string request = "*";                 // a request kind ("spi", "i2c-w", "devctl", ...), or "*"
    std::vector<int> match;                    // leading bytes the request must carry; -1 for "??"
    unsigned nth = 1;                          // the first matching request that fires
    unsigned count = 1;                        // firings; 0 = every match from nth on
    long k = -1;                               // the kind's byte index or count
    std::map<std::string, std::string> params; // model-specific keys (xor=, bytes=, ...)

    // Bookkeeping of FaultRules.
    unsigned seen = 0;
    unsigned fired = 0;

    // A param as a number (decimal or 0x hex), or def.
    long param(const std::string& key, long def) const;
};

class FaultRules
{
public:
    // Where firings are logged (the board's log; may be null).
    void setLog(TransactionLog* log) { m_log = log; }

    // Parses "KIND DEVICE [req=R] [match=HEX??] [nth=N] [count=N|always] [k=N] [key=value...]".
    // Empty string on success, else why it was refused.
    std::string add(const std::vector<std::string>& words);
    void add(const FaultRule& rule);
    void clear();
    size_t size() const;
    std::vector<FaultRule> rules() const;

    // One request of device: the rule that fires for it (logged), or none.
    // Every rule that matches counts the request; the first due one fires.
    std::optional<FaultRule> check(const std::string& device, const std::string& request, const uint8_t* data,
                                   size_t n);
    // The same, limited to rules of one kind (models that test a kind at a
    // moment of their own, such as a cut inside a long program).
    std::optional<FaultRule> check(const std::string& device, const std::string& request, const uint8_t* data, size_t n,
                                   FaultKind only);
    // Whether an armed rule of kind applies to device (not counted, not logged).
    bool armed(const std::string& device, FaultKind kind) const;

    static bool parseMatch(const std::string& text, std::vector<int>& out);

private:
    std::optional<FaultRule> checkImpl(const std::string& device, const std::string& request, const uint8_t* data,
                                       size_t n, const FaultKind* only);

    mutable std::mutex m_mu;
    std::vector<FaultRule> m_rules;
    TransactionLog* m_log = nullptr;
};

} // namespace devsim
