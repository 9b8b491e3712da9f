// CFile, CFileException and CAtomicFile over POSIX descriptors.
//
// Pending temporary names live in a fixed table of slots so that a signal handler can
// remove them: each slot holds the folder's descriptor and the temporary's name, and
// an atomic state says who may touch it:
//   free -> filling        the saving thread claims the slot and writes the name
//   filling -> armed       the file exists under that name
//   armed -> discarding    DiscardPendingTemporaries claims it and unlinks the file
//                          (a slot it finds filling, it waits for: the file may be
//                          created on another thread while a handler runs)
//   discarding -> discarded
//   armed/discarded/filling -> free   only the saving thread releases its slot
// The handler reads a name only while it holds the slot in "discarding", and the
// owner never frees a slot in that state, so a name is never rewritten under a reader.
#include "platform/File.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder part of a path ("." for a bare name), for telling a missing file
// from a missing folder.
std::string FolderOf(const char* name)
{
    std::string s(name);
    size_t slash = s.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return s.substr(0, slash);
}

bool IsFolder(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Registry of pending temporary names ------------------------------------------

enum SlotState : int { kSlotFree, kSlotFilling, kSlotArmed, kSlotDiscarding, kSlotDiscarded };

// More saves than this at once still work; the extra ones are just not removed by
// DiscardPendingTemporaries.
constexpr int kPendingSlots = 128;

struct PendingSlot {
    std::atomic<int> state{kSlotFree};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs lock-free slot states");

PendingSlot g_pending[kPendingSlots];

// Claims a slot and records the name (at most NAME_MAX bytes); -1 when all are taken.
// The slot stays "filling" until ArmSlot, so a handler does not unlink a name that
// may still belong to someone else's file.
int ClaimSlot(int folder, std::string const& name)
{
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = kSlotFree;
        if (g_pending[i].state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acquire)) {
            g_pending[i].folder = folder;
            std::memcpy(g_pending[i].name, name.c_str(), name.size() + 1);
            return i;
        }
    }
    return -1;
}

void ArmSlot(int slot)
{
    if (slot >= 0)
        g_pending[slot].state.store(kSlotArmed, std::memory_order_release);
}

void ReleaseSlot(int slot)
{
    if (slot < 0)
        return;
    std::atomic<int>& state = g_pending[slot].state;
    for (;;) {
        int s = state.load(std::memory_order_acquire);
        // A handler on another thread is unlinking the name: let it finish reading it.
        if (s == kSlotDiscarding) {
            sched_yield();
            continue;
        }
        if (state.compare_exchange_weak(s, kSlotFree, std::memory_order_acq_rel))
            return;
    }
}

// ---- Temporary names -----------------------------------------------------------------

// ".STEM.XXXXXX": the stem is the target's name, cut (at a UTF-8 character boundary
// where it can be) so that the whole name fits in NAME_MAX bytes.
constexpr size_t kTempExtraBytes = 8; // the leading dot, the dot and six random characters

std::string TemporaryName(std::string const& base)
{
    static std::atomic<std::uint64_t> counter{0};
    size_t stem = base.size();
    if (stem > NAME_MAX - kTempExtraBytes) {
        stem = NAME_MAX - kTempExtraBytes;
        size_t cut = stem;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        if (cut > 0)
            stem = cut;
    }
    // Unique enough to make O_EXCL collisions rare; a collision only costs a retry.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t x = counter.fetch_add(1, std::memory_order_relaxed) ^ (static_cast<std::uint64_t>(getpid()) << 40) ^
                      (static_cast<std::uint64_t>(now.tv_sec) * 1000000007u + static_cast<std::uint64_t>(now.tv_nsec));
    // splitmix64 finaliser
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "." + base.substr(0, stem) + ".";
    for (int i = 0; i < 6; ++i) {
        name += kAlphabet[x % 62];
        x /= 62;
    }
    return name;
}

constexpr int kNameAttempts = 100;

// Holds every signal of the calling thread while a temporary name is made and
// recorded, so that a handler calling DiscardPendingTemporaries never runs between
// the two and misses a file (a signal sent at that moment is delivered on release,
// when the name is recorded).
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        held_ = pthread_sigmask(SIG_BLOCK, &all, &previous_) == 0;
    }
    ~SignalsHeld()
    {
        if (held_)
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalsHeld(SignalsHeld const&) = delete;
    SignalsHeld& operator=(SignalsHeld const&) = delete;

private:
    sigset_t previous_;
    bool held_;
};

} // namespace

int CFileException::CauseFromErrno(int err, const char* fileName)
{
    switch (err) {
    case ENOENT:
        if (fileName && *fileName && !IsFolder(FolderOf(fileName)))
            return badPath;
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return badPath;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return accessDenied;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    case EIO: return hardIO;
    default: return generic;
    }
}

CFile::CFile(const char* fileName, UINT openFlags)
{
    CFileException error;
    if (!Open(fileName, openFlags, &error))
        throw error;
}

CFile::~CFile()
{
    Abort();
}

BOOL CFile::Open(const char* fileName, UINT openFlags, CFileException* error)
{
    Abort();
    if (!fileName || !*fileName) {
        if (error)
            *error = CFileException(CFileException::badPath, ENOENT, CString());
        return FALSE;
    }
    // Non-blocking only for the open itself: a FIFO would otherwise wait for a writer
    // (or reader) for ever. Cleared again once the file is known.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const UINT access = openFlags & 3;
    switch (access) {
    case modeWrite: flags |= O_WRONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        if (!(openFlags & modeNoTruncate))
            flags |= O_TRUNC;
    }
    const int fd = ::open(fileName, flags, 0666);
    if (fd < 0) {
        int err = errno;
        if (error)
            *error = CFileException(CFileException::CauseFromErrno(err, fileName), err, fileName);
        return FALSE;
    }
    // A folder opens for reading here; Windows refuses it as access denied. A reader
    // expects a file of a known length that ends: a FIFO, socket or device (/dev/zero
    // never ends) is refused the same way.
    struct stat st;
    const bool reading = access != modeWrite && access != modeReadWrite;
    int cause = CFileException::none, err = 0;
    if (fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
        cause = CFileException::CauseFromErrno(err, fileName);
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
        cause = CFileException::accessDenied;
    } else if (reading && !S_ISREG(st.st_mode)) {
        err = EINVAL; // no errno says "not a regular file"
        cause = CFileException::accessDenied;
    }
    if (cause != CFileException::none) {
        ::close(fd);
        if (error)
            *error = CFileException(cause, err, fileName);
        return FALSE;
    }
    m_hFile = fd;
    m_strFileName = fileName;
    return TRUE;
}

void CFile::ThrowErrno(int err) const
{
    throw CFileException(CFileException::CauseFromErrno(err), err, m_strFileName);
}

UINT CFile::Read(void* buffer, UINT count)
{
    if (m_hFile < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
    char* p = static_cast<char*>(buffer);
    UINT done = 0;
    while (done < count) {
        ssize_t n = ::read(m_hFile, p + done, count - done);
        if (n < 0)
            ThrowErrno(errno);
        if (n == 0)
            break;
        done += static_cast<UINT>(n);
    }
    return done;
}

void CFile::Write(const void* buffer, UINT count)
{
    if (m_hFile < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
    const char* p = static_cast<const char*>(buffer);
    UINT done = 0;
    while (done < count) {
        ssize_t n = ::write(m_hFile, p + done, count - done);
        if (n < 0)
            ThrowErrno(errno);
        if (n == 0)
            throw CFileException(CFileException::diskFull, ENOSPC, m_strFileName);
        done += static_cast<UINT>(n);
    }
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from)
{
    if (m_hFile < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(m_hFile, static_cast<off_t>(offset), whence);
    if (pos < 0)
        throw CFileException(CFileException::badSeek, errno, m_strFileName);
    return static_cast<ULONGLONG>(pos);
}

ULONGLONG CFile::GetPosition() const
{
    if (m_hFile < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
    off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos < 0)
        throw CFileException(CFileException::badSeek, errno, m_strFileName);
    return static_cast<ULONGLONG>(pos);
}

ULONGLONG CFile::GetLength() const
{
    if (m_hFile < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
    struct stat st;
    if (fstat(m_hFile, &st) != 0)
        ThrowErrno(errno);
    return static_cast<ULONGLONG>(st.st_size);
}

void CFile::Close()
{
    if (m_hFile < 0)
        return;
    int fd = m_hFile;
    m_hFile = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowErrno(errno);
}

void CFile::Abort()
{
    if (m_hFile >= 0) {
        ::close(m_hFile);
        m_hFile = -1;
    }
}

void CFile::Remove(const char* fileName)
{
    if (::unlink(fileName) != 0) {
        int err = errno;
        throw CFileException(CFileException::CauseFromErrno(err, fileName), err, fileName);
    }
}

void CFile::Rename(const char* oldName, const char* newName)
{
    if (::rename(oldName, newName) != 0) {
        int err = errno;
        throw CFileException(CFileException::CauseFromErrno(err, newName), err, newName);
    }
}

CAtomicFile::~CAtomicFile()
{
    Discard();
}

BOOL CAtomicFile::Create(const char* targetName, CFileException* error)
{
    Discard();
    auto fail = [&](int cause, int err) {
        if (error)
            *error = CFileException(cause, err, targetName ? targetName : "");
        Discard();
        return FALSE;
    };
    if (!targetName || !*targetName)
        return fail(CFileException::badPath, ENOENT);
    // Refuse a folder as the target before making anything beside it, and anything
    // else that is not a regular file: renaming over a FIFO or a device node
    // (/dev/null, for a save run as root) would replace it with a file.
    struct stat target;
    const bool exists = stat(targetName, &target) == 0;
    if (exists && S_ISDIR(target.st_mode))
        return fail(CFileException::accessDenied, EISDIR);
    if (exists && !S_ISREG(target.st_mode))
        return fail(CFileException::accessDenied, EINVAL);
    const std::string name(targetName);
    const size_t slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return fail(CFileException::badPath, ENOENT);
    if (base.size() > NAME_MAX)
        return fail(CFileException::badPath, ENAMETOOLONG);

    // The folder stays open: temporaries are made, linked, renamed and removed
    // relative to it, and it is flushed after the rename. Without read permission it
    // can still be used for names (O_PATH), just not flushed.
    const std::string folder = FolderOf(targetName);
    m_hFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_hFolder < 0 && errno == EACCES)
        m_hFolder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_hFolder < 0) {
        const int err = errno;
        return fail(CFileException::CauseFromErrno(err, targetName), err);
    }

    // A new file is created 0666 and the kernel takes the umask (or a default ACL)
    // off. A replacing one starts private and gets the old file's permission bits
    // below, before any data is written.
    const mode_t createMode = exists ? 0600 : 0666;
    int fd = ::openat(m_hFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode);
    if (fd < 0) {
        // Where the file system has no unnamed temporaries (or refuses them for any
        // other reason), a named one; its own failure is the one reported.
        for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
            const std::string temp = TemporaryName(base);
            SignalsHeld held;
            const int slot = ClaimSlot(m_hFolder, temp);
            fd = ::openat(m_hFolder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
            if (fd >= 0) {
                ArmSlot(slot);
                m_pendingSlot = slot;
                m_strTempName = temp.c_str();
            } else {
                const int err = errno;
                ReleaseSlot(slot);
                if (err != EEXIST)
                    return fail(CFileException::CauseFromErrno(err, targetName), err);
            }
        }
        if (fd < 0)
            return fail(CFileException::CauseFromErrno(EEXIST, targetName), EEXIST);
    }
    m_hFile = fd;
    // A replacing file keeps the old one's permissions, and only those: never its
    // setuid, setgid or sticky bits.
    if (exists)
        fchmod(fd, target.st_mode & 0777);
    m_strFileName = targetName;
    m_strTarget = targetName;
    return TRUE;
}

void CAtomicFile::LinkTemporary()
{
    const std::string base(m_strTarget.Mid(m_strTarget.ReverseFind('/') + 1));
    char fdPath[64];
    std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", m_hFile);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temp = TemporaryName(base);
        SignalsHeld held;
        const int slot = ClaimSlot(m_hFolder, temp);
        int rc = ::linkat(AT_FDCWD, fdPath, m_hFolder, temp.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc, AT_EMPTY_PATH (which needs CAP_DAC_READ_SEARCH).
        if (rc != 0 && errno == ENOENT)
            rc = ::linkat(m_hFile, "", m_hFolder, temp.c_str(), AT_EMPTY_PATH);
        if (rc == 0) {
            ArmSlot(slot);
            m_pendingSlot = slot;
            m_strTempName = temp.c_str();
            return;
        }
        const int err = errno;
        ReleaseSlot(slot);
        if (err != EEXIST)
            throw CFileException(CFileException::CauseFromErrno(err, m_strTarget), err, m_strTarget);
    }
    throw CFileException(CFileException::CauseFromErrno(EEXIST, m_strTarget), EEXIST, m_strTarget);
}

void CAtomicFile::Commit()
{
    if (m_hFile < 0)
        throw CFileException(CFileException::invalidFile, EBADF, m_strTarget);
    try {
        // The data reaches the disk before any name points at it. (EINVAL: a file
        // system that cannot flush, where there is nothing more to do.)
        if (::fsync(m_hFile) != 0 && errno != EINVAL) {
            const int err = errno;
            throw CFileException(CFileException::CauseFromErrno(err), err, m_strTarget);
        }
        if (m_strTempName.IsEmpty())
            LinkTemporary();
        const int fd = m_hFile;
        m_hFile = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            const int err = errno;
            throw CFileException(CFileException::CauseFromErrno(err), err, m_strTarget);
        }
        const std::string base(m_strTarget.Mid(m_strTarget.ReverseFind('/') + 1));
        if (::renameat(m_hFolder, m_strTempName, m_hFolder, base.c_str()) != 0) {
            const int err = errno;
            throw CFileException(CFileException::CauseFromErrno(err, m_strTarget), err, m_strTarget);
        }
    } catch (...) {
        Discard();
        throw;
    }
    // The temporary name is gone with the rename.
    m_strTempName.Empty();
    ReleaseSlot(m_pendingSlot);
    m_pendingSlot = -1;
    // The new name reaches the disk. A failure here is not reported: the target
    // already is the complete new file, and a save that says it failed must leave
    // the old one.
    ::fsync(m_hFolder);
    CloseFolder();
}

void CAtomicFile::ReleaseTemporaryName()
{
    if (!m_strTempName.IsEmpty()) {
        ::unlinkat(m_hFolder, m_strTempName, 0);
        m_strTempName.Empty();
    }
    ReleaseSlot(m_pendingSlot);
    m_pendingSlot = -1;
}

void CAtomicFile::CloseFolder()
{
    if (m_hFolder >= 0) {
        ::close(m_hFolder);
        m_hFolder = -1;
    }
}

void CAtomicFile::Discard()
{
    if (m_hFile >= 0) {
        ::close(m_hFile);
        m_hFile = -1;
    }
    ReleaseTemporaryName();
    CloseFolder();
}

void CAtomicFile::DiscardPendingTemporaries()
{
    const int savedErrno = errno;
    // A slot still "filling" belongs to another thread inside the create or link call
    // (its own signals are held there, so this never runs on it): its file may appear
    // any moment, so wait for the slot to settle, armed or freed. The wait is bounded
    // (a second or two) so that a create stuck in the kernel cannot keep the process alive.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (PendingSlot& slot : g_pending) {
        for (;;) {
            int expected = kSlotArmed;
            if (slot.state.compare_exchange_strong(expected, kSlotDiscarding, std::memory_order_acquire)) {
                ::unlinkat(slot.folder, slot.name, 0);
                slot.state.store(kSlotDiscarded, std::memory_order_release);
                break;
            }
            if (expected != kSlotFilling)
                break;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > 1)
                break;
            sched_yield();
        }
    }
    errno = savedErrno;
}
