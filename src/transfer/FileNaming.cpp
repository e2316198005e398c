#include "transfer/FileNaming.h"

#include <cerrno>
#include <cstdio>

#include "common/ResultCodes.h"
#include "common/SaveTypes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace ostrada::transfer {

namespace {

constexpr int kLastFileIndex = 999;
// Probe names tried in one second before the folder counts as unusable.
constexpr int kProbeAttempts = 99;

std::string Format(const char* format, auto... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The six time fields of a name, two digits each.
std::string TimeFields(const platform::LocalTime& t) {
    return Format("%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                  t.second);
}

// Image pages consume a number each; documents only skip numbers that are taken.
bool CountsEveryCandidate(int saveType) {
    return saveType == SAVE_TYPE_BMP || saveType == SAVE_TYPE_TIFF || saveType == SAVE_TYPE_JPEG ||
           saveType == SAVE_TYPE_PNG;
}

} // namespace

FileNaming::FileNaming(const InstallProfile& profile, int& fileIndex,
                       std::function<int()> oddPageCount)
    : m_profile(profile), m_nFileIndex(fileIndex), m_fnOddPageCount(std::move(oddPageCount)) {}

void FileNaming::SetJob(std::string saveFolder, int saveType, int scanSource) {
    m_szSaveFolder = std::move(saveFolder);
    m_nSaveType = saveType;
    m_nScanSource = scanSource;
    m_nOddFileCount = 0;
    m_nEvenFileCount = 0;
    m_szNameStem.clear();
}

int FileNaming::GetExtensionBySaveType(int code, std::string* extension) {
    const SaveTypeRow* row = SaveTypeRowOf(code);
    if (!row)
        return 0;
    *extension = row->extension;
    return 1;
}

int FileNaming::GetFilePathForPushScan(std::string* path) {
    if (m_szSaveFolder.empty() || m_szSaveFolder.back() != '/')
        m_szSaveFolder += '/';
    const std::string& folder = m_szSaveFolder;
    const std::string time = TimeFields(platform::GetLocalTime());

    // Write probe: proves the folder takes new files before a page is encoded. It never
    // replaces a file ("x": created exclusively); when another job's probe has the name (two
    // jobs in the same second), the probe takes "<time>-<n>temp.dat" instead.
    for (int n = 0;; ++n) {
        const std::string probe =
            folder + time + (n == 0 ? std::string() : Format("-%d", n)) + "temp.dat";
        if (std::FILE* f = std::fopen(probe.c_str(), "wbx")) {
            std::fclose(f);
            platform::RemoveFile(probe);
            break;
        }
        if (errno != EEXIST || n == kProbeAttempts) {
            platform::TraceF("%s:%d", "Could not open file (error %d)\n", errno);
            return SCAN_ERR_FILE;
        }
    }

    std::string extension;
    if (IsQm4470DuplexNaming()) {
        // Manual duplex on QM4470: odd pages come first, the even ones in reverse order, and
        // every file of the job carries the stem of its first page.
        if (m_nOddFileCount == 0)
            m_szNameStem = "img-" + time;
        const int oddPages = m_fnOddPageCount ? m_fnOddPageCount() : 0;
        int number;
        if (oddPages > 0 && m_nOddFileCount == oddPages) {
            number = (oddPages - m_nEvenFileCount) * 2;
            ++m_nEvenFileCount;
        } else {
            ++m_nOddFileCount;
            number = 2 * m_nOddFileCount - 1;
        }
        const std::string name = m_szNameStem + Format("-%03d", number);
        if (!GetExtensionBySaveType(m_nSaveType, &extension))
            return SCAN_ERR_FILE;
        *path = folder + name + "." + extension;
        return 1;
    }

    const std::string stem = "img-" + time;
    if (!GetExtensionBySaveType(m_nSaveType, &extension))
        return SCAN_ERR_FILE;
    while (m_nFileIndex < kLastFileIndex) {
        const std::string candidate = folder + stem + Format("-%03d.", m_nFileIndex) + extension;
        const bool taken = platform::PathExists(candidate);
        if (CountsEveryCandidate(m_nSaveType) || taken)
            ++m_nFileIndex;
        if (!taken) {
            *path = candidate;
            return 1;
        }
    }
    return SCAN_ERR_FILE;
}

bool FileNaming::IsQm4470DuplexNaming() const {
    return m_profile.isQm4470 && m_nScanSource == 2 &&
           (m_nSaveType == SAVE_TYPE_JPEG || m_nSaveType == SAVE_TYPE_TIFF);
}

std::optional<std::string> FileNaming::NextNameAfterClash() {
    // The QM4470 numbering gives each page its place in the duplex order: a clash there has no
    // next number that keeps the order, so the save fails (and says so).
    if (IsQm4470DuplexNaming())
        return std::nullopt;
    std::string path;
    if (GetFilePathForPushScan(&path) != 1)
        return std::nullopt;
    platform::TraceF("the name was taken meanwhile; next name %s", path.c_str());
    return path;
}

} // namespace ostrada::transfer
