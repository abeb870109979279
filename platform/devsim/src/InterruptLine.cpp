// A model's interrupt line (devsim/InterruptLine.hpp) and the "irq N" board line.
#include <devsim/InterruptLine.hpp>

#include "BoardParts.hpp"

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>

#include <plat/interrupt.h>

#include <cerrno>
#include <cstdlib>

namespace devsim
{

InterruptLine::InterruptLine(Board& board, int number) : m_board(board), m_number(number) {}

int InterruptLine::raise()
{
    ++m_raised;
    m_board.log().write("irq", m_board.controlPath(), "n=" + std::to_string(m_number));
    return plat_interrupt_trigger(m_number);
}

InterruptLine* InterruptLine::of(Board& board, int number)
{
    if (number < 0 || number > kMax)
        return nullptr;
    BoardParts& parts = BoardParts::of(board);
    std::lock_guard<std::mutex> g(parts.mu);
    auto& line = parts.irqs[number];
    if (!line)
        line.reset(new InterruptLine(board, number));
    return line.get();
}

namespace
{
// irq N: an interrupt line the board raises.
DirectiveRegistrar irqDirective("irq",
                                [](Board& board, const std::vector<std::string>& a)
                                {
                                    if (a.size() != 1)
                                        throw ConfigError("usage: irq N");
                                    char* end = nullptr;
                                    errno = 0;
                                    const long n = std::strtol(a[0].c_str(), &end, 0);
                                    if (a[0].empty() || *end || errno || n < 0 || n > InterruptLine::kMax)
                                        throw ConfigError("bad interrupt '" + a[0] + "'");
                                    BoardParts& parts = BoardParts::of(board);
                                    {
                                        std::lock_guard<std::mutex> g(parts.mu);
                                        if (parts.irqs.count(int(n)))
                                            throw ConfigError("irq " + a[0] + " given twice");
                                    }
                                    InterruptLine::of(board, int(n));
                                });
} // namespace

} // namespace devsim
