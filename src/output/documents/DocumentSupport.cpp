#include "output/documents/DocumentSupport.h"

#include <cerrno>
#include <cstddef>
#include <string>

#include "common/ResultCodes.h"
#include "platform/atomicfile.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace ostrada::output {

std::vector<std::string> ManualDuplexOrder(const std::vector<std::string>& pages,
                                           int oddPageCount) {
    if (oddPageCount <= 0)
        return pages;
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(pages.size());
    std::vector<std::string> ordered;
    ordered.reserve(pages.size());
    std::ptrdiff_t front = 0;
    std::ptrdiff_t back = count - 1;
    while (static_cast<std::ptrdiff_t>(ordered.size()) < count) {
        if (front < count)
            ordered.push_back(pages[front++]);
        if (static_cast<std::ptrdiff_t>(ordered.size()) < count && back >= oddPageCount)
            ordered.push_back(pages[back--]);
    }
    return ordered;
}

std::string NameDocumentTarget(DocumentJob& job, const char* who) {
    if (job.saveFolder.empty() || !platform::DirectoryExists(job.saveFolder)) {
        platform::TraceF("%s: the save folder %s does not exist", who, job.saveFolder.c_str());
        return {};
    }
    if (!job.nameDocument) {
        platform::TraceF("%s: no naming step", who);
        return {};
    }
    std::string target;
    const int r = job.nameDocument(&target);
    if (r != 1 || target.empty()) {
        platform::TraceF("%s: no output name in %s (%d)", who, job.saveFolder.c_str(),
                         r == 1 ? SCAN_ERR_FILE : r);
        return {};
    }
    return target;
}

bool HasPageGeometry(const DocumentJob& job, const char* who) {
    if (job.pixelWidth > 0 && job.pixelHeight > 0 && job.resolution > 0)
        return true;
    platform::TraceF("%s: no page size (%d x %d pixels at %d dpi)", who, job.pixelWidth,
                     job.pixelHeight, job.resolution);
    return false;
}

namespace {

// A hidden name in the same folder, so the commit cannot cross file systems and a file manager
// does not show the document before it is complete. The finished document is an ordinary file
// of the user's (0666 less the umask), like the pages the agent saves; only the files in the
// private temporary folder are 0600.
bool CreateBeside(platform::AtomicFile& file, const std::string& target) {
    if (file.Create(target, platform::kUsualFileMode))
        return true;
    platform::TraceF("cannot create a temporary file beside %s (error %d)", target.c_str(), errno);
    return false;
}

// Gives the written document its name, unless its hidden name was taken by someone else's
// file or link meanwhile.
bool Commit(platform::AtomicFile& file, const std::string& target,
            const std::vector<std::string>& pages) {
    if (!file.StillNamed()) {
        platform::TraceF("the temporary file of %s was replaced meanwhile; the document is not "
                         "placed",
                         target.c_str());
        return false;
    }
    // The pages are deleted once the document has its name: the mark in the job's folder tells
    // a recovery after a kill at any instant whether they are in it.
    const auto placed = platform::CommitDelivery(file, pages);
    if (!placed) {
        platform::TraceF("cannot name the document %s (error %d)", target.c_str(), errno);
        return false;
    }
    if (*placed != target)
        platform::TraceF("%s was taken; the document is %s", target.c_str(), placed->c_str());
    return true;
}

} // namespace

bool PlaceDocument(const std::string& target, const std::vector<std::string>& pages,
                   const std::function<bool(const std::string& tempPath)>& write) {
    platform::AtomicFile file;
    if (!CreateBeside(file, target))
        return false;
    // The writer reaches the file through the descriptor this call created exclusively, never
    // through its name: in a folder others may write to, the name could meanwhile stand for a
    // link or a file of theirs.
    const std::string through = "/proc/self/fd/" + std::to_string(file.Fd());
    if (!write(through))
        return false; // the file goes with the object
    return Commit(file, target, pages);
}

bool PlaceDocument(const std::string& target, const std::vector<std::string>& pages,
                   const platform::File& written) {
    platform::AtomicFile file;
    if (!CreateBeside(file, target))
        return false;
    if (!file.Adopt(written)) {
        platform::TraceF("cannot give the document %s its hidden name (error %d)", target.c_str(),
                         errno);
        return false;
    }
    return Commit(file, target, pages);
}

void DeleteTemporaryPages(const std::vector<std::string>& pages) {
    for (const std::string& page : pages) {
        if (!platform::RemoveFile(page))
            platform::Trace("---------Delete temporary file error----");
    }
}

void TraceKeptPages(const char* who, const std::vector<std::string>& pages) {
    platform::TraceF("%s: the document was not written; the %zu scanned pages are kept:", who,
                     pages.size());
    for (const std::string& page : pages)
        platform::TraceF("kept page: %s", page.c_str());
}

} // namespace ostrada::output
