// Board files: one directive per line,
//   device TYPE PATH key=value...
//   line NAME [model] [initial]
//   irq N
//   region PADDR LEN
// '#' starts a comment. Device types and directives are registered by the
// source file that implements them (registerDeviceType, registerDirective),
// so a new type needs no central switch.
#pragma once

#include <devsim/Bytes.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace devsim
{

class Board;
class Device;

// Limits of a board file.
constexpr size_t kBoardLineMax = 1024;  // characters of one line
constexpr size_t kBoardWordsMax = 64;   // words of one line
constexpr size_t kBoardLinesMax = 4096; // lines of one file
constexpr size_t kBoardValueMax = 256;  // characters of one value

// A bad value of a directive or device line (the reader adds the line number).
struct ConfigError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A bad board file: its line number (0 for the file itself) and why.
struct BoardFileError : std::runtime_error
{
    BoardFileError(int line, const std::string& why);
    int line;
    std::string why;
};

// The keys of one "device" line.
class DeviceConfig
{
public:
    DeviceConfig(std::string type, std::string path, std::map<std::string, std::string> values);
    const std::string& type() const { return m_type; }
    const std::string& path() const { return m_path; }
    bool has(const std::string& key) const;
    // The value, or def.
    std::string text(const std::string& key, const std::string& def = "") const;
    // Decimal or 0x-hex number in [0, max], or def when absent; ConfigError otherwise.
    uint64_t number(const std::string& key, uint64_t def, uint64_t max = UINT64_MAX) const;
    // 0/1, yes/no, on/off, true/false.
    bool flag(const std::string& key, bool def) const;
    // Hex pairs; ConfigError when not hex.
    Bytes bytes(const std::string& key, const Bytes& def = {}) const;
    const std::map<std::string, std::string>& values() const { return m_values; }

private:
    std::string m_type;
    std::string m_path;
    std::map<std::string, std::string> m_values;
};

using DeviceFactory = std::function<std::unique_ptr<Device>(const DeviceConfig& config)>;
// A directive's handler: the line's words after the keyword. Throws ConfigError.
using DirectiveFn = std::function<void(Board& board, const std::vector<std::string>& args)>;

// TYPE keyword, the keys its lines may carry (others are refused) and its factory.
void registerDeviceType(const std::string& type, std::vector<std::string> keys, DeviceFactory factory);
void registerDirective(const std::string& keyword, DirectiveFn fn);
std::vector<std::string> deviceTypes();

// Static registration from a device's source file:
//   static devsim::DeviceTypeRegistrar reg("spi", {"mode", "answer"}, [](const DeviceConfig& c) {...});
struct DeviceTypeRegistrar
{
    DeviceTypeRegistrar(const std::string& type, std::vector<std::string> keys, DeviceFactory factory)
    {
        registerDeviceType(type, std::move(keys), std::move(factory));
    }
};
struct DirectiveRegistrar
{
    DirectiveRegistrar(const std::string& keyword, DirectiveFn fn) { registerDirective(keyword, std::move(fn)); }
};

// Adds what the text or file describes to board; BoardFileError on the first bad line.
void loadBoardText(Board& board, const std::string& text);
void loadBoardFile(Board& board, const std::string& path);

} // namespace devsim
