// Settings page writer: the page is mapped anew for every write, the image
// copied under the access object's write lock.
#include <pagemirror/SysetPageUpd.h>

#include <cfgpage/SysetShAccObj.h>

#include <plat/shm.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const mode_t kPageMode = 0640;

uint8_t* g_page = nullptr;
SysetShAccObj* g_accessObject = nullptr;

void detach()
{
    if (g_page != nullptr)
    {
        SYSETPAGE_UNMAP_SHARED_MEMORY(g_page, SYSETPAGE_SIZE);
        g_page = nullptr;
    }
    if (g_accessObject != nullptr)
    {
        SYSETPAGE_UNMAP_SHARED_MEMORY(g_accessObject, SYSET_SHACCOBJ_SIZE);
        g_accessObject = nullptr;
    }
}

// Size of the image as its table describes it; 0 when the table alone
// would not fit the page.
uint32_t imageSize(const uint8_t* image)
{
    const uint32_t table = static_cast<uint32_t>(image[1] | (image[2] << 8));
    if (3u + table > SYSETPAGE_SIZE)
        return 3u + table;
    uint32_t size = 3u + table;
    for (uint32_t i = 0; i < table / 6u; ++i)
    {
        const uint8_t* entry = image + 3u + i * 6u;
        size += static_cast<uint32_t>(entry[4] | (entry[5] << 8));
    }
    return size;
}

} // namespace

extern "C"
{

    int SysetPageUpd_attachShMemInternal(const char* pageName, const char* lockName)
    {
        static const char kFn[] = "SysetPageUpd_attachShMemInternal";
        detach();
        if (pageName == nullptr || pageName[0] == '\0')
            return 6;
        const int fd = SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE(pageName);
        if (fd == -1)
            return 1;
        // Mapping beyond the object's end would fault on the first write.
        struct stat st;
        void* page = nullptr;
        if (::fstat(fd, &st) != 0)
            SysetPage_log(SYSETPAGE_LOG_ERROR, kFn, "fstat(): failed with <%d|%s>", errno, std::strerror(errno));
        else if (st.st_size < static_cast<off_t>(SYSETPAGE_SIZE))
            SysetPage_log(SYSETPAGE_LOG_ERROR, kFn, "page '%s' holds %lld bytes, needs %u", pageName,
                          static_cast<long long>(st.st_size), SYSETPAGE_SIZE);
        else
            page = SYSETPAGE_MAP_SHARED_MEMORY_RWRITE(fd, SYSETPAGE_SIZE);
        if (!SYSETPAGE_CLOSE_SHARED_MEMORY(fd))
            SysetPage_log(SYSETPAGE_LOG_WARNING, kFn, "Error while try close shared memory.");
        if (page == nullptr)
            return 1;
        g_page = static_cast<uint8_t*>(page);
        SysetShAccObj* obj = nullptr;
        if (SysetShAccObj_attach(lockName, &obj) != 0)
            return 2;
        g_accessObject = obj;
        return 0;
    }

    int SysetPageUpd_write(const uint8_t* image)
    {
        static const char kFn[] = "SysetPageUpd_write";
        if (image == nullptr)
            return 6;
        if (g_page == nullptr)
            return 1;
        if (g_accessObject == nullptr)
            return 2;
        const uint32_t size = imageSize(image);
        SysetPage_log(SYSETPAGE_LOG_INFO, kFn, "New sysetpage size: %u ( max size: %u ) ", size, SYSETPAGE_SIZE);
        if (size > SYSETPAGE_SIZE)
            return 5;
        const int rc = SysetShAccObj_timedLockWrite(g_accessObject, -1);
        if (rc == EOWNERDEAD)
            SysetPage_log(SYSETPAGE_LOG_WARNING, kFn,
                          "previous writer died holding the page lock, change id %u; writing the whole image",
                          g_accessObject->changeId);
        else if (rc != 0)
            return 3;
        const uint32_t changeId = g_accessObject->changeId;
        SysetPage_log(SYSETPAGE_LOG_INFO, kFn, "Old changeID: %u, new changeID: %u", changeId, changeId + 1u);
        g_accessObject->changeId = changeId + 1u;
        SysetShAccObj_setCurrentTime(g_accessObject);
        std::memcpy(g_page, image, size);
        return SysetShAccObj_unlock(g_accessObject) == 0 ? 0 : 4;
    }

    int SysetPageUpd_createPage(const char* pageName)
    {
        static const char kFn[] = "SysetPageUpd_createPage";
        if (pageName == nullptr || pageName[0] == '\0')
            return -1;
        const int fd = plat_shm_open(pageName, O_RDWR | O_CREAT | O_EXCL, kPageMode);
        if (fd == -1)
        {
            if (errno == EEXIST)
                return 1;
            SysetPage_log(SYSETPAGE_LOG_ERROR, kFn, "shm_open('%s'): failed with <%d|%s>", pageName, errno,
                          std::strerror(errno));
            return -1;
        }
        const int sized = SYSETPAGE_RESIZE_SHARED_MEMORY(fd, SYSETPAGE_SIZE);
        SYSETPAGE_CLOSE_SHARED_MEMORY(fd);
        if (!sized)
        {
            // A short page would refuse every attach: leave none behind.
            plat_shm_unlink(pageName);
            return -1;
        }
        SysetPage_log(SYSETPAGE_LOG_INFO, kFn, "created page '%s' (%u bytes)", pageName, SYSETPAGE_SIZE);
        return 0;
    }

} // extern "C"
