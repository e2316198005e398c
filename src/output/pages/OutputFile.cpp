#include "output/pages/OutputFile.h"

#include <cerrno>
#include <cinttypes>
#include <random>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace ostrada::output {

TargetFile::~TargetFile() {
    Discard();
}

bool TargetFile::Open(const std::string& targetPath) {
    return Create(targetPath, true);
}
bool TargetFile::Reserve(const std::string& targetPath) {
    return Create(targetPath, false);
}

bool TargetFile::Create(const std::string& targetPath, bool keepOpen) {
    Discard();
    if (targetPath.empty())
        return false;
    targetPath_ = targetPath;
    const std::string folder = platform::ParentFolder(targetPath);
    const std::string stem =
        (folder.empty() && targetPath[0] != '/' ? std::string() : folder + "/") + "." +
        platform::FileNameOf(targetPath) + ".";
    std::random_device seed;
    std::mt19937 gen(seed());
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%08" PRIx32 ".part",
                      static_cast<std::uint32_t>(gen()));
        const std::string candidate = stem + suffix;
        // "x": created exclusively, never through an existing name; the mode is the usual one
        // for new files (0666 less the umask), as the renamed page should have.
        errno = 0;
        std::FILE* f = std::fopen(candidate.c_str(), "w+bx");
        if (f) {
            // Pages are megabytes: larger writes than stdio's default 4 KiB save system calls.
            if (keepOpen) {
                // stdio fills it; zeroing it first would only cost page faults.
                buffer_ = std::make_unique_for_overwrite<char[]>(kFileBuffer);
                std::setvbuf(f, buffer_.get(), _IOFBF, kFileBuffer);
            }
            tempPath_ = candidate;
            if (keepOpen) {
                file_ = f;
            } else {
                std::fclose(f);
            }
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    platform::TraceF("Could not create %s (error %d)", targetPath.c_str(), errno);
    targetPath_.clear();
    return false;
}

bool TargetFile::Commit() {
    if (tempPath_.empty())
        return false;
    bool ok = true;
    if (file_) {
        ok = std::fflush(file_) == 0 && !std::ferror(file_);
        ok = (std::fclose(file_) == 0) && ok;
        file_ = nullptr;
    }
    if (ok)
        ok = platform::RenameFile(tempPath_, targetPath_);
    if (!ok) {
        platform::TraceF("Could not write %s", targetPath_.c_str());
        Discard();
        return false;
    }
    tempPath_.clear();
    return true;
}

void TargetFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        platform::RemoveFile(tempPath_);
        tempPath_.clear();
    }
}

PrivateTempFile::~PrivateTempFile() {
    Remove();
}

bool PrivateTempFile::Create(const std::string& prefix) {
    Remove();
    const auto folder = platform::PrivateTempFolder();
    if (!folder)
        return false;
    auto path = platform::CreateUniqueTempFile(*folder, prefix);
    if (!path) {
        platform::TraceF("Could not create a temporary file in %s", folder->c_str());
        return false;
    }
    path_ = std::move(*path);
    return true;
}

void PrivateTempFile::Remove() {
    if (!path_.empty()) {
        platform::RemoveFile(path_);
        path_.clear();
    }
}

} // namespace ostrada::output
