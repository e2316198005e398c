/*
 * Works out where the program's folders lie, from environment variables, the user's user-dirs.dirs
 * and fixed fallbacks. Settings, pictures and documents folders pass through Ensure, which makes
 * them on request; temporary and state folders pass through MakePrivateFolder, which also checks
 * owner and mode. Paths are worked out afresh on every call, so a changed environment shows at the
 * next one. The only state kept is the executable path override and the open job's folder, each
 * behind its own mutex. RuntimeFolder falls back to the private temporary root, so lock files or
 * state may end up there.
 */
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::platform {

namespace {

std::mutex& ExeMutex() {
    static std::mutex m;
    return m;
}

// The outer optional says whether an override is in force; the inner one has the type
// ExecutablePath returns and is handed back as it is. Touch it only with ExeMutex held.
std::optional<std::optional<std::string>>& ExeOverride() {
    static std::optional<std::optional<std::string>> value;
    return value;
}

// The root folder keeps its one slash: "/home/u//" -> "/home/u", but "//" -> "/". Callers can then
// append "/name" to the result.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::optional<std::string> Home() {
    return GetEnvNonEmpty("HOME");
}

// $XDG_CONFIG_HOME when it is an absolute path (relative values are ignored, as the XDG base
// directory rules say), else ~/.config.
std::optional<std::string> XdgConfigHome() {
    if (auto v = GetEnvNonEmpty("XDG_CONFIG_HOME"); v && (*v)[0] == '/')
        return WithoutTrailingSlashes(*v);
    if (auto home = Home())
        return WithoutTrailingSlashes(*home) + "/.config";
    return std::nullopt;
}

// With `create` false the path is passed on unchecked, so the folder it names may not exist.
std::optional<std::string> Ensure(std::optional<std::string> folder, bool create) {
    if (!folder)
        return std::nullopt;
    if (create && !CreateFolderTree(*folder)) {
        TraceF("ostrada: cannot create folder %s: %s", folder->c_str(), std::strerror(errno));
        return std::nullopt;
    }
    return folder;
}

// One value of user-dirs.dirs: XDG_PICTURES_DIR="$HOME/Pictures" or an absolute path in
// quotes. A value that is neither is ignored (as xdg-user-dir does).
std::optional<std::string> UserDirFromFile(std::string_view variable) {
    const auto config = XdgConfigHome();
    if (!config)
        return std::nullopt;
    const auto bytes = ReadWholeFile(*config + "/user-dirs.dirs");
    if (!bytes)
        return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        // A last line without a newline has `end` at text.size(), so `start` lands one past it and
        // the loop ends.
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.substr(0, variable.size()) != variable)
            continue;
        line.remove_prefix(variable.size());
        // The '=' must follow the name directly, otherwise a longer variable that merely begins
        // with this name would match.
        if (line.empty() || line.front() != '=')
            continue;
        line.remove_prefix(1);
        // A '\r' left by a CRLF line end would hide the closing quote from the test below.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"')
            continue;
        line = line.substr(1, line.size() - 2);
        std::string value;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i; // \" and \\ as the file writes them
            value += line[i];
        }
        // $HOME counts only as a whole first component: with HOME=/home/u/, "$HOME/Pictures" ->
        // "/home/u/Pictures", while "$HOMEX/a" falls to the next branch and is skipped for not
        // starting with '/'.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            const auto home = Home();
            if (!home)
                return std::nullopt;
            value = WithoutTrailingSlashes(*home) + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            continue;
        }
        // The first usable line wins; skipped lines let the search go on to a later one for the
        // same variable.
        return WithoutTrailingSlashes(value);
    }
    return std::nullopt;
}

// The file's entry comes first, then the fallback name under the home folder; without either there
// is no value and nothing is created.
std::optional<std::string> UserFolder(std::string_view variable, const char* fallbackName,
                                      bool create) {
    std::optional<std::string> folder = UserDirFromFile(variable);
    if (!folder) {
        if (auto home = Home())
            folder = WithoutTrailingSlashes(*home) + "/" + fallbackName;
    }
    return Ensure(folder, create);
}

} // namespace

std::string WindowsDirectory() {
    if (auto dir = GetEnvNonEmpty("WINDIR"))
        return *dir;
    return "/etc";
}

std::optional<std::string> ExecutablePath() {
    {
        std::lock_guard lock(ExeMutex());
        if (ExeOverride())
            return *ExeOverride();
    }
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts a long path without an error and adds no terminator, so a completely filled
    // buffer is taken as cut: 4095 bytes pass, 4096 give no value.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// An empty `path` removes the override, and ExecutablePath asks the system again.
void SetExecutablePathForTesting(std::optional<std::string> path) {
    std::lock_guard lock(ExeMutex());
    if (path)
        ExeOverride() = std::move(path);
    else
        ExeOverride().reset();
}

// APPDATA wins over the XDG folder and is taken even when relative, unlike XDG_CONFIG_HOME.
std::optional<std::string> AppDataFolder(bool create) {
    std::optional<std::string> folder;
    if (auto v = GetEnvNonEmpty("APPDATA"))
        folder = WithoutTrailingSlashes(*v);
    else
        folder = XdgConfigHome();
    return Ensure(folder, create);
}

std::optional<std::string> PicturesFolder(bool create) {
    return UserFolder("XDG_PICTURES_DIR", "Pictures", create);
}

std::optional<std::string> DocumentsFolder(bool create) {
    return UserFolder("XDG_DOCUMENTS_DIR", "Documents", create);
}

// The effective uid in the name gives each user a separate folder under a shared /tmp, for example
// "/tmp/ostrada-1000/". The result ends in '/', which RuntimeFolder relies on.
std::optional<std::string> PrivateTempRoot() {
    std::string base = "/tmp";
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        if (auto v = GetEnvNonEmpty(name)) {
            base = *v;
            break;
        }
    }
    base = WithoutTrailingSlashes(base);
    // A base of "/" is dropped, so the path starts with one slash, not two.
    const std::string folder =
        (base == "/" ? std::string() : base) + "/ostrada-" + std::to_string(::geteuid());
    if (const auto check = MakePrivateFolder(folder); !check) {
        TraceF(check.notCreated ? "ostrada: cannot create the private temporary folder %s: %s"
                                : "ostrada: refusing the private temporary folder %s: %s",
               folder.c_str(), check.problem.c_str());
        return std::nullopt;
    }
    return folder + "/";
}

// An empty `problem` means the folder passed. `notCreated` tells a failed mkdir from an existing
// folder that was turned down.
PrivateFolderCheck MakePrivateFolder(const std::string& folder) {
    PrivateFolderCheck check;
    // Creating first and accepting EEXIST leaves no gap between a test for the folder and its
    // creation; an existing one goes through the same checks as a new one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        check.problem = std::strerror(errno);
        check.notCreated = true;
        return check;
    }
    // Checked on the opened folder itself, never through a link: a link planted in a shared
    // folder could point at any folder of the user, and its contents get deleted recursively.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        check.problem = std::string("not a directory of its own (") + std::strerror(errno) + ")";
        return check;
    }
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    ::close(fd);
    const uid_t uid = ::geteuid();
    char text[96];
    if (rc != 0 || !S_ISDIR(st.st_mode)) {
        check.problem = "not a directory";
    } else if (st.st_uid != uid) {
        std::snprintf(text, sizeof text, "owned by uid %u, not %u",
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(uid));
        // Only write permission for group or others counts here: 0755 passes, 0775 does not.
        check.problem = text;
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        std::snprintf(text, sizeof text, "writable by others (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
        check.problem = text;
    }
    return check;
}

namespace {
std::mutex g_jobFolderMutex;
std::string g_jobFolder; // the open job's own folder, "" when none
} // namespace

// An empty `folder` ends the job's claim, and PrivateTempFolder goes back to the shared root.
void SetJobTempFolder(const std::string& folder) {
    std::lock_guard lock(g_jobFolderMutex);
    g_jobFolder = folder;
}

std::optional<std::string> PrivateTempFolder() {
    {
        std::lock_guard lock(g_jobFolderMutex);
        if (!g_jobFolder.empty())
            return g_jobFolder;
    }
    // Reached with the mutex released, so the file system work does not hold up SetJobTempFolder.
    return PrivateTempRoot();
}

// Only the ending changes, and its case does not matter: "Reader.DLL" -> "Reader.so", "setup.exe"
// -> "setup". Other names come back unchanged.
std::string MapPartnerFileName(std::string_view windowsName) {
    struct Rule {
        std::string_view from;
        std::string_view to;
    };
    static constexpr Rule kRules[] = {{".dll", ".so"}, {".exe", ""}, {".chm", ".html"}};
    for (const Rule& r : kRules) {
        if (windowsName.size() >= r.from.size() &&
            EqualsIgnoreAsciiCase(windowsName.substr(windowsName.size() - r.from.size()), r.from)) {
            std::string out(windowsName.substr(0, windowsName.size() - r.from.size()));
            out += r.to;
            return out;
        }
    }
    return std::string(windowsName);
}

std::optional<std::string> RuntimeFolder() {
    if (auto v = GetEnvNonEmpty("XDG_RUNTIME_DIR"); v && DirectoryExists(*v))
        return WithoutTrailingSlashes(*v);
    auto temp = PrivateTempRoot();
    if (!temp)
        return std::nullopt;
    // Drops the '/' that PrivateTempRoot puts at the end, so both branches return a path without
    // one.
    temp->pop_back();
    return temp;
}

std::string RuntimeStateFolder() {
    const auto runtime = RuntimeFolder();
    if (!runtime)
        return {};
    const std::string folder = *runtime + "/ostrada";
    return MakePrivateFolder(folder) ? folder : std::string();
}

// Unlike RuntimeFolder this creates nothing and never falls back to the temporary root. An
// absolute XDG_RUNTIME_DIR settles the answer: if that folder is missing the result is "", without
// a look at /run/user.
std::string SessionRuntimeFolder() {
    if (auto v = GetEnvNonEmpty("XDG_RUNTIME_DIR"); v && (*v)[0] == '/')
        return DirectoryExists(*v) ? WithoutTrailingSlashes(*v) : std::string();
    // The folder logind makes for the user's sessions: the user's own, closed to others.
    const std::string own = "/run/user/" + std::to_string(::geteuid());
    struct stat st {};
    // lstat does not follow a link, so a link in this place fails the directory test. Any
    // permission for group or others rules the folder out: 0700 passes, 0750 does not.
    if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0)
        return own;
    return {};
}

} // namespace ostrada::platform
