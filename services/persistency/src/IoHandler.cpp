#include <persistency/IoHandler.hpp>
#include <persistency/FileDevice.hpp>
#include <persistency/IoSlotMask.hpp>
#include <persistency/IoJobs.hpp>
#include <persistency/PersTrace.hpp>

#include <corekit/ZyAssert.hpp>
#include <runtime/ZyJobExecutor.hpp>
#include <corekit/ZyCRC.hpp>
#include <corekit/ZyFileOperations.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
const tZyUInt32 sCounterStart = 0xFF005518u;
const tZyUInt32 sCounterWrapped = 0xFF005517u;
const tZyUInt32 sReservedWord = 0x78563412u;
const unsigned int sReservedWords = 30;
const unsigned int sHeaderLength = 6 + 4 * sReservedWords;
const unsigned int sFrameHead = 8;
// Records carry element indices and widths in 16 bits.
const int sMaxFileField = 65535;

// Makes a rename durable: the directory entry reaches the disk.
bool syncDirectory(CZyPath const& dir)
{
    CZyFileHandle handle;
    if (!handle.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        return false;
    }
    return handle.sync();
}

// The status of a path, or the error text (path, errno and its text) traced and logged.
bool statOrTrace(CZyPath const& path, CZyFileStatus& status, const char* missing)
{
    if (ZyFileOperations::getFileStatus(path, status))
    {
        return true;
    }
    int const error = errno;
    PersTrace::errorLog(missing, path.c_str(), error, std::strerror(error));
    return false;
}

void writeHeader(IZyOStream& s, tZyUInt8 kind, tZyUInt16 index, CIoElement& e, SIoVersion const& v, tZyUInt8 b,
                 tZyInt32 w)
{
    s << kind << index << e.id();
    if (kind == PersRecord::HEADER)
    {
        s << v.v[0] << v.v[1];
    }
    s << v.v[2] << static_cast<tZyUInt16>(w) << static_cast<tZyUInt8>(e.type()) << b;
}
} // namespace

// ------------------------------------------------------------------ checksum

tZyUInt32 CPersChecksum::calculate(void const* data, unsigned int length) const
{
    if (major == 3 && minor == 0 && patch == 0)
    {
        return sFixedChecksumV300;
    }
    if (data == nullptr)
    {
        return 0xFFFFFFFFu;
    }
    CZyCRC crc(CZyCRC::CRC32);
    crc.addBytes(static_cast<unsigned char const*>(data), length);
    return crc.getCRC();
}

// ------------------------------------------------------------------ handler base

CIoHandler::CIoHandler(int slot) : mSlot(slot), mCounter(sCounterStart), mReadAttempted(false) {}

CIoHandler::~CIoHandler() {}

tZyUInt32 CIoHandler::lock()
{
    mMutex.lock();
    ++mCounter;
    if (mCounter == sCounterWrapped)
    {
        mCounter = sCounterStart;
    }
    return mCounter;
}

CIoSpace* CIoHandler::getSpace(tZyUInt32 token)
{
    ZY_ASSERT(token == mCounter);
    return &mSpace;
}

void CIoHandler::unlock(tZyUInt32 token)
{
    ZY_ASSERT(token == mCounter);
    mMutex.unlock();
}

// ------------------------------------------------------------------ records

bool session2Stream(IZyOStream& stream, CIoSpace& space, tZyUInt8 origin, bool force)
{
    bool written = false;
    int skipped = 0;
    CIoSpaceIterator it(space, CIoSpaceIterator::MODE_ALL);
    while (it.next())
    {
        CIoElement& e = *it.element();
        tZyUInt16 const index = static_cast<tZyUInt16>(it.index() - skipped);
        SIoVersion version;
        tZyUInt8 b = 0;
        tZyInt32 w = 0;
        bool const metaNew = e.getMeta(version, b, w, origin);
        bool const header = force ? e.type() != CIoElement::TYPE_ERASED : metaNew;
        if (header)
        {
            writeHeader(stream, e.flag() == 0 ? PersRecord::HEADER : PersRecord::HEADER_FLAGGED, index, e, version, b,
                        w);
            written = true;
        }
        else if (force)
        {
            ++skipped;
        }
        if (e.type() == CIoElement::TYPE_RECORD)
        {
            bool recordStart = false;
            if (e.markRecordSeen(origin) || header)
            {
                stream << static_cast<tZyUInt8>(PersRecord::RECORD_START) << index
                       << static_cast<tZyUInt32>(e.entryCount());
                recordStart = true;
                written = true;
            }
            unsigned int const entries = e.entryCount();
            for (unsigned int pos = 0; pos < entries; ++pos)
            {
                SIoRecordEntry entry;
                if (!e.getEntry(pos, entry, origin) && !header)
                {
                    continue;
                }
                if (entry.value == CIoElement::sBufferValue)
                {
                    stream << static_cast<tZyUInt8>(PersRecord::ENTRY_BUFFER) << index << entry.key << entry.buffer;
                    written = true;
                }
                else if (entry.value == 0)
                {
                    // An erased entry is implied by a complete entry list.
                    if (!recordStart)
                    {
                        stream << static_cast<tZyUInt8>(PersRecord::ENTRY_ERASED) << index << entry.key;
                        written = true;
                    }
                }
                else
                {
                    stream << static_cast<tZyUInt8>(PersRecord::ENTRY_VALUE) << index << entry.key
                           << static_cast<tZyUInt32>(entry.value & 0xFFu);
                    written = true;
                }
            }
        }
        else if (e.type() == CIoElement::TYPE_DATA)
        {
            CZyBuffer data;
            if (e.getData(data, origin) || header)
            {
                stream << static_cast<tZyUInt8>(PersRecord::DATA) << index << data;
                written = true;
            }
        }
    }
    return written;
}

char const* fileFormatLimit(CIoSpace& space)
{
    // The same indices as a forced pass: erased elements take none.
    int erased = 0;
    CIoSpaceIterator it(space, CIoSpaceIterator::MODE_ALL);
    while (it.next())
    {
        CIoElement const& e = *it.element();
        if (e.type() == CIoElement::TYPE_ERASED)
        {
            ++erased;
            continue;
        }
        if (it.index() - erased > sMaxFileField)
        {
            return "more than 65535 elements";
        }
        if (e.extraWord() < 0 || e.extraWord() > sMaxFileField)
        {
            return "an element width outside 0..65535";
        }
    }
    return nullptr;
}

bool stream2Session(IZyIStream const& stream, CIoSpace& space, tZyUInt8 origin)
{
    tZyUInt8 kind = 0;
    if (stream.read(&kind, 1) != 1)
    {
        return false;
    }
    if (kind == 0 || kind == 3 || kind == 4 || kind == 6 || kind == 7 || kind > PersRecord::ENTRY_ERASED)
    {
        return true; // carries nothing
    }
    tZyUInt16 index = 0;
    stream >> index;
    if (kind == PersRecord::HEADER || kind == PersRecord::HEADER_FLAGGED)
    {
        tZyUInt32 id = 0;
        SIoVersion version;
        tZyUInt16 w = 0;
        tZyUInt8 type = 0;
        tZyUInt8 b = 0;
        stream >> id;
        if (kind == PersRecord::HEADER)
        {
            stream >> version.v[0] >> version.v[1];
        }
        else
        {
            version.v[0] = 0;
            version.v[1] = 0;
        }
        stream >> version.v[2] >> w >> type >> b;
        if (stream.isReadFailed())
        {
            return false;
        }
        CIoElement* e = space.putAt(index, id, kind == PersRecord::HEADER ? 0 : 1, type, origin);
        if (e == nullptr)
        {
            return false; // unknown element type
        }
        e->setMeta(version, b, w, origin);
        return true;
    }
    tZyUInt32 key = 0;
    CZyBuffer buffer;
    tZyUInt8 value = 0;
    switch (kind)
    {
    case PersRecord::DATA:
        stream >> buffer;
        break;
    case PersRecord::ENTRY_BUFFER:
        stream >> key >> buffer;
        break;
    case PersRecord::ENTRY_VALUE:
        // One byte: the three zero bytes after it read as empty records.
        stream >> key >> value;
        break;
    default:
        stream >> key;
        break;
    }
    if (stream.isReadFailed())
    {
        return false;
    }
    CIoElement* e = space.find(index);
    tZyUInt32 const wanted = kind == PersRecord::DATA ? CIoElement::TYPE_DATA : CIoElement::TYPE_RECORD;
    if (e == nullptr || e->type() != wanted)
    {
        return false;
    }
    switch (kind)
    {
    case PersRecord::DATA:
        e->setData(buffer, origin);
        break;
    case PersRecord::ENTRY_BUFFER:
        e->setEntry(key, CIoElement::sBufferValue, buffer, origin);
        break;
    case PersRecord::ENTRY_VALUE:
        e->setEntry(key, value, CZyBuffer(), origin);
        break;
    case PersRecord::RECORD_START:
        e->setRecordSeen(origin);
        break;
    default:
        e->setEntry(key, 0, CZyBuffer(), origin);
        break;
    }
    return true;
}

bool parseContent(CZyByteStream const& records, CIoSpace& target, tZyUInt8 origin)
{
    CIoSpace fresh;
    while (records.getReadPosition() < records.getLength() && !records.isReadFailed())
    {
        if (!stream2Session(records, fresh, origin))
        {
            return false;
        }
    }
    if (records.isReadFailed())
    {
        return false;
    }
    target.swap(fresh);
    return true;
}

void buildFrame(CIoSpace& space, CPersChecksum const& checksum, CZyByteStream& frame, tZyUInt32* crc)
{
    CZyByteStream content(sHeaderLength + 64);
    content << checksum.major << checksum.minor << checksum.patch;
    for (unsigned int i = 0; i < sReservedWords; ++i)
    {
        content << sReservedWord;
    }
    session2Stream(content, space, CIoHandler::sFileOrigin, true);
    tZyUInt32 const sum = checksum.calculate(content.getData(), content.getLength());
    if (crc != nullptr)
    {
        *crc = sum;
    }
    frame.clear();
    frame.reserve(sFrameHead + content.getLength());
    frame << sum << content.getLength();
    frame.write(content.getData(), content.getLength());
}

// ------------------------------------------------------------------ file handler

CIoHandlerNor::CIoHandlerNor(CIoHandlerNorGuardian* guardian, int index, int slot)
    : CIoHandler(slot), mGuardian(guardian), mIndex(index), mState(STATE_NEW), mStoredChecksum(0)
{
}

CIoHandlerNor::~CIoHandlerNor()
{
    mGuardian = nullptr;
}

int CIoHandlerNor::fail(const char* text, CZyPath const& path)
{
    PersTrace::errorLog(text, path.c_str());
    mState = STATE_ERROR;
    return eIoError;
}

int CIoHandlerNor::write(bool force)
{
    if (mGuardian == nullptr)
    {
        return eIoNothingTodo;
    }
    CZyPath const temp = mGuardian->tempPath(mIndex);
    CZyPath const final = mGuardian->finalPath(mIndex);
    int const timeout = mGuardian->config() != nullptr ? mGuardian->config()->fileTimeoutMs : -1;

    CZyByteStream frame;
    tZyUInt32 const token = lock();
    CIoSpace& space = *getSpace(token);
    // The file's records carry 16-bit indices and widths: a wider value would
    // read back as other data.
    if (char const* limit = fileFormatLimit(space))
    {
        unlock(token);
        PersTrace::errorLog("PersSrvDBG: write: %s does not fit the file format! Not written: %s", limit,
                            final.c_str());
        mState = STATE_ERROR;
        return eIoError;
    }
    if (!force)
    {
        CZyByteStream scratch;
        if (!session2Stream(scratch, space, sFileOrigin, false))
        {
            unlock(token);
            PersTrace::message("PersSrvDBG: write: eIoNothingTodo (%s)", temp.c_str());
            return eIoNothingTodo;
        }
    }
    mChecksum = CPersChecksum();
    buildFrame(space, mChecksum, frame, &mStoredChecksum);
    unlock(token);

    if (!temp.isValid() || !final.isValid())
    {
        return fail("PersSrvDBG: write: file could not be opened for write! Lost data for %s", final);
    }
    CFileDevice device;
    if (!device.open(temp, CFileDevice::MODE_CREATE, timeout))
    {
        return fail("PersSrvDBG: write: file could not be opened for write! Lost data for %s", final);
    }
    if (!device.truncate())
    {
        return fail("PersSrvDBG: write: the temporary file could not be truncated! Lost data for %s", final);
    }
    // The temporary file must be on disk before it replaces the final one,
    // or a power cut could leave an empty final file.
    if (!device.write(frame.getData(), frame.getLength(), timeout) || !device.sync())
    {
        return fail("PersSrvDBG: write: the file could not be written! Lost data for %s", final);
    }
    if (!device.close())
    {
        return fail("PersSrvDBG: write: the file could not be closed! Lost data for %s", final);
    }
    if (!ZyFileOperations::rename(temp, final))
    {
        PersTrace::errorLog("PersSrvDBG: write: renaming file from %s to %s failed", temp.c_str(), final.c_str());
        mState = STATE_ERROR;
        // The final file keeps its old content: its known size stays too.
        return eIoError;
    }
    mGuardian->setSize(mIndex, static_cast<int>(frame.getLength()));
    if (!syncDirectory(mGuardian->areaPath(mIndex)))
    {
        return fail("PersSrvDBG: write: the directory could not be synced! Lost data for %s", final);
    }
    PersTrace::message("PersSrvDBG: write: file %s, size %d", final.c_str(), static_cast<int>(frame.getLength()));
    mState = STATE_VALID;
    return eIoDone;
}

int CIoHandlerNor::read()
{
    setReadAttempted();
    if (mGuardian == nullptr)
    {
        return eIoError;
    }
    CZyPath const final = mGuardian->finalPath(mIndex);
    CZyFileStatus status;
    if (statOrTrace(final, status, "PersSrvDBG: read: %s file not found (%d, %s) !"))
    {
        PersTrace::messageLog("PersSrvDBG: read: %s file (%d bytes)", final.c_str(), static_cast<int>(status.st_size));
    }
    if (mState == STATE_ERROR)
    {
        return eIoError;
    }
    statOrTrace(mGuardian->areaPath(mIndex), status, "PersSrvDBG: read: %s path not mounted yet/not exists (%d, %s) !");
    int const size = mGuardian->getSize(mIndex);
    if (size < 0)
    {
        PersTrace::message("PersSrvDBG: read:  %s eIoNothingTodo.", final.c_str());
        mState = STATE_NOTHING;
        return eIoNothingTodo;
    }
    mState = STATE_VALID;
    int const timeout = mGuardian->config() != nullptr ? mGuardian->config()->fileTimeoutMs : -1;
    CFileDevice device;
    if (!final.isValid() || !device.open(final, CFileDevice::MODE_READ, timeout))
    {
        PersTrace::message("PersSrvDBG: read: can't open %s", final.c_str());
        mState = STATE_NOTHING;
        return eIoError;
    }
    CFileDeviceStream stream(device);

    // The frame's first bytes: checksum, content length and the version.
    tZyUInt8 first[12];
    unsigned int const got = stream.read(first, sizeof(first));
    tZyUInt32 stored = 0;
    std::memcpy(&stored, first + 4, 4);
    bool checked = false;
    if (!device.isOpen())
    {
        PersTrace::errorLog("PersSrvDBG: CIoHandlerNor.readCRC: file is not opened");
    }
    else if (got < sizeof(first))
    {
        PersTrace::errorLog("PersSrvDBG: CIoHandlerNor.readCRC:(%s) First bytes was not read correctly. (readed: %d, "
                            "expected: %d",
                            final.c_str(), static_cast<int>(got), static_cast<int>(sizeof(first)));
    }
    else if (stored > static_cast<tZyUInt32>(size) || stored > sMaxContentLength)
    {
        PersTrace::errorLog("PersSrvDBG: CIoHandlerNor.readCRC:(%s) Size of stored data is invalid. (stored size: %d, "
                            "file size: %d",
                            final.c_str(), static_cast<int>(stored), size);
    }
    else
    {
        checked = true;
    }
    if (!checked)
    {
        device.close();
        PersTrace::errorLog("PersSrvDBG: read: File check failed (%s).", final.c_str());
        mState = STATE_ERROR;
        return eIoChecksumError;
    }
    device.rewind();

    tZyUInt32 crc = 0;
    tZyUInt32 length = 0;
    stream >> crc >> length;
    CZyByteStream content(length);
    bool const complete = length == stored && content.readFromIStream(stream, length) == length;
    device.close();
    content >> mChecksum.major >> mChecksum.minor >> mChecksum.patch;
    content.readSkip(4 * sReservedWords);
    if (!complete || content.isReadFailed())
    {
        PersTrace::errorLog("PersSrvDBG: read: File check failed (%s).", final.c_str());
        mState = STATE_ERROR;
        return eIoChecksumError;
    }
    PersTrace::message("PersSrvDBG: Checksum Version-%d:%d:%d, Chksum: %x ", mChecksum.major, mChecksum.minor,
                       mChecksum.patch, crc);
    if (mChecksum.calculate(content.getData(), content.getLength()) != crc)
    {
        mState = STATE_ERROR;
        PersTrace::errorLog("PersSrvDBG: read: CRC error (incorrect checksum)");
        return eIoChecksumError;
    }
    mStoredChecksum = crc;
    PersTrace::message("PersSrvDBG: read: %s, size %d", final.c_str(), static_cast<int>(length));
    tZyUInt32 const token = lock();
    bool const parsed = parseContent(content, *getSpace(token), sFileOrigin);
    unlock(token);
    if (!parsed)
    {
        mState = STATE_ERROR;
        PersTrace::errorLog("PersSrvDBG: read: %s: malformed content", final.c_str());
        return eIoChecksumError;
    }
    mGuardian->setSize(mIndex, static_cast<int>(length));
    return mState == STATE_ERROR ? eIoError : eIoDone;
}

int CIoHandlerNor::deleteFile(CZyString const& name)
{
    if (mGuardian == nullptr)
    {
        return eIoError;
    }
    if (!name.isEmpty())
    {
        CZyPath const path(name);
        bool early = false;
        if (!mGuardian->isAreaFile(path, &early))
        {
            PersTrace::error("PersSrvDBG: Delete File p:%s refused: not a file of a storage area", path.c_str());
            return eIoError;
        }
        if (!ZyFileOperations::remove(path))
        {
            int const error = errno;
            PersTrace::error("PersSrvDBG: Delete File p:%s failed (%d - %s)", path.c_str(), error,
                             std::strerror(error));
            return eIoError;
        }
        PersTrace::message("PersSrvDBG: Deleted File p:%s ", path.c_str());
        mGuardian->forgetFile(path.getLeaf(), early);
        return eIoDone;
    }
    if (!mGuardian->hasFile(mIndex))
    {
        return eIoDone;
    }
    CZyPath const final = mGuardian->finalPath(mIndex);
    if (!final.isValid() || !ZyFileOperations::remove(final))
    {
        int const error = errno;
        PersTrace::error("PersSrvDBG: Delete File %s failed (%d - %s)", final.c_str(), error, std::strerror(error));
        return eIoError;
    }
    PersTrace::message("PersSrvDBG: Deleted File %s", final.c_str());
    mGuardian->clearSize(mIndex);
    return eIoDone;
}

// ------------------------------------------------------------------ jobs

namespace
{
// A job the worker refused (or no worker at all) still ends in one event.
template <class J, class E> void startJob(CIoHandlerNorGuardian* guardian, J* job, E* failed)
{
    if (guardian != nullptr && guardian->worker().execute(job, sPersJobPriority) != CZyJobID::invalid)
    {
        delete failed;
        return;
    }
    if (guardian == nullptr)
    {
        job->destroy();
    }
    PersTrace::errorLog("PersSrvDBG: file job not started: no file I/O worker");
    failed->send();
}
} // namespace

void CIoHandlerNor::startRead(int context)
{
    ZyTrackedRef const self(this);
    startJob(mGuardian, new CIoHandlerNorReadJob(self, context), new CReadEvent(self, context, eIoError));
}

void CIoHandlerNor::startWrite(int context, bool force, bool reportError)
{
    CPersStorageConfig const* const config = mGuardian != nullptr ? mGuardian->config() : nullptr;
    int const retries = config != nullptr && config->fileTimeoutMs >= 0 ? config->writeRetries : 0;
    std::uint32_t const wait =
        config != nullptr && config->retryWaitMs > 0 ? static_cast<std::uint32_t>(config->retryWaitMs) : 0u;
    ZyTrackedRef const self(this);
    startJob(mGuardian, new CIoHandlerNorWriteJob(self, context, retries, force, reportError, wait),
             new CWriteEvent(self, context, eIoError, reportError));
}

void CIoHandlerNor::startDelete(int context, CZyString const& name)
{
    ZyTrackedRef const self(this);
    startJob(mGuardian, new CIoHandlerNorDeleteJob(self, context, name), new CDeleteEvent(self, context, eIoError));
}

void CIoHandlerNone::startRead(int context)
{
    setReadAttempted();
    (new CReadEvent(ZyTrackedRef(this), context, read()))->send();
}

void CIoHandlerNone::startWrite(int context, bool force, bool reportError)
{
    (new CWriteEvent(ZyTrackedRef(this), context, write(force), reportError))->send();
}

void CIoHandlerNone::startDelete(int context, CZyString const&)
{
    (new CDeleteEvent(ZyTrackedRef(this), context, deleteFile(CZyString())))->send();
}

// ------------------------------------------------------------------ factory

bool createIoHandler(ZyTrackedRef& out, CIoHandlerNorGuardianHolder& holder, SPersClientKey const& key, int slot)
{
    out.release();
    if (slot < 0 || slot >= CIoSlotMask::slotCount())
    {
        return false;
    }
    if (slot <= 1)
    {
        out.attach(new CIoHandlerNone(slot));
        return true;
    }
    CIoHandlerNorGuardian* const guardian = holder.ensureGuardian();
    int const index = guardian->registerFile(key, slot);
    if (index < 0)
    {
        PersTrace::errorLog("PersSrvDBG: createIoHandler: no handler for %s %s slot %d", key.application.getBuffer(),
                            key.interfaceName.getBuffer(), slot);
        return false;
    }
    out.attach(new CIoHandlerNor(guardian, index, slot));
    return true;
}

// ------------------------------------------------------------------ commit

bool commitFS(CZyPath const& path)
{
    CZyFileHandle handle;
    if (!handle.open(path, O_RDONLY | O_CLOEXEC))
    {
        PersTrace::errorLog("PersSrvDBG: commitFS: error opening %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    int const fd = handle.getDescriptor();
    bool ok = true;
    if (::syncfs(fd) != 0)
    {
        int error = errno;
        if (error == EAGAIN || error == EINTR)
        {
            ::usleep(50 * 1000);
            if (::syncfs(fd) != 0)
            {
                error = errno;
                PersTrace::errorLog("PersSrvDBG: commitFS: error committing fs %s on second try: %s", path.c_str(),
                                    std::strerror(error));
                ok = false;
            }
        }
        else
        {
            PersTrace::errorLog("PersSrvDBG: commitFS: error committing fs %s: %s", path.c_str(), std::strerror(error));
            ok = false;
        }
    }
    if (::fsync(fd) != 0)
    {
        PersTrace::errorLog("PersSrvDBG: commitFS: error fsyncing %s: %s", path.c_str(), std::strerror(errno));
        ok = false;
    }
    handle.close();
    PersTrace::message("PersSrvDBG: commitFS: committed fs %s", path.c_str());
    return ok;
}

// ------------------------------------------------------------------ pack checksums

namespace
{
tZyUInt32 bufferCrc(CZyBuffer const& buffer)
{
    return CPersChecksum().calculate(buffer.getData(), buffer.getSize());
}
} // namespace

void CPackChecksumList::addChecksum(tZyUInt32 id, CZyBuffer const& buffer)
{
    mEntries.push_back(SEntry{id, bufferCrc(buffer), 0, 1});
}

void CPackChecksumList::addToSum(tZyUInt32 id, tZyUInt32 number, CZyBuffer const& buffer)
{
    tZyUInt32 const sum = number + bufferCrc(buffer);
    int found = -1;
    if (mLast >= 0 && mEntries[static_cast<std::size_t>(mLast)].id == id)
    {
        found = mLast;
    }
    else
    {
        for (std::size_t i = 0; i < mEntries.size(); ++i)
        {
            if (mEntries[i].id == id)
            {
                found = static_cast<int>(i);
                break;
            }
        }
    }
    if (found >= 0)
    {
        SEntry& e = mEntries[static_cast<std::size_t>(found)];
        e.value += sum;
        ++e.count;
        e.summed = 1;
    }
    else
    {
        mEntries.push_back(SEntry{id, sum, 1, 1});
        found = static_cast<int>(mEntries.size()) - 1;
    }
    mLast = found;
}
