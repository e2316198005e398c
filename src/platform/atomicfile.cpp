/*
 * Writes files so that a target name appears only once its content is whole: AtomicFile::Create
 * opens a hidden temporary file beside the target, the caller fills it, and Commit renames it into
 * place, while Discard or the destructor removes what was not committed. When a name is taken, the
 * thread's innermost NextNameScope is asked for another and told which one was used. If a journal
 * folder is set, temporary paths are listed there before the files exist, and CommitDelivery adds
 * a mark tying a finished file to the pages it holds. The journal folder is shared by all threads
 * under a mutex; the scope chain is per thread.
 */
#include "platform/atomicfile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/fs.h"

namespace ostrada::platform {

namespace {

// Innermost scope of this thread, null when none is open; each scope keeps the one it replaced.
thread_local NextNameScope* t_scope = nullptr;

// Never empty, so the result can be opened and compared as text: without a parent, "a.pdf" gives
// "." and "/a.pdf" gives "/".
std::string FolderOf(const std::string& path) {
    const std::string parent = ParentFolder(path);
    if (!parent.empty())
        return parent;
    return path.starts_with('/') ? "/" : ".";
}

// Best effort: by now the file has its final name, so a failure here is not reported.
void SyncFolder(const std::string& path) {
    const int dirFd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd); // makes the rename itself durable
        ::close(dirFd);
    }
}

std::mutex g_journalMutex;
std::string g_journal; // with '/', "" when none

// Lists `path` in the journal before it is created (never a file inside the journal's own
// folder, which goes with it).
void JournalPart(const std::string& path) {
    // Held until the line is written, so the journal folder cannot change between the test and the
    // append.
    std::lock_guard lock(g_journalMutex);
    if (g_journal.empty() || path.starts_with(g_journal))
        return;
    std::string line = path;
    // A relative path would mean another file to a process started in another directory, so the
    // current one is put in front.
    if (!line.starts_with('/')) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return;
        line = std::string(cwd) + "/" + line;
    }
    line += '\n';
    const int fd = ::open((g_journal + "parts").c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // A lost line does not stop the caller: Create goes on to make its file regardless.
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace

void SetJournalFolder(const std::string& folder) {
    std::lock_guard lock(g_journalMutex);
    // The closing slash makes the prefix tests match whole folder names: "/t/job/" does not match
    // "/t/job2/a".
    g_journal = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string JournalFolder() {
    std::lock_guard lock(g_journalMutex);
    return g_journal;
}

namespace {

// The mark of CommitDelivery, written durably; its path, or "" when no journal is set or it
// cannot be written.
std::string RecordDelivery(const std::string& tempPath, const std::vector<std::string>& pages) {
    const std::string journal = JournalFolder();
    if (journal.empty())
        return {};
    struct stat st {};
    if (::lstat(tempPath.c_str(), &st) != 0)
        return {};
    // Device and inode survive the rename, so the delivered file can be recognised under whatever
    // name Commit ends up giving it.
    std::string text = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_size) + " " + tempPath + "\n";
    bool any = false;
    for (const std::string& page : pages) {
        // Only pages inside the journal folder count, and a newline in a name would split its
        // entry in two.
        if (page.starts_with(journal) && page.find('\n') == std::string::npos) {
            text += page + "\n";
            any = true;
        }
    }
    if (!any)
        return {}; // nothing of the job's in it
    char name[32];
    std::snprintf(name, sizeof name, "delivery-%08" PRIx32, NextTempNameNumber());
    const std::string mark = journal + name;
    if (!WriteFileAtomically(mark, text.data(), text.size()))
        return {};
    return mark;
}

} // namespace

// The mark has to exist before the rename, or a crash between the two would leave a delivered file
// with no record of its pages. With a mark the commit is durable; if the commit fails the mark is
// withdrawn.
std::optional<std::string> CommitDelivery(AtomicFile& file, const std::vector<std::string>& pages) {
    const std::string mark = RecordDelivery(file.TempPath(), pages);
    std::optional<std::string> done = file.Commit(AtomicFile::Commit::NoReplace, !mark.empty());
    if (!done && !mark.empty())
        ::unlink(mark.c_str());
    return done;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) {
        errno = ENOENT;
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these errors suggest that the flag is unsupported. Others, such as EEXIST or EXDEV, go
    // back to the caller, which chooses its next step by them.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // The file system has no such rename: a hard link fails the same way when the name is
    // taken, and the temporary name then goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

AtomicFile::~AtomicFile() {
    Discard();
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(other.fd_), tempPath_(std::move(other.tempPath_)), target_(std::move(other.target_)) {
    // The source must give up both descriptor and path, or its destructor would close and delete
    // the file now owned here.
    other.fd_ = -1;
    other.tempPath_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = other.fd_;
        tempPath_ = std::move(other.tempPath_);
        target_ = std::move(other.target_);
        other.fd_ = -1;
        other.tempPath_.clear();
    }
    return *this;
}

// The temporary file shares the target's folder so that the later rename stays within one file
// system. For "out/page.pdf" and number 42 the candidate is "out/.page.pdf.0000002a.part". O_EXCL
// refuses an existing name, and only that failure leads to another try, 64 at most.
bool AtomicFile::Create(const std::string& target, unsigned mode) {
    Discard();
    if (target.empty() || target.back() == '/') {
        errno = EINVAL;
        return false;
    }
    const std::string parent = ParentFolder(target);
    const std::string stem =
        (parent.empty() && !target.starts_with('/') ? std::string() : parent + "/") + "." +
        FileNameOf(target) + ".";
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%08" PRIx32 ".part", NextTempNameNumber());
        const std::string candidate = stem + suffix;
        JournalPart(candidate);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        if (fd >= 0) {
            fd_ = fd;
            tempPath_ = candidate;
            target_ = target;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// Compares device and inode of the open descriptor with what the path names now; lstat keeps a
// symbolic link from passing as the file.
bool AtomicFile::StillNamed() const {
    struct stat own {};
    struct stat named {};
    return fd_ >= 0 && !tempPath_.empty() && ::fstat(fd_, &own) == 0 &&
           ::lstat(tempPath_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// Puts the content of an unnamed file under the temporary name already reserved. The empty
// placeholder has to go first, because a hard link cannot replace an existing name.
bool AtomicFile::Adopt(const File& unnamed) {
    if (!StillNamed()) {
        errno = EEXIST;
        return false;
    }
    if (::unlink(tempPath_.c_str()) != 0)
        return false;
    ::close(fd_);
    fd_ = -1;
    FileError error;
    if (!unnamed.LinkAs(tempPath_, &error)) {
        errno = error.code;
        return false;
    }
    // A duplicate, so this object and `unnamed` each close a descriptor of their own.
    fd_ = ::fcntl(unnamed.Descriptor(), F_DUPFD_CLOEXEC, 0);
    return fd_ >= 0;
}

bool AtomicFile::Close() {
    if (fd_ < 0)
        return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    // Linux has released the descriptor even when close reports EINTR, so that counts as closed.
    // Other errors may mean lost data, and the temporary file is dropped.
    if (rc != 0 && errno != EINTR) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    return true;
}

// Allowed only before a commit and within the same folder, compared as text: "a/x" and "./a/x"
// count as different folders.
bool AtomicFile::Retarget(const std::string& target) {
    if (tempPath_.empty() || target.empty() || FileNameOf(target).empty() ||
        FolderOf(target) != FolderOf(target_))
        return false;
    target_ = target;
    return true;
}

std::optional<std::string> AtomicFile::Commit(enum Commit how, bool durable) {
    if (tempPath_.empty()) {
        errno = EBADF;
        return std::nullopt;
    }
    // Data goes to disk before the rename; otherwise a crash could leave the final name on
    // incomplete content.
    if (durable && fd_ >= 0 && ::fsync(fd_) != 0) {
        const int error = errno;
        Discard();
        errno = error;
        return std::nullopt;
    }
    // Needs the descriptor, so it comes before Close.
    if (how == Commit::Replace && fd_ >= 0) {
        // The settings file keeps the mode it had.
        struct stat old {};
        if (::stat(target_.c_str(), &old) == 0)
            ::fchmod(fd_, old.st_mode & 07777);
    }
    if (!Close())
        return std::nullopt;

    std::string name = target_;
    // Repeats until a rename succeeds, the scope offers no further name, or an error other than
    // EEXIST occurs. Without a scope, a taken name fails at once.
    for (;;) {
        const bool done = how == Commit::Replace ? ::rename(tempPath_.c_str(), name.c_str()) == 0
                                                 : RenameNoReplace(tempPath_, name);
        if (done)
            break;
        const int error = errno;
        NextNameScope* scope = t_scope;
        std::optional<std::string> next;
        if (error == EEXIST && scope)
            next = scope->Next();
        // Another name must stand in the same folder: the rename cannot cross file systems.
        if (!next || next->empty() || FolderOf(*next) != FolderOf(target_)) {
            Discard();
            errno = error;
            return std::nullopt;
        }
        name = *next;
    }
    // The temporary name no longer exists; clearing it keeps Discard from unlinking it and makes a
    // second Commit fail with EBADF.
    tempPath_.clear();
    if (durable)
        SyncFolder(name);
    if (NextNameScope* scope = t_scope)
        scope->SetCommitted(target_, name);
    return name;
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

std::optional<std::string> MoveFileNoReplace(const std::string& from, const std::string& to) {
    std::string name = to;
    for (;;) {
        if (RenameNoReplace(from, name)) {
            if (NextNameScope* scope = t_scope)
                scope->SetCommitted(to, name);
            return name;
        }
        const int error = errno;
        if (error == EEXIST) {
            NextNameScope* scope = t_scope;
            std::optional<std::string> next = scope ? scope->Next() : std::nullopt;
            if (!next || next->empty()) {
                errno = error;
                return std::nullopt;
            }
            name = *next;
            continue;
        }
        if (error != EXDEV)
            return std::nullopt;
        // Another file system: a copy that appears whole under its name, then the source file goes.
        AtomicFile copy;
        if (!copy.Create(name, kUsualFileMode) || !copy.Close() ||
            !CopyFileBytes(from, copy.TempPath(), false))
            return std::nullopt;
        NextNameScope* scope = t_scope;
        // The page is in two places from the commit until the source goes: the mark tells a
        // recovery which one stays.
        std::optional<std::string> done = CommitDelivery(copy, {from});
        if (!done)
            return std::nullopt;
        // Commit reported against the name given to Create, which can differ from `to` after a
        // retry, so the pair is recorded for `to` as well. A repeated pair does no harm, since
        // CommittedAs takes the first match.
        if (scope && *done != to)
            scope->SetCommitted(to, *done);
        ::unlink(from.c_str());
        return done;
    }
}

// Scopes nest like a stack: they must end on the thread that opened them, in reverse order, for
// the outer one to be restored correctly.
NextNameScope::NextNameScope(std::function<std::optional<std::string>()> next)
    : next_(std::move(next)), outer_(t_scope) {
    t_scope = this;
}

NextNameScope::~NextNameScope() {
    t_scope = outer_;
}

void NextNameScope::SetCommitted(const std::string& target, const std::string& path) {
    committed_ = path;
    if (target != path)
        renamed_.emplace_back(target, path);
}

// A target that kept its name, or was never committed, comes back unchanged, so the result does
// not prove that a file exists.
std::string NextNameScope::CommittedAs(const std::string& target) const {
    for (const auto& [asked, taken] : renamed_) {
        if (asked == target)
            return taken;
    }
    return target;
}

NextNameScope* NextNameScope::Current() {
    return t_scope;
}

} // namespace ostrada::platform
