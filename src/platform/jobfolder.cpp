#include "platform/jobfolder.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomicfile.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace ostrada::platform {

namespace {

constexpr const char* kSaveFolderFile = "save-folder";
constexpr std::time_t kHalfMadeAge = 60; // seconds

int OpenFolder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Every entry of a folder but "." and "..".
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

// "Jpg<hex>.tmp": the hex number, or nullopt for any other name.
std::optional<std::uint64_t> PageNumber(const std::string& name) {
    if (name.size() < 8 || !name.starts_with("Jpg") || !name.ends_with(".tmp"))
        return std::nullopt;
    const std::string digits = name.substr(3, name.size() - 7);
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        return std::nullopt;
    return std::strtoull(digits.c_str(), nullptr, 16);
}

// The files of the journal that a dead job left, in `folder` (with '/'): its deliveries and
// the hidden files it was writing. A page whose delivery got its name is deleted (it is in the
// document, or in the save folder already); then every hidden ".part" file it listed that is
// still there, a regular file of ours, is removed. Nothing else is touched.
void SettleJournal(const std::string& folder) {
    for (const std::string& name : Entries(folder)) {
        if (!name.starts_with("delivery-"))
            continue;
        const auto bytes = ReadWholeFile(folder + name);
        if (!bytes)
            continue;
        const std::string text(bytes->begin(), bytes->end());
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        unsigned long long dev = 0, ino = 0;
        long long size = 0;
        int used = 0;
        if (lines.empty() ||
            std::sscanf(lines[0].c_str(), "%llu %llu %lld %n", &dev, &ino, &size, &used) != 3 ||
            used <= 0)
            continue;
        const std::string tempPath = lines[0].substr(static_cast<std::size_t>(used));
        // Where is the file now? Under its hidden name: not delivered. Under another name in
        // the same folder: delivered. Nowhere: it was given up.
        const auto same = [&](const struct stat& st) {
            return S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_dev) == dev &&
                   static_cast<unsigned long long>(st.st_ino) == ino && st.st_size == size;
        };
        std::string named;
        struct stat st {};
        if (!(::lstat(tempPath.c_str(), &st) == 0 && same(st))) {
            std::string where = ParentFolder(tempPath);
            if (where.empty())
                where = "/";
            for (const std::string& entry : Entries(where)) {
                const std::string path = (where == "/" ? where : where + "/") + entry;
                if (::lstat(path.c_str(), &st) == 0 && same(st)) {
                    named = path;
                    break;
                }
            }
        }
        if (named.empty())
            continue;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& page = lines[i];
            if (!page.starts_with(folder) || page.find('/', folder.size()) != std::string::npos)
                continue; // only the job's own pages
            if (::unlink(page.c_str()) == 0)
                TraceF("RecoverDeadJobs: page %s is already in %s", page.c_str(), named.c_str());
        }
    }
    const auto parts = ReadWholeFile(folder + "parts");
    if (!parts)
        return;
    const std::string text(parts->begin(), parts->end());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string path = text.substr(at, end - at);
        at = end + 1;
        const std::string name = FileNameOf(path);
        struct stat st {};
        if (!path.starts_with('/') || !name.starts_with('.') || !name.ends_with(".part") ||
            ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(path.c_str()) == 0)
            TraceF("RecoverDeadJobs: removed the unfinished file %s", path.c_str());
    }
}

DeadJob Describe(const std::string& folder) {
    DeadJob job;
    job.folder = folder;
    if (auto bytes = ReadWholeFile(folder + kSaveFolderFile))
        job.saveFolder.assign(bytes->begin(), bytes->end());
    // Scan order: pages are written one after the other, so by the time of their last write,
    // and by their number where two times are alike.
    struct Page {
        std::int64_t written;
        std::uint64_t number;
        std::string path;
        bool operator<(const Page& o) const {
            return written != o.written ? written < o.written : number < o.number;
        }
    };
    std::vector<Page> pages;
    for (const std::string& name : Entries(folder)) {
        const auto number = PageNumber(name);
        struct stat st {};
        // Committed pages only: a page being written has a hidden ".part" name, and a page
        // file that is empty holds nothing.
        if (number && ::lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size > 0)
            pages.push_back(
                {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                 *number, folder + name});
    }
    std::sort(pages.begin(), pages.end());
    for (Page& page : pages)
        job.pages.push_back(std::move(page.path));
    return job;
}

} // namespace

std::unique_ptr<JobFolder> JobFolder::Open(const std::string& root, const std::string& saveFolder) {
    if (root.empty() || root.back() != '/')
        return nullptr;
    // Made under a hidden name and locked before it gets the name the recovery looks for.
    // mkdtemp wants the X's at the end: "<root>.job-XXXXXX", then ".new" added by a rename, so
    // that the recovery can tell a half-made folder from anything else.
    std::string made = root + ".job-XXXXXX";
    if (!::mkdtemp(made.data())) {
        TraceF("JobFolder: cannot make a folder in %s (error %d)", root.c_str(), errno);
        return nullptr;
    }
    const std::string draft = made + ".new";
    if (!RenameNoReplace(made, draft)) {
        TraceF("JobFolder: cannot name %s (error %d)", made.c_str(), errno);
        ::rmdir(made.c_str());
        return nullptr;
    }
    const int fd = OpenFolder(draft);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        TraceF("JobFolder: cannot lock %s (error %d)", draft.c_str(), errno);
        if (fd >= 0)
            ::close(fd);
        ::rmdir(draft.c_str());
        return nullptr;
    }
    if (!saveFolder.empty() &&
        !WriteWholeFile(draft + "/" + kSaveFolderFile, saveFolder.data(), saveFolder.size()))
        TraceF("JobFolder: cannot record the save folder in %s", draft.c_str());
    const std::string unique = made.substr(made.size() - 6);
    std::string path;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "job-%ld-%s%s", static_cast<long>(::getpid()),
                      unique.c_str(), attempt ? ("-" + std::to_string(attempt)).c_str() : "");
        if (RenameNoReplace(draft, root + name)) {
            path = root + name + "/";
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (path.empty()) {
        TraceF("JobFolder: cannot name %s (error %d)", draft.c_str(), errno);
        RemoveFolderTree(draft);
        ::close(fd);
        return nullptr;
    }
    SetJobTempFolder(path);
    SetJournalFolder(path);
    Trace("JobFolder: " + path);
    return std::unique_ptr<JobFolder>(new JobFolder(path, fd));
}

JobFolder::~JobFolder() {
    SetJobTempFolder("");
    SetJournalFolder("");
    if (keep_) {
        TraceF("JobFolder: %s stays with the pages that could not be saved", path_.c_str());
    } else {
        RemoveFolderTree(path_.substr(0, path_.size() - 1));
    }
    // Removed before the lock goes, so a recovery never sees a "job-" folder being removed.
    ::close(fd_);
}

int RecoverDeadJobs(const std::string& root, const std::function<bool(const DeadJob&)>& recover) {
    if (root.empty() || root.back() != '/')
        return 0;
    int found = 0;
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : Entries(root)) {
        const std::string path = root + name;
        if (name.starts_with(".job-")) { // half made: never named "job-"
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                now - st.st_mtime > kHalfMadeAge) {
                const int fd = OpenFolder(path);
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    RemoveFolderTree(path);
                if (fd >= 0)
                    ::close(fd);
            }
            continue;
        }
        if (!name.starts_with("job-"))
            continue;
        const int fd = OpenFolder(path);
        if (fd < 0)
            continue; // not a folder of its own (a link is never followed)
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // its job still runs (or another agent is saving its pages now)
            continue;
        }
        // Locked: still the same folder under that name (another agent may have removed it
        // between our opening and locking it)?
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        ++found;
        SettleJournal(path + "/");
        const DeadJob job = Describe(path + "/");
        TraceF("RecoverDeadJobs: %s was left by a job that ended without finishing (%zu pages)",
               path.c_str(), job.pages.size());
        // What the recovery writes is journaled in the dead job's folder: a recovery killed in
        // turn leaves it settled for the next one.
        const std::string outer = JournalFolder();
        SetJournalFolder(path + "/");
        const bool done = recover(job);
        SetJournalFolder(outer);
        if (done)
            RemoveFolderTree(path);
        ::close(fd);
    }
    return found;
}

} // namespace ostrada::platform
