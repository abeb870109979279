// A model's interrupt line: raising it triggers interrupt N of the node
// (plat_interrupt_trigger), which every program that attached N sees as on
// the target. Each raise is logged "irq <control node> n=N".
//
// Board files declare lines with "irq N"; the control command "irq N"
// raises N (declared or not), and so do the models that name it.
#pragma once

#include <atomic>

namespace devsim
{

class Board;

class InterruptLine
{
public:
    static constexpr int kMax = 1023; // the highest interrupt number of a board

    InterruptLine(Board& board, int number);
    int number() const { return m_number; }
    // Triggers the interrupt: the attachments it reached (delivered or held
    // while masked), -1 with errno when it could not.
    int raise();
    unsigned raised() const { return m_raised; }

    // The board's line N (made on first use); null for a number out of range.
    static InterruptLine* of(Board& board, int number);

private:
    Board& m_board;
    int m_number;
    std::atomic<unsigned> m_raised{0};
};

} // namespace devsim
