// Per-board interrupt lines and register windows, and the "irq" command.
#include "BoardParts.hpp"

#include <devsim/Board.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace devsim
{
namespace
{

std::mutex& partsMutex()
{
    static std::mutex mu;
    return mu;
}

std::map<const Board*, std::weak_ptr<BoardParts>>& partsTable()
{
    static std::map<const Board*, std::weak_ptr<BoardParts>> table;
    return table;
}

// irq N: raises interrupt N of the board's node.
std::string irqCommand(Board& board, const std::vector<std::string>& w, bool*)
{
    if (w.size() != 2)
        return "usage: irq N";
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(w[1].c_str(), &end, 0);
    InterruptLine* line =
        w[1].empty() || *end || errno || n < 0 || n > InterruptLine::kMax ? nullptr : InterruptLine::of(board, int(n));
    if (!line)
        return "bad interrupt '" + w[1] + "'";
    if (line->raise() < 0)
        return "irq " + w[1] + ": " + std::strerror(errno);
    return "";
}

struct IrqCommand
{
    IrqCommand() { registerCommand("irq", irqCommand); }
} irqCommandRegistrar;

} // namespace

BoardParts& BoardParts::of(Board& board)
{
    std::shared_ptr<BoardParts> parts;
    {
        std::lock_guard<std::mutex> g(partsMutex());
        auto& table = partsTable();
        for (auto it = table.begin(); it != table.end();)
            it = it->second.expired() ? table.erase(it) : std::next(it);
        auto found = table.find(&board);
        if (found != table.end())
            return *found->second.lock();
        parts = std::make_shared<BoardParts>();
        table[&board] = parts;
    }
    // The board's own "irq" command holds the parts: they end with the board.
    board.addCommand("irq", [parts](Board& b, const std::vector<std::string>& w, bool* report)
                     { return irqCommand(b, w, report); });
    return *parts;
}

} // namespace devsim
