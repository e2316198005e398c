// The temporary folder of one push job, and what is left of jobs that died.
//
// A job's temporary files (its scanned pages, the bitmaps and metafiles the encoders make,
// the OFD working folders) live in a folder of its own inside the private temporary folder:
// "<private temporary folder>job-<pid>-<unique suffix>/". The folder is marked as the live
// job's by an flock held on the folder itself for as long as the job runs: the kernel drops
// the lock when the process ends in any way (SIGKILL included), and a reused process id does
// not inherit it, so "the lock can be taken" means exactly "its job is gone". The folder is
// made under a hidden name (".job-XXXXXX.new"), locked, and only then renamed to its "job-"
// name, so a "job-" folder without its lock always belongs to a dead job.
//
// While a JobFolder is open, PrivateTempFolder() names it (the job's temporary files go
// there); the folder and everything in it goes when the job closes it. The file "save-folder"
// in it holds the job's save folder, for the recovery.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrada::platform {

class JobFolder {
public:
    // Makes and locks the job's folder inside `root` (the private temporary folder, ending in
    // '/'), records `saveFolder` in it and makes it the process's temporary folder. null
    // (with a trace line) when it cannot be made.
    static std::unique_ptr<JobFolder> Open(const std::string& root, const std::string& saveFolder);
    // Removes the folder with everything in it (Keep() first leaves it to the recovery).
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;

    // The folder, with a trailing '/'.
    const std::string& Path() const { return path_; }
    // The folder stays when the job ends (it still holds pages that could not be saved); the
    // next start of the agent finds it unlocked and saves them.
    void Keep() { keep_ = true; }

private:
    JobFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
    bool keep_ = false;
};

// What a dead job left: its folder (with '/'), the save folder it recorded ("" when none),
// and its scanned pages ("Jpg<hex>.tmp", not empty) in scan order (the order they were
// written, by their modification times).
struct DeadJob {
    std::string folder;
    std::string saveFolder;
    std::vector<std::string> pages;
};

// Finds the job folders in `root` whose job is gone and hands each to `recover`, holding its
// lock so that no other agent starting at the same time takes it too. When `recover` returns
// true the folder is removed with everything left in it; otherwise it stays for a later
// start. Folders of live jobs are left alone; half-made ".job-*" folders older than a minute
// are removed. Returns the number of dead jobs found.
int RecoverDeadJobs(const std::string& root, const std::function<bool(const DeadJob&)>& recover);

} // namespace ostrada::platform
