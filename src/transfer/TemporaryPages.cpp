/*
 * Gives a document job a private place for its temporary pages and rescues pages that end up in no
 * document. After a failed assembly SaveKeptPagesAsImages moves them into the save folder and
 * rewrites the caller's file list; Close reads that list to decide whether the job's folder must
 * stay, so it has to run afterwards. SaveDeadJobsPages does the same rescue at start-up for jobs
 * that died. Both go through MovePagesInto, which leaves the entry of a page it could not move at
 * its old path.
 */
#include "transfer/TemporaryPages.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "common/SaveTypes.h"
#include "platform/atomicfile.h"
#include "platform/fs.h"
#include "platform/jobfolder.h"
#include "platform/paths.h"
#include "platform/trace.h"
#include "transfer/ErrorTexts.h"
#include "transfer/FileNaming.h"
#include "ui/Dialogs.h"

namespace ostrada::transfer {

namespace {

// `text` with "%1" replaced by `count` and "%2" by `folder` (shown without its trailing '/').
std::string FillKeptPagesText(std::string text, std::size_t count, std::string folder) {
    // The size test keeps a lone "/" as it is.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"%1", std::to_string(count)}, {"%2", folder}}) {
        // The search goes on behind the inserted value, so a mark inside a folder name is not
        // replaced again without end. With count 3 and folder "/a%2/", "%1 in %2" becomes "3 in
        // %2" and then "3 in /a%2".
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

} // namespace

bool GetTempPagePath(std::string* path) {
    const std::optional<std::string> folder = platform::PrivateTempFolder();
    if (!folder) {
        platform::TraceF("%s:%d", "GetTempPath fail", errno);
        return false;
    }
    // The file is created, not just named, so the name stays taken until the page is written.
    // `path` is set only on success.
    const std::optional<std::string> file = platform::CreateUniqueTempFile(*folder, "Jpg");
    if (!file) {
        platform::TraceF("%s:%d", "GetTempFileName fail", errno);
        return false;
    }
    *path = *file;
    return true;
}

// Constructor and destructor are defined here because the header only declares JobFolder, and
// unique_ptr needs the whole type to delete it.
JobTempFolder::JobTempFolder() = default;

JobTempFolder::~JobTempFolder() = default;

void JobTempFolder::Open(const std::string& saveFolder) {
    // Only the first successful call counts: a later one with another save folder changes nothing
    // until Close.
    if (m_pJobFolder)
        return;
    if (const auto root = platform::PrivateTempRoot())
        m_pJobFolder = platform::JobFolder::Open(*root, saveFolder);
}

void JobTempFolder::Close(const std::vector<std::string>& files) {
    if (!m_pJobFolder)
        return;
    // Pages that could not be saved anywhere stay for the next start of the agent.
    for (const std::string& entry : files) {
        // Both tests are needed: a page moved elsewhere no longer has the folder's path in front,
        // and one already deleted keeps its entry but has no file. One page still there is enough
        // to keep the folder.
        if (entry.starts_with(m_pJobFolder->Path()) && platform::FileExists(entry)) {
            m_pJobFolder->Keep();
            break;
        }
    }
    // Keep has to be called before this, while the folder object still exists.
    m_pJobFolder.reset();
}

// After Close this names the private temporary folder, so a text that should name the job's own
// folder must be made before.
std::string JobTempFolder::KeptFolder() const {
    if (m_pJobFolder)
        return m_pJobFolder->Path();
    return platform::PrivateTempRoot().value_or(std::string());
}

int MovePagesInto(const InstallProfile& profile, int& fileIndex, const std::string& folder,
                  std::vector<std::string>& pages) {
    // Named as the JPEG pages of an image job are (never the QM4470 duplex numbering), in the
    // folder given.
    FileNaming naming(profile, fileIndex, nullptr);
    naming.SetJob(folder, SAVE_TYPE_JPEG, 0);
    int left = 0;
    for (std::string& page : pages) {
        std::string target;
        std::optional<std::string> moved;
        // A page that gets no name is not moved and counts as left; the loop still tries the pages
        // after it.
        if (naming.GetFilePathForPushScan(&target) == 1) {
            // In force for this one move. On a name clash the file can end up under another name
            // than `target`, which is why the entry takes `*moved`.
            platform::NextNameScope clash([&naming] { return naming.NextNameAfterClash(); });
            moved = platform::MoveFileNoReplace(page, target);
        }
        if (moved) {
            platform::TraceF("page %s saved as %s", page.c_str(), moved->c_str());
            page = *moved;
        } else {
            platform::TraceF("page %s could not be saved in %s (error %d)", page.c_str(),
                             folder.c_str(), errno);
            ++left;
        }
    }
    return left;
}

std::string SaveKeptPagesAsImages(const InstallProfile& profile, int& fileIndex,
                                  std::vector<std::string>& files, const std::string& saveFolder,
                                  const std::string& keptFolder) {
    // The entries that are still temporary pages (documents already written stay as they are).
    const std::string root = platform::PrivateTempRoot().value_or(std::string());
    std::vector<std::string> pages;
    // The index in `files` of each page, so that new names go back to their own entries: {a.pdf,
    // p1, p2} gives pages {p1, p2} and where {1, 2}.
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Every string starts with an empty one, so without the first test a missing root would
        // make finished documents count as temporary pages.
        if (!root.empty() && files[i].starts_with(root)) {
            pages.push_back(files[i]);
            where.push_back(i);
        }
    }
    const std::size_t count = pages.size();
    // Without the save folder no move is tried: all pages count as left and their entries stay
    // unchanged.
    const int left = platform::DirectoryExists(saveFolder)
                         ? MovePagesInto(profile, fileIndex, saveFolder, pages)
                         : static_cast<int>(count);
    for (std::size_t k = 0; k < where.size(); ++k)
        files[where[k]] = pages[k];
    if (left == 0) {
        platform::TraceF("the document was not written; %zu pages were saved as images in %s",
                         count, saveFolder.c_str());
        return FillKeptPagesText(ui::LoadResString(IDS_PAGES_SAVED_AS_IMAGES), count, saveFolder);
    }
    // The rest stay in the job's folder, which the next start of the agent empties into the
    // save folder.
    const std::string kept = keptFolder.empty() ? root : keptFolder;
    platform::TraceF("the document was not written; %d pages are kept in %s", left, kept.c_str());
    // Names only the pages left: of 5 pages with 2 not moved the text says 2, while `files`
    // already holds the new names of the other 3.
    return FillKeptPagesText(ui::LoadResString(IDS_PAGES_KEPT), static_cast<std::size_t>(left),
                             kept);
}

int SaveDeadJobsPages(const InstallProfile& profile,
                      const std::function<std::string()>& fallbackFolder) {
    const auto root = platform::PrivateTempRoot();
    if (!root)
        return 0;
    // The pages are numbered as a job's are, from 001.
    int fileIndex = 1;
    int saved = 0;
    platform::RecoverDeadJobs(*root, [&](const platform::DeadJob& dead) {
        if (dead.pages.empty())
            return true;
        // The fallback is asked for each job whose recorded folder is gone, and may itself be
        // unset, which gives no folder.
        const std::string folder = platform::DirectoryExists(dead.saveFolder) ? dead.saveFolder
                                   : fallbackFolder                           ? fallbackFolder()
                                                                              : std::string();
        if (folder.empty() || !platform::DirectoryExists(folder)) {
            platform::TraceF("RecoverDeadJobs: no save folder for the pages of %s",
                             dead.folder.c_str());
            return false;
        }
        // A copy, because MovePagesInto rewrites the entries and `dead` is const.
        std::vector<std::string> pages = dead.pages;
        const int left = MovePagesInto(profile, fileIndex, folder, pages);
        // With 4 pages and 1 left, 3 are added and the callback returns false, since this job
        // still has a page to save.
        saved += static_cast<int>(pages.size()) - left;
        return left == 0;
    });
    return saved;
}

} // namespace ostrada::transfer
