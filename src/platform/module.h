// Dynamic modules: dlopen(RTLD_NOW | RTLD_LOCAL) / dlsym / dlclose.
#pragma once

#include <memory>
#include <string>

namespace ostrada::platform {

class Module {
public:
    // Loads the module at `path`. On failure returns nullptr and, when `errorCode` is given,
    // stores a system error code (2 when the file does not exist, else errno or 193 when the
    // file is not a loadable module) and, when `errorText` is given, dlerror()'s text.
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
