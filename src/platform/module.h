// Dynamic modules: dlopen(RTLD_NOW | RTLD_LOCAL) / dlsym / dlclose.
#pragma once

#include <memory>
#include <string>

namespace ostrada::platform {

// "" when `path` is a regular file holding a whole ELF shared object of this machine's word
// size (every segment the loader maps lies inside the file); else what is wrong with it.
std::string CheckSharedObjectFile(const std::string& path);

// The file of the loaded module (or the executable) that holds `address` (a function of the
// caller's), links resolved where they can be; "" when the loader cannot tell. A partner library
// finds the files installed beside it this way.
std::string ModulePathOf(const void* address);

class Module {
public:
    // Loads the module at `path`. A path with a folder part must name a whole ELF shared
    // object (CheckSharedObjectFile) before the loader sees it. On failure returns nullptr
    // and, when `errorCode` is given, stores a system error code (2 when the file does not
    // exist, else errno or 193 when the file is not a loadable module) and, when `errorText`
    // is given, what went wrong (the check's reason or dlerror()'s text).
    static std::unique_ptr<Module> Load(const std::string& path, int* errorCode = nullptr,
                                        std::string* errorText = nullptr);
    ~Module(); // dlclose
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The address of an exported symbol, or nullptr.
    void* Symbol(const char* name) const;
    template <typename Fn> Fn Function(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }
    const std::string& Path() const { return path_; }

private:
    Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

} // namespace ostrada::platform
