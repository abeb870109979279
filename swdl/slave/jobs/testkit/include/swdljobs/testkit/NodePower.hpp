// A node's power cut and its start again, as the unit goes through them:
// what ran on the node ends, its RAM file system ("/dev/shmem") goes, the
// flash (the driver's image files) and the persistent files stay; at start
// the platform brings up the node's name registry and flash driver and, on
// the second core, writes the slot the boot loader started to
// "/dev/shmem/JacintoBolo.info".
#pragma once

#include <plat/test/World.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace swdljobtest
{
// swdl-bootcheck's lines and exit status for its arguments, run on node.
std::pair<std::vector<std::string>, int> bootcheck(plat::test::World& world, std::vector<std::string> args,
                                                   std::string const& node = "local");

// Ends the given processes (SIGKILL, reaped; empty ones are skipped) and
// removes node's RAM file system, leaving it empty.
void cutPower(plat::test::World& world, std::string const& node,
              std::vector<std::unique_ptr<plat::test::Process>*> const& running);

// The node's name registry linked to the master of "local", once it can be
// opened; null when it could not be within timeoutMs.
std::unique_ptr<plat::test::Process> startRegistry(plat::test::World& world, std::string const& node, int timeoutMs);

// devf-generic on node (partitions from the node's "/etc/devsim/nor.layout")
// once it serves; null when it did not come up within timeoutMs.
std::unique_ptr<plat::test::Process> startFlashDriver(plat::test::World& world, std::string const& node, int timeoutMs);

// The second core's start on node: the boot check decides the slot and the
// loader copy and records the slot in "/dev/shmem/JacintoBolo.info" (no
// file when no slot starts). Its line and exit status (0: it starts).
std::pair<std::string, int> startSecondCore(plat::test::World& world, std::string const& node);

// The error of job id's finished status on sgswdl-probe's session reg
// ("status reg=R id=ID error=E ... finished=1"); "cut" when writer (the
// FlashAgent that a power cut kills) ended first, "" when the probe said
// nothing for quietMs.
std::string probeFinished(plat::test::Process& probe, int reg, std::string const& id, plat::test::Process& writer,
                          int quietMs);

// Runs node's backup script "/var/opt/sys/backupBootIFS.sh" with sh, as the
// platform does after a failed start (its "#!/bin/ksh" is the target's
// shell), flashit on its search path; the exit status, -1 when it did not
// end within timeoutMs.
int runBootIfsBackup(plat::test::World& world, std::string const& node, int timeoutMs);
} // namespace swdljobtest
