#include "platform/module.h"

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>

namespace ostrada::platform {

namespace {
constexpr int kErrorFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
constexpr int kErrorBadExeFormat = 193; // ERROR_BAD_EXE_FORMAT
} // namespace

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
