#include "output/pages/OutputFile.h"

#include <cerrno>

#include "platform/atomicfile.h"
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
    // Created exclusively, never through an existing name; the mode is the usual one for new
    // files (0666 less the umask), as the committed page should have.
    if (!file_.Create(targetPath, platform::kUsualFileMode)) {
        platform::TraceF("Could not create %s (error %d)", targetPath.c_str(), errno);
        return false;
    }
    if (!keepOpen) {
        file_.Close();
        return true;
    }
    stream_ = ::fdopen(file_.Fd(), "w+b");
    if (!stream_) {
        platform::TraceF("Could not create %s (error %d)", targetPath.c_str(), errno);
        file_.Discard();
        return false;
    }
    file_.ReleaseFd(); // the stream closes it
    // Pages are megabytes: larger writes than stdio's default 4 KiB save system calls.
    // stdio fills the buffer; zeroing it first would only cost page faults.
    buffer_ = std::make_unique_for_overwrite<char[]>(kFileBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kFileBuffer);
    return true;
}

bool TargetFile::Commit() {
    if (file_.TempPath().empty())
        return false;
    bool ok = true;
    if (stream_) {
        ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
        ok = (std::fclose(stream_) == 0) && ok;
        stream_ = nullptr;
    }
    // Never in place of another file: a name taken meanwhile (another job saving into the
    // same folder) goes on to the next name of the thread's naming scope, or fails.
    std::optional<std::string> committed;
    if (ok)
        committed = file_.Commit(platform::AtomicFile::Commit::NoReplace);
    if (!committed) {
        platform::TraceF("Could not write %s (error %d)", file_.Target().c_str(), errno);
        Discard();
        return false;
    }
    return true;
}

void TargetFile::Discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    file_.Discard();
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
