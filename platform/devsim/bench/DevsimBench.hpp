// devsim_bench: the device models against bare servers in one world.
#pragma once

namespace devsimbench
{
// Enters the benchmark's world (made once, removed at exit).
void world();
} // namespace devsimbench
