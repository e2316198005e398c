// Writing a file so that its name never shows a half-written file and never takes another
// file's place.
//
// AtomicFile creates a new file beside its target (same folder, so the commit is a rename on
// one file system) under a hidden unique name, exclusively and with the mode asked for. The
// caller writes it through Fd(); Commit() gives it its name:
//   - NoReplace (pages, documents): the name is taken only when no file has it. A rename that
//     never replaces (renameat2 RENAME_NOREPLACE; where the file system does not offer it,
//     link + unlink, which fails the same way). When the name is taken, the names of the
//     thread's NextNameScope are tried in turn; without one the commit fails with EEXIST.
//   - Replace (the settings file): rename over the target; the file keeps the mode of the
//     file it replaces.
// An AtomicFile that goes without a successful Commit() removes its file (Discard()).
//
// Objects are not shared between threads; the scope is per thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrada::platform {

class File;

class AtomicFile {
public:
    enum class Commit { NoReplace, Replace };

    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the file beside `target`: "<folder>/.<name>.<8 hex digits>.part" (the digits
    // from NextTempNameNumber, fs.h, which tests replace), exclusively
    // (O_CREAT|O_EXCL, never through a link), with `mode` less the umask, open for reading
    // and writing. false (errno set, nothing created) on failure. An earlier file of this
    // object is discarded first.
    bool Create(const std::string& target, unsigned mode = 0666);

    int Fd() const { return fd_; }
    const std::string& TempPath() const { return tempPath_; }
    const std::string& Target() const { return target_; }

    // The hidden name still names the file this object created (not a file or link put in its
    // place meanwhile by someone who can write to the folder), or the one it adopted. false
    // once closed.
    bool StillNamed() const;

    // Puts `unnamed` (a file of File::CreateUnnamed in the target's folder, written by the
    // caller) in the place of the file this object created: the hidden name is given to it (a
    // link that never replaces a name), and from then on StillNamed, Commit (its sync) and
    // Discard act on it. false (errno set) when the hidden name no longer named this object's
    // file, or when it cannot be given to `unnamed` (someone took it meanwhile).
    bool Adopt(const File& unnamed);

    // The name Commit gives the file from now on: `target` must be in the folder of the
    // target it was created for (the rename never crosses folders); false, nothing changed,
    // otherwise.
    bool Retarget(const std::string& target);

    // Closes the descriptor (the caller wrote through another handle on it, or is done).
    // false when close reports a write error; the file is discarded then.
    bool Close();
    // The descriptor now belongs to another handle (a stdio stream made with fdopen), which
    // closes it; this object keeps only the name.
    void ReleaseFd() { fd_ = -1; }

    // Gives the file its name (see above). `durable`: fsync the file before and the folder
    // after the rename. Returns the name the file now has, or nullopt (errno set, the file
    // removed, no name taken) on failure.
    std::optional<std::string> Commit(Commit how, bool durable = false);

    // Closes and removes the file now.
    void Discard();

private:
    int fd_ = -1;
    std::string tempPath_;
    std::string target_;
};

// Renames `from` to `to` only when no file is called `to`: true when done; false with errno
// (EEXIST when the name is taken).
bool RenameNoReplace(const std::string& from, const std::string& to);

// Moves the file `from` to the name `to` without replacing a file: a rename that never
// replaces, or, across file systems, a copy committed as an AtomicFile and the source
// file removed. A taken name goes on to the thread's NextNameScope as a commit does. Returns the
// name the file now has, or nullopt (errno set; `from` is left as it was).
std::optional<std::string> MoveFileNoReplace(const std::string& from, const std::string& to);

// The journal of the running job (or of the dead job whose pages are being saved): its folder
// (platform::JobFolder sets it). While one is set, every AtomicFile outside that folder is
// listed in "<folder>/parts" before it is created, so that the recovery of a job killed while
// writing it removes the hidden file that would otherwise stay for good; and every file that
// takes temporary pages of the job into itself records them before it gets its name
// (CommitDelivery). "" for none.
void SetJournalFolder(const std::string& folder);
std::string JournalFolder();

// Gives `file` (a document, or a copy of a page) that holds `pages` (the job's temporary pages)
// its name, never in place of another file (Commit::NoReplace). Before that it writes, durably,
// a "delivery-*" mark in the journal folder naming the file by its identity (device, inode,
// size) and listing the pages. The recovery of a job killed at any later instant finds the file
// under its name (the pages are in it and are deleted) or not (the pages are saved): each page
// exactly once. With a mark written the commit is durable (a power loss cannot take the name
// back once the caller deleted the pages); when the commit fails, the mark goes. Returns what
// Commit returns.
std::optional<std::string> CommitDelivery(AtomicFile& file, const std::vector<std::string>& pages);

// While an object lives, a NoReplace commit on this thread whose name is taken asks `next`
// for the name to try instead (the next number of a naming rule), until a name is free or
// `next` gives none. Scopes nest; the innermost one answers.
class NextNameScope {
public:
    explicit NextNameScope(std::function<std::optional<std::string>()> next);
    ~NextNameScope();
    NextNameScope(const NextNameScope&) = delete;
    NextNameScope& operator=(const NextNameScope&) = delete;

    // The name the last commit in the scope took ("" when none committed).
    const std::string& Committed() const { return committed_; }
    // The name a commit in the scope gave the file it was asked to name `target` (`target`
    // itself when it was free or no commit asked for it).
    std::string CommittedAs(const std::string& target) const;

    // The scope of this thread, or null.
    static NextNameScope* Current();
    std::optional<std::string> Next() const { return next_ ? next_() : std::nullopt; }
    void SetCommitted(const std::string& target, const std::string& path);

private:
    std::function<std::optional<std::string>()> next_;
    std::string committed_;
    std::vector<std::pair<std::string, std::string>> renamed_; // target, name taken instead
    NextNameScope* outer_ = nullptr;
};

} // namespace ostrada::platform
