// File-system operations the agent needs, with errors as plain results.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrada::platform {

bool PathExists(const std::string& path);      // anything at the path
bool FileExists(const std::string& path);      // a regular file (following links)
bool DirectoryExists(const std::string& path); // a directory (following links)
bool SocketExists(const std::string& path);    // a socket (following links)
bool IsReadable(const std::string& path);      // this user may read it (following links)

// Creates one folder level (mode 0777 less umask). true when it was created; false when it
// exists already or cannot be created (like CreateDirectory).
bool CreateFolder(const std::string& path);
// Creates every missing level; true when the folder exists afterwards.
bool CreateFolderTree(const std::string& path);

bool RemoveFile(const std::string& path);
// Removes a folder and everything below it without following links; true when it is gone.
bool RemoveFolderTree(const std::string& path);
// rename(2); replaces an existing target on the same file system.
bool RenameFile(const std::string& from, const std::string& to);
// Copies a file's bytes; with failIfExists an existing target is kept and false returned.
bool CopyFileBytes(const std::string& from, const std::string& to, bool failIfExists);

// The bytes of a regular file (at most `maxBytes`), or nullopt. The file is opened without
// blocking and checked on the open descriptor, so a FIFO or device put in its place is refused
// instead of holding the caller up for good. `forWriting` opens it for reading and writing, so
// a file this user cannot write is refused too.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path,
                                                         std::size_t maxBytes, bool forWriting);
// ReadRegularFile without a size limit, for reading only.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);
// Writes a file in one go (create/truncate, mode 0666 less umask).
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size);

// Writes to a temporary name in the same folder, flushes, then renames over `path`:
// `path` never holds a half-written file.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

// Free bytes available to the user on the file system holding `path` (statvfs:
// f_bavail * f_frsize); nullopt ("unknown") when the query fails or the file system reports no
// blocks at all (network and FUSE file systems do).
std::optional<std::uint64_t> FreeDiskBytes(const std::string& path);
// Fault injection for tests: when set, FreeDiskBytes answers from it.
void SetFreeDiskBytesForTesting(std::function<std::optional<std::uint64_t>(const std::string&)>);

// true when a file can be created in `folder` (a probe file is created and removed).
bool CanCreateFileIn(const std::string& folder);

// A unique temporary file: folder + prefix + unique hex digits + ".tmp", created exclusively
// with mode 0600 (the file exists, empty, on return). nullopt on failure.
// kUsualFileMode instead makes it an ordinary new file (0666 less the umask): for a document
// written under a temporary name beside its target and then renamed into place.
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kUsualFileMode = 0666;
std::optional<std::string> CreateUniqueTempFile(const std::string& folder,
                                                const std::string& prefix,
                                                unsigned mode = kPrivateFileMode);
// The one source of the numbers in temporary names (these and AtomicFile's hidden names): a
// random start per process, then counting. Tests may make it deterministic: the generator gives
// the next number to try.
std::uint32_t NextTempNameNumber();
void SetTempNameCounterForTesting(std::function<std::uint32_t()> next);

// Folder of a path: everything before the last '/', or "" when there is none.
std::string ParentFolder(const std::string& path);
// File name: everything after the last '/'.
std::string FileNameOf(const std::string& path);

} // namespace ostrada::platform
