// The naming of a job's files: "img-<yymmddhhmmss>-<nnn>.<extension>" in the save folder, a
// write probe first, the job's file number, and the QM4470 manual duplex numbering.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/InstallProfile.h"

namespace ostrada::transfer {

class FileNaming {
public:
    // `profile` and `fileIndex` outlive the naming. `fileIndex` is the number of the next
    // output file (from 1; only the normal naming changes it), which the namings of one job
    // share. `oddPageCount` tells the pages scanned before the job's manual duplex turn (0
    // without one).
    FileNaming(const InstallProfile& profile, int& fileIndex, std::function<int()> oddPageCount);

    // A job's files: into `saveFolder` with the extension of `saveType`, scanned from
    // `scanSource`. The duplex numbering starts afresh.
    void SetJob(std::string saveFolder, int saveType, int scanSource);

    // 1 and the extension of save-type `code` ("wmf", "emf", "bmp", "tif", "jpg", "gif",
    // "png", "pdf", "doc", "txt", "ofd" for 0..10), or 0 for a code outside the table.
    static int GetExtensionBySaveType(int code, std::string* extension);
    // 1 and the full path of the next output file, or SCAN_ERR_FILE. Appends '/' to the save
    // folder when it lacks one.
    int GetFilePathForPushScan(std::string* path);
    // QM4470 manual duplex numbering applies (the device flag, source 2, JPEG or TIFF).
    bool IsQm4470DuplexNaming() const;
    // The name a page or document takes when its name was taken by another job before it
    // was committed: the next name of the naming rule, or nullopt (QM4470 numbering, or no
    // name can be made).
    std::optional<std::string> NextNameAfterClash();

    // The save folder (with its trailing '/' once a name was made).
    const std::string& SaveFolder() const { return m_szSaveFolder; }

private:
    const InstallProfile& m_profile;
    int& m_nFileIndex;
    std::function<int()> m_fnOddPageCount;
    std::string m_szSaveFolder; // UTF-8, at most 259 UTF-16 units
    int m_nSaveType = 0;
    int m_nScanSource = 0;
    int m_nOddFileCount = 0;
    int m_nEvenFileCount = 0;
    std::string m_szNameStem;
};

} // namespace ostrada::transfer
