// Models that span several devices of a board (a chip's SPI node, its lines,
// its I2C node): the board-file line makes the model's main device, and
// wireModels, run after the board files were read, lets each add its other
// devices (wire) and then find the devices of other models it listens to
// (connect).
#pragma once

#include <devsim/Board.hpp>

namespace swdlsim
{
class WiredModel
{
public:
    virtual ~WiredModel() = default;
    // Adds the model's own devices; throws devsim::ConfigError.
    virtual void wire(devsim::Board& board) = 0;
    // Finds what other models added; throws devsim::ConfigError.
    virtual void connect(devsim::Board&) {}
};
} // namespace swdlsim
