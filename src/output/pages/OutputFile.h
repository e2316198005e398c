// Files the encoders write.
//
// TargetFile: the output at the path the caller chose never holds a half-written file and
// never takes another file's place. The bytes go to a platform::AtomicFile (a new file under
// a hidden unique name in the same folder, created exclusively, with the usual permissions),
// and Commit() closes it and gives it the target's name only when no file has that name; when
// one does, the thread's platform::NextNameScope names the next file to try (SavePageImage's
// naming). A TargetFile destroyed without a successful Commit() removes its temporary file.
//
// PrivateTempFile: a file holding page content in the private temporary folder, created
// exclusively with mode 0600 and removed when the object goes away, on every path.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/atomicfile.h"

namespace ostrada::output {

// stdio buffer of the files the encoders write.
constexpr std::size_t kFileBuffer = 256 * 1024;

class TargetFile {
public:
    TargetFile() = default;
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Creates the temporary file beside `targetPath` and opens it for reading and writing.
    // false (with a trace line) when it cannot be created.
    bool Open(const std::string& targetPath);
    // Creates the temporary file beside `targetPath`, empty and closed, for a writer that opens
    // it by name (the conversion library). false when it cannot be created.
    bool Reserve(const std::string& targetPath);
    std::FILE* File() const { return stream_; }
    // Commit gives the file the name `targetPath` instead of the one it was opened for; it
    // must be in the same folder (false otherwise, nothing changed).
    bool Retarget(const std::string& targetPath) { return file_.Retarget(targetPath); }
    const std::string& TempPath() const { return file_.TempPath(); }
    // Flushes and closes the file, then gives it the target's name (or the next free name of
    // the thread's naming scope). false (and the temporary file removed) when any step fails.
    bool Commit();
    // Closes and removes the temporary file now.
    void Discard();

private:
    bool Create(const std::string& targetPath, bool keepOpen);
    platform::AtomicFile file_;
    std::FILE* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_; // the open file's stdio buffer; outlives it
};

class PrivateTempFile {
public:
    PrivateTempFile() = default;
    ~PrivateTempFile();
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    // Creates the file (prefix + unique hex digits + ".tmp") in the private temporary folder.
    bool Create(const std::string& prefix);
    // Takes over a file created elsewhere (GetTempEmfFileName): it is removed like our own.
    void Adopt(const std::string& path) { path_ = path; }
    const std::string& Path() const { return path_; }
    void Remove();

private:
    std::string path_;
};

} // namespace ostrada::output
