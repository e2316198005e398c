// The pages a job keeps outside its save folder: the temporary JPEG pages of a document job
// in the job's own folder below the private temporary folder, and what becomes of pages that
// no document holds (after a failed assembly, or left by a job that died).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/InstallProfile.h"

namespace ostrada::platform {
class JobFolder;
} // namespace ostrada::platform

namespace ostrada::transfer {

// A temporary page of a multi-page document job: a unique "Jpg<hex>.tmp" in the private
// temporary folder, created empty (mode 0600). false, with a trace line, on failure.
bool GetTempPagePath(std::string* path);

// The job's own temporary folder: opened when the first page starts, closed (removed, or kept
// when it still holds pages that could not be saved) when the job ends.
class JobTempFolder {
public:
    JobTempFolder();
    ~JobTempFolder();
    JobTempFolder(const JobTempFolder&) = delete;
    JobTempFolder& operator=(const JobTempFolder&) = delete;

    // Records `saveFolder` with it. Without one the pages go into the private temporary folder
    // itself.
    void Open(const std::string& saveFolder);
    // Kept when an entry of `files` is a page still inside it.
    void Close(const std::vector<std::string>& files);
    // Where the pages that could not be saved stay: the job's folder, else the private
    // temporary folder.
    std::string KeptFolder() const;

private:
    std::unique_ptr<platform::JobFolder> m_pJobFolder;
};

// Moves `pages` into `folder` as JPEG images named by the naming rule, numbered on from
// `fileIndex`; the entries moved are replaced by their new names. Returns how many could not be
// moved.
int MovePagesInto(const InstallProfile& profile, int& fileIndex, const std::string& folder,
                  std::vector<std::string>& pages);

// After a failed assembly: the entries of `files` that are still temporary pages are moved
// into `saveFolder` as JPEG images numbered on from `fileIndex` (the entries name what they
// became). Returns the text that
// tells the user where the pages are (text 8060, or 8061 naming `keptFolder` for those left).
std::string SaveKeptPagesAsImages(const InstallProfile& profile, int& fileIndex,
                                  std::vector<std::string>& files, const std::string& saveFolder,
                                  const std::string& keptFolder);

// Saves the pages of jobs that died (their folders in the private temporary folder) into the
// save folder each recorded, else the folder `fallbackFolder` gives (asked only when needed),
// as JPEG images with the usual names, numbered from 001; traces each. Returns the number of pages
// saved. Run at start-up.
int SaveDeadJobsPages(const InstallProfile& profile,
                      const std::function<std::string()>& fallbackFolder);

} // namespace ostrada::transfer
