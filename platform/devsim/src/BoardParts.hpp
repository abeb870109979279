// The interrupt lines and register windows of one board (from its board
// file or first use), living as long as the board.
#pragma once

#include <devsim/InterruptLine.hpp>
#include <devsim/RegisterWindow.hpp>

#include <map>
#include <memory>
#include <mutex>

namespace devsim
{

struct BoardParts
{
    std::mutex mu;
    std::map<int, std::unique_ptr<InterruptLine>> irqs;
    std::map<uint64_t, std::unique_ptr<RegisterWindow>> windows;

    // The parts of board, made (and tied to the board's life) on first use.
    static BoardParts& of(Board& board);
};

} // namespace devsim
