#include "platform/module.h"

#include <cerrno>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrada::platform {

namespace {
constexpr int kErrorFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
constexpr int kErrorBadExeFormat = 193; // ERROR_BAD_EXE_FORMAT
// Reads exactly `size` bytes at `offset`; false on a short read.
bool ReadAt(int fd, void* data, std::size_t size, off_t offset) {
    auto* out = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

std::string CheckSharedObjectFile(const std::string& path) {
    // Non-blocking, so that a FIFO in its place cannot hold the agent up; only regular files
    // are looked at further.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "cannot be opened";
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file";
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    ElfW(Ehdr) eh{};
    if (fileSize < sizeof eh || !ReadAt(fd, &eh, sizeof eh, 0))
        return "too short for an ELF header";
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
#if __SIZEOF_POINTER__ == 8
    constexpr unsigned char kClass = ELFCLASS64;
#else
    constexpr unsigned char kClass = ELFCLASS32;
#endif
    if (eh.e_ident[EI_CLASS] != kClass || eh.e_type != ET_DYN)
        return "not a shared object of this machine's word size";
    if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0)
        return "no program headers";
    // Everything the loader maps must lie inside the file: a truncated file would be mapped
    // past its end, and touching those pages ends the process with SIGBUS.
    const std::uint64_t phEnd =
        static_cast<std::uint64_t>(eh.e_phoff) + std::uint64_t{eh.e_phnum} * eh.e_phentsize;
    if (phEnd > fileSize)
        return "truncated (program headers past the end)";
    std::vector<ElfW(Phdr)> ph(eh.e_phnum);
    if (!ReadAt(fd, ph.data(), ph.size() * sizeof(ElfW(Phdr)), static_cast<off_t>(eh.e_phoff)))
        return "truncated (program headers unreadable)";
    for (const ElfW(Phdr) & h : ph) {
        if (h.p_type != PT_LOAD && h.p_type != PT_DYNAMIC)
            continue;
        if (static_cast<std::uint64_t>(h.p_offset) + h.p_filesz > fileSize)
            return "truncated (a segment ends past the end of the file)";
    }
    if (eh.e_shoff != 0 &&
        static_cast<std::uint64_t>(eh.e_shoff) + std::uint64_t{eh.e_shnum} * eh.e_shentsize >
            fileSize)
        return "truncated (section headers past the end)";
    return {};
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    return ::realpath(info.dli_fname, resolved) ? std::string(resolved)
                                                : std::string(info.dli_fname);
}

std::unique_ptr<Module> Module::Load(const std::string& path, int* errorCode,
                                     std::string* errorText) {
    auto fail = [&](int code, std::string text) -> std::unique_ptr<Module> {
        if (errorCode)
            *errorCode = code;
        if (errorText)
            *errorText = std::move(text);
        return nullptr;
    };
    // A name with a folder part is looked at first, so a missing file gives the
    // file-not-found code rather than the loader's generic failure. A bare name is left to
    // the loader's own search.
    if (path.find('/') != std::string::npos) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR)
                return fail(kErrorFileNotFound, path + ": not found");
            return fail(err, path + ": cannot be read");
        }
        // dlopen maps what the file's headers promise; a file cut short would be mapped past
        // its end and kill the process inside the loader. Only whole shared objects get there.
        if (std::string why = CheckSharedObjectFile(path); !why.empty())
            return fail(kErrorBadExeFormat, path + ": not a whole ELF shared object: " + why);
    } else if (path.empty()) {
        return fail(kErrorFileNotFound, "empty module path");
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        return fail(path.find('/') == std::string::npos ? kErrorFileNotFound : kErrorBadExeFormat,
                    text ? text : "dlopen failed");
    }
    return std::unique_ptr<Module>(new Module(handle, path));
}

Module::~Module() {
    if (handle_)
        ::dlclose(handle_);
}

void* Module::Symbol(const char* name) const {
    if (!handle_ || !name)
        return nullptr;
    return ::dlsym(handle_, name);
}

} // namespace ostrada::platform
