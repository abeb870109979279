// blockpeek's actions: each runs on the options and says whether it succeeded.
#pragma once

#include "SysetAdjTypes.hpp"

class CSysetAdjAction
{
public:
    virtual ~CSysetAdjAction() {}
    virtual bool run(SysetAdjOptions& options) = 0;
};

// Reads the description file into the options.
class CSysetAdjConfigAction : public CSysetAdjAction
{
public:
    bool run(SysetAdjOptions& options) override;
};

// Dump (hex or fields) and get.
class CSysetAdjDumpAction : public CSysetAdjAction
{
public:
    bool run(SysetAdjOptions& options) override;
};

class CSysetAdjBackupAction : public CSysetAdjAction
{
public:
    bool run(SysetAdjOptions& options) override;
};

class CSysetAdjCheckAction : public CSysetAdjAction
{
public:
    bool run(SysetAdjOptions& options) override;
};

class CSysetAdjGetVerAction : public CSysetAdjAction
{
public:
    bool run(SysetAdjOptions& options) override;
};
