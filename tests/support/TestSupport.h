// Small helpers shared by the tests: a scratch folder, environment overrides, trace capture.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::test {

// A fresh folder under the build's scratch area, removed with everything below it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the guard's lifetime.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Captures every trace line while it lives.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    std::vector<std::string> Lines() const;
    bool Contains(std::string_view fragment) const; // any line contains the fragment
    bool HasLine(std::string_view line) const;      // a line equals it exactly
    std::string Joined() const;                     // all lines, each followed by '\n'

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

void WriteTextFile(const std::string& path, std::string_view text);
std::string ReadTextFile(const std::string& path);

// Runs a command through /bin/sh -c, returns its exit status and (optionally) its output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// true when `program` is on PATH.
bool HaveProgram(const std::string& program);

} // namespace ostrada::test
