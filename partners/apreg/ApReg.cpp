// The registration library of the -INS and -UNI launch modes. It binds the scanner's button to
// the agent for the current user:
//
//   - the push monitor's autostart entry, $XDG_CONFIG_HOME/autostart/ostrada-monitor.desktop
//     (else ~/.config/autostart), starting the monitor that lies beside this library, with the
//     installed entry's Name and Comment in every language;
//   - where scanbd is installed and its configuration is writable (run as root), a scanbd
//     device section scanner.d/ostrada.conf whose actions run ostrada-scanbd-action, and one
//     include line for it appended to scanbd.conf ($OSTRADA_SCANBD_DIR, else /etc/scanbd).
//
// Everything written is recorded in $XDG_DATA_HOME/ostrada/registration (else
// ~/.local/share/ostrada): each file with a hash of its content, each appended line, each
// folder made. DllUnregisterServer removes exactly that: a file only while its content is still
// what was written, a line only where it still stands as written, a folder only when empty. A
// file that was there before (the user's own) is never overwritten or recorded. Only a record
// of the user's own (not writable by others, never through a link) is used, and of it only the
// entries that name what registration writes.
//
// Both entry points return S_OK (0) or E_FAIL; the agent ignores the result and stays silent.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "MonitorEntryTexts.h"
#include "platform/module.h"

#define APREG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kOk = 0;
constexpr int kFail = static_cast<int>(0x80004005u); // E_FAIL

constexpr const char* kIncludeComment =
    "# Added by Ostrada's registration (ostrada-pushscanner -INS); -UNI removes it.";

void Anchor() {}

std::string Home() {
    if (const char* h = std::getenv("HOME"); h && *h == '/')
        return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

std::string XdgDir(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v == '/')
        return v;
    const std::string home = Home();
    return home.empty() ? std::string() : home + "/" + fallback;
}

std::uint64_t Hash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string HashText(const std::string& text) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(Hash(text)));
    return out;
}

// Reads a regular file, never through a link; `st` gets what was read.
bool ReadFile(const std::string& path, std::string* text, struct stat* st = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    *text = std::move(out);
    if (st)
        *st = own;
    return true;
}

// No "." or ".." component, no empty one: the path names what it seems to name.
bool Canonical(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find("//") != std::string::npos)
        return false;
    for (std::size_t at = 1; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "." || part == "..")
            return false;
        at = end + 1;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes a whole file under a temporary name in its folder, then renames it into place, so no
// reader sees half of it. The mode (and, for root, the owner) of `like` is kept when given.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode,
                         const struct stat* like = nullptr) {
    // Written through the descriptor of a file this call created: whatever stood at the
    // temporary name (a file or link someone planted) is removed first, never written into.
    const std::string temp = path + ".ostrada-new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          like ? (like->st_mode & 07777) : mode);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (like) {
        ::fchmod(fd, like->st_mode & 07777);
        if (::geteuid() == 0 && ::fchown(fd, like->st_uid, like->st_gid) != 0)
            ok = false;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// ---- the record of what was installed ----

struct Entry {
    std::string kind; // "file", "line" or "dir"
    std::string hash; // file: content hash
    std::string path;
    std::string text; // line: the line itself
};

// What registration ever writes: the autostart entry, scanbd's device section and the include
// line in scanbd.conf; folders only on the way to those or to the record itself. A record
// naming anything else is not followed there.
std::string AutostartFolder();
std::string ScanbdFolder();
bool OursToWrite(const std::string& kind, const std::string& path, const std::string& record) {
    const std::string autostart = AutostartFolder() + "/ostrada-monitor.desktop";
    const std::string section = ScanbdFolder() + "/scanner.d/ostrada.conf";
    if (kind == "file")
        return path == autostart || path == section;
    if (kind == "line")
        return path == ScanbdFolder() + "/scanbd.conf";
    for (const std::string& target : {autostart, section, record})
        if (target.size() > path.size() && target.compare(0, path.size(), path) == 0 &&
            target[path.size()] == '/')
            return true;
    return false;
}

struct Record {
    std::string path;
    std::vector<Entry> entries;
    bool untrusted = false; // a record of someone else's: nothing is done with it

    static Record Load() {
        Record r;
        const std::string data = XdgDir("XDG_DATA_HOME", ".local/share");
        if (data.empty())
            return r;
        r.path = data + "/ostrada/registration";
        std::string text;
        struct stat st {};
        if (!ReadFile(r.path, &text, &st))
            return r;
        // Only a record this user wrote is believed: run as root with a user's HOME (sudo -E,
        // su without -), the record found is the user's, and what it names must not be taken
        // for root's to remove.
        if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            std::fprintf(stderr,
                         "ostrada: the registration record %s is not this user's own; it is "
                         "not used\n",
                         r.path.c_str());
            r.untrusted = true;
            return r;
        }
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::size_t start = 0;
            for (;;) {
                const std::size_t tab = line.find('\t', start);
                f.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
                if (tab == std::string::npos)
                    break;
                start = tab + 1;
            }
            if (f.size() == 4 && (f[0] == "file" || f[0] == "line" || f[0] == "dir") &&
                Canonical(f[2]) && OursToWrite(f[0], f[2], r.path))
                r.entries.push_back({f[0], f[1], f[2], f[3]});
        }
        return r;
    }

    const Entry* Find(const std::string& kind, const std::string& where) const {
        for (const Entry& e : entries)
            if (e.kind == kind && e.path == where)
                return &e;
        return nullptr;
    }

    void Put(Entry e) {
        for (Entry& old : entries) {
            if (old.kind == e.kind && old.path == e.path) {
                old = std::move(e);
                return;
            }
        }
        entries.push_back(std::move(e));
    }

    bool Save() const {
        if (path.empty())
            return false;
        if (entries.empty())
            return ::unlink(path.c_str()) == 0 || errno == ENOENT;
        std::string text = "# What ostrada-pushscanner -INS installed; -UNI removes it.\n";
        for (const Entry& e : entries)
            text += e.kind + "\t" + e.hash + "\t" + e.path + "\t" + e.text + "\n";
        return WriteFileAtomically(path, text, 0600);
    }
};

bool Plain(const std::string& s) {
    return s.find_first_of("\t\n\r") == std::string::npos;
}

// Makes the folder and any missing parents; each one made is recorded (removed again when
// empty at unregistration).
bool MakeFolders(const std::string& folder, Record* record) {
    if (folder.empty() || folder[0] != '/')
        return false;
    std::size_t at = 1;
    for (;;) {
        const std::size_t slash = folder.find('/', at);
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) == 0) {
            if (record)
                record->Put({"dir", "-", part, ""});
        } else if (errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos)
            return true;
        at = slash + 1;
    }
}

// Installs one file of ours: written when missing, or when it is still ours as recorded
// (content unchanged since); a file of someone else's is left alone.
bool InstallFile(Record* record, const std::string& path, const std::string& text, mode_t mode) {
    if (!Plain(path))
        return false;
    const Entry* mine = record->Find("file", path);
    std::string current;
    if (Exists(path)) {
        if (!mine || !ReadFile(path, &current) || HashText(current) != mine->hash)
            return false;
    }
    if (!WriteFileAtomically(path, text, mode))
        return false;
    record->Put({"file", HashText(text), path, ""});
    return true;
}

std::string OwnFolderAndPrefix(std::string* prefix) {
    const std::string path =
        ostrada::platform::ModulePathOf(reinterpret_cast<const void*>(&Anchor));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    const std::string name = path.substr(slash + 1);
    const std::string suffix = "ApReg.so";
    *prefix = name.size() >= suffix.size() &&
                      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0
                  ? name.substr(0, name.size() - suffix.size())
                  : std::string();
    return path.substr(0, slash + 1);
}

// A path is written into the desktop entry's Exec key in double quotes; characters that would
// need escaping there are refused rather than escaped.
bool DesktopQuotable(const std::string& path) {
    return path.find_first_of("\"`$\\%\n\r\t") == std::string::npos;
}

std::string AutostartFolder() {
    const std::string config = XdgDir("XDG_CONFIG_HOME", ".config");
    return config.empty() ? std::string() : config + "/autostart";
}

bool InstallAutostart(Record* record, const std::string& monitor) {
    if (!DesktopQuotable(monitor))
        return false;
    const std::string folder = AutostartFolder();
    if (folder.empty())
        return false;
    if (!MakeFolders(folder, record))
        return false;
    // Named and described as the installed entry it stands in for, in every language.
    const std::string text = std::string("[Desktop Entry]\n"
                                         "Type=Application\n") +
                             kMonitorEntryTexts + "Exec=\"" + monitor +
                             "\"\n"
                             "TryExec=" +
                             monitor +
                             "\n"
                             "NoDisplay=true\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n";
    return InstallFile(record, folder + "/ostrada-monitor.desktop", text, 0644);
}

std::string ScanbdFolder() {
    const char* dir = std::getenv("OSTRADA_SCANBD_DIR");
    return dir && *dir == '/' ? dir : "/etc/scanbd";
}

bool InstallScanbd(Record* record, const std::string& action) {
    const std::string folder = ScanbdFolder();
    const std::string conf = folder + "/scanbd.conf";
    struct stat st {};
    if (::stat(conf.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(conf.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0)
        return false; // no scanbd here, or not ours to change
    // scanbd's configuration takes the include path bare and the script in double quotes.
    if (::access(action.c_str(), X_OK) != 0 || action.find('"') != std::string::npos ||
        !Plain(action) || !Plain(folder) || folder.find_first_of(" ()\"'") != std::string::npos)
        return false;
    const std::string scannerDir = folder + "/scanner.d";
    if (!MakeFolders(scannerDir, record))
        return false;
    // scanbd names the action it runs in SCANBD_ACTION: one action per usual button name, so
    // the user's buttons.ini can give each its digits.
    std::string section = "# Ostrada: a press of a scanner's button starts a push scan in the\n"
                          "# desktop user's session. Written by ostrada-pushscanner -INS.\n"
                          "device ostrada {\n"
                          "    filter = \"^.*\"\n"
                          "    desc = \"Ostrada push scan\"\n";
    for (const char* button : {"scan", "email", "copy", "file", "pdf"}) {
        section += std::string("    action ") + button + " {\n" + "        filter = \"^" + button +
                   "$\"\n" +
                   "        numerical-trigger {\n"
                   "            from-value = 0\n"
                   "            to-value = 1\n"
                   "        }\n" +
                   "        desc = \"Ostrada push scan (" + button + ")\"\n" +
                   "        script = \"" + action + "\"\n" + "    }\n";
    }
    section += "}\n";
    const std::string include = "include(" + scannerDir + "/ostrada.conf)";
    if (!InstallFile(record, scannerDir + "/ostrada.conf", section, 0644))
        return false;

    std::string text;
    if (!ReadFile(conf, &text))
        return false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line == include) // already there (ours from before, or the administrator's)
            return true;
    std::string updated = text;
    if (!updated.empty() && updated.back() != '\n')
        updated += '\n';
    updated += std::string(kIncludeComment) + "\n" + include + "\n";
    if (!WriteFileAtomically(conf, updated, 0644, &st))
        return false;
    record->Put({"line", "-", conf, include});
    return true;
}

// Takes our include line (and the comment right above it) out of a configuration file, when
// it still stands as written; nothing else of the file changes.
void RemoveLine(const Entry& e) {
    std::string text;
    struct stat st {};
    if (!ReadFile(e.path, &text, &st)) // a regular file, never through a link
        return;
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    bool removed = false;
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (lines[i] != e.text)
            continue;
        lines.erase(lines.begin() + static_cast<long>(i));
        if (i > 0 && lines[i - 1] == kIncludeComment)
            lines.erase(lines.begin() + static_cast<long>(i - 1));
        removed = true;
        break;
    }
    if (!removed)
        return;
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    if (!text.empty() && text.back() != '\n' && !out.empty())
        out.pop_back();
    WriteFileAtomically(e.path, out, 0644, &st);
}

bool RemoveRecorded(Record& record);

} // namespace

APREG_EXPORT int DllRegisterServer() {
    std::string prefix;
    const std::string folder = OwnFolderAndPrefix(&prefix);
    if (folder.empty())
        return kFail;
    Record record = Record::Load();
    if (record.path.empty() || record.untrusted)
        return kFail;
    const std::size_t slash = record.path.rfind('/');
    if (!MakeFolders(record.path.substr(0, slash), &record))
        return kFail;
    bool any = false;
    const std::string monitor = folder + prefix + "Tidewatch";
    if (::access(monitor.c_str(), X_OK) == 0)
        any = InstallAutostart(&record, monitor) || any;
    any = InstallScanbd(&record, folder + "ostrada-scanbd-action") || any;
    const bool holdsSomething = std::any_of(record.entries.begin(), record.entries.end(),
                                            [](const Entry& e) { return e.kind != "dir"; });
    if (!holdsSomething) {
        RemoveRecorded(record); // only folders made on the way: take them away again
        return kFail;
    }
    if (!record.Save())
        return kFail;
    return any ? kOk : kFail;
}

APREG_EXPORT int DllUnregisterServer() {
    Record record = Record::Load();
    if (record.path.empty() || record.untrusted)
        return kFail;
    return RemoveRecorded(record) ? kOk : kFail;
}

namespace {

bool RemoveRecorded(Record& record) {
    // Lines and files first, then folders, deepest first.
    for (const Entry& e : record.entries) {
        if (e.kind == "line") {
            RemoveLine(e);
        } else if (e.kind == "file") {
            std::string text;
            if (ReadFile(e.path, &text) && HashText(text) == e.hash)
                ::unlink(e.path.c_str());
        }
    }
    std::vector<Entry> folders;
    for (const Entry& e : record.entries)
        if (e.kind == "dir")
            folders.push_back(e);
    record.entries.clear();
    if (!record.Save()) // the record itself goes before the folder that may hold it
        return false;
    // Made parent first, so removed in the reverse order; only when empty.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        ::rmdir(it->path.c_str());
    return true;
}

} // namespace
