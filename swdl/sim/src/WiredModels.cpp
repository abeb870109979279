// Wires the multi-device models of a board once its files are read.
#include "WiredModel.hpp"

#include <swdlsim/SwdlSimModels.hpp>

#include <vector>

namespace swdlsim
{
void wireModels(devsim::Board& board)
{
    std::vector<WiredModel*> models;
    for (devsim::Device* d : board.devices())
    {
        if (WiredModel* m = dynamic_cast<WiredModel*>(d))
        {
            models.push_back(m);
        }
    }
    for (WiredModel* m : models)
    {
        m->wire(board);
    }
    for (WiredModel* m : models)
    {
        m->connect(board);
    }
}
} // namespace swdlsim
