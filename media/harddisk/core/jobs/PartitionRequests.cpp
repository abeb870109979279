// The partition requests of the job processor.
#include <hddmgr_core/JobProcessor.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/ConfigData.hpp>
#include <hddmgr_core/PartitionHandler.hpp>

#include <sys/statvfs.h>

#include <memory>
#include <mutex>

namespace NHddMgrGeneral
{

using NHDDMgrDSI::CDSIJob;
using NHDDMgrDSI::SJobResponse;

void checkRequest(const CDSIJob& job, int request);

namespace
{
void respond(const CDSIJob& job, int code, int err)
{
    SJobResponse r;
    r.result = CJobProcessor::partitionResult(code);
    r.errNo = err;
    NHDDMgrDSI::sendJobResponse(r, job);
}

NHDDMgrDSI::SPartitionFSInfo entryOf(const NHddMgrConfigurationData::CConfigData& config, int partition, int code,
                                     const struct statvfs& info)
{
    NHDDMgrDSI::SPartitionFSInfo e;
    const NHddMgrConfigurationData::SPartitionParams& p = config.partitionParams[partition];
    e.mountPoint = p.mountPoint ? p.mountPoint : "";
    e.type = p.partitionType ? p.partitionType : "";
    e.valid = code == CPartitionHandler::RES_DONE ? 1 : 0;
    if (e.valid)
    {
        e.blockSize = info.f_bsize;
        e.blocks = info.f_blocks;
        e.freeBlocks = info.f_bfree;
    }
    return e;
}
} // namespace

void CJobProcessor::requestWriteAccess(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_WRITE_ACCESS);
    // Write-access requests one at a time, whichever worker runs them.
    static std::mutex serial;
    std::unique_ptr<requestorInfo> requestor(reinterpret_cast<requestorInfo*>(job.param2));
    job.param2 = 0;
    if (!requestor)
        requestor.reset(new requestorInfo());
    int err = 0;
    int code;
    {
        std::lock_guard<std::mutex> g(serial);
        code = p.mPartitions->requestWriteAccess(int(job.param1), std::move(requestor), err);
    }
    respond(job, code, err);
}

uint32_t CJobProcessor::partitionResult(int code)
{
    static const uint32_t kResults[] = {1, 2, 7, 7, 2, 2, 2, 7, 5, 5, 6, 3, 8, 9, 5, 10};
    return code >= 0 && code < int(sizeof kResults / sizeof kResults[0]) ? kResults[code] : 2;
}

void CJobProcessor::remountPartition(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_REMOUNT_PARTITION);
    int mode;
    switch (job.param2)
    {
    case 1:
        mode = CPartitionHandler::MOUNT_UNMOUNT;
        break;
    case 2:
        mode = CPartitionHandler::MOUNT_RO;
        break;
    case 3:
        mode = CPartitionHandler::MOUNT_RW;
        break;
    default:
    {
        SJobResponse r;
        r.result = 5;
        NHDDMgrDSI::sendJobResponse(r, job);
        return;
    }
    }
    int err = 0;
    const int code = p.mPartitions->setMountMode(int(job.param1), mode, err);
    respond(job, code, err);
}

void CJobProcessor::checkPartition(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_CHECK_PARTITION);
    int err = 0;
    const int code = p.mPartitions->checkPartition(int(job.param1), err);
    respond(job, code, err);
}

void CJobProcessor::formatPartition(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_FORMAT_PARTITION);
    int err = 0;
    const int code = p.mPartitions->formatPartition(int(job.param1), err);
    respond(job, code, err);
}

void CJobProcessor::getPartitionFSInfo(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_GET_PARTITION_FS_INFO);
    const NHddMgrConfigurationData::CConfigData& config = NHddMgrConfigurationData::configData();
    SJobResponse r;
    int err = 0;
    struct statvfs info = {};
    const int index = int(intptr_t(job.param1));
    if (index != -1)
    {
        int partition = index;
        const int code = p.mPartitions->fsInfo(partition, info, err);
        r.result = partitionResult(code);
        r.errNo = err;
        if (partition >= 0)
            r.fsInfo.push_back(entryOf(config, partition, code, info));
        NHDDMgrDSI::sendJobResponse(r, job);
        return;
    }
    HM_LOG(HMCommon::LOG_NOTICE, "Get FS info on all configured partitions...");
    r.result = 1;
    bool failed = false;
    for (int i = 0; i < p.mPartitions->partitionCount(); ++i)
    {
        int partition = i;
        info = {};
        const int code = p.mPartitions->fsInfo(partition, info, err);
        if (code == CPartitionHandler::RES_NOT_MOUNTED)
            continue;
        if (code == CPartitionHandler::RES_NOT_ACCEPTED)
        {
            HM_LOG(HMCommon::LOG_ERROR,
                   "Failed to retrieve FS info on %i partition : drive is not accessible. Stop request\nprocessing", i);
            r.result = 10;
            r.fsInfo.clear();
            NHDDMgrDSI::sendJobResponse(r, job);
            return;
        }
        if (code != CPartitionHandler::RES_DONE && !failed)
        {
            failed = true;
            r.result = partitionResult(code);
            r.errNo = err;
        }
        r.fsInfo.push_back(entryOf(config, i, code, info));
    }
    if (r.fsInfo.empty())
        r.result = 2;
    NHDDMgrDSI::sendJobResponse(r, job);
}

} // namespace NHddMgrGeneral
