/*
 * These helpers give a test its own folder, environment values, trace record and shell commands.
 * The three classes do their work in the constructor and undo it in the destructor, so the scope
 * of the object bounds the effect. The environment and the trace sink belong to the whole process,
 * so overlapping guards on one variable must end in reverse order. The free functions keep no
 * state between calls.
 */
#include "TestSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include "platform/trace.h"

namespace ostrada::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string base = fs::temp_directory_path().string() + "/ostrada-test-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Each folder gets owner access before the iterator steps into it, so a test may leave folders
    // locked. Links are skipped because fs::permissions would change their target. Errors go to
    // ec, as a destructor must not throw.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

EnvGuard::EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

TraceCapture::TraceCapture() {
    platform::SetTraceSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        // Copies the text, since the view need not outlive the call.
        lines_.emplace_back(line);
    });
}

TraceCapture::~TraceCapture() { platform::SetTraceSink(nullptr); }

std::vector<std::string> TraceCapture::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool TraceCapture::Contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

bool TraceCapture::HasLine(std::string_view line) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l == line) return true;
    return false;
}

std::string TraceCapture::Joined() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
}

void WriteTextFile(const std::string& path, std::string_view text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened yields an empty string.
    ss << f.rdbuf();
    return ss.str();
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::array<char, 4096> buf;
    std::string out;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    if (output) *output = out;
    // "exit 3" returns 3; a shell ended by a signal returns -1, as does a failed popen.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

bool HaveProgram(const std::string& program) {
    return RunCommand("command -v '" + program + "' >/dev/null 2>&1") == 0;
}

} // namespace ostrada::test
