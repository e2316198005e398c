// The OFD job: the temporary JPEG pages become one OFD document in the save folder.
#include "common/ResultCodes.h"
#include "output/documents/COfdWriter.h"
#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentAssembly.h"
#include "output/documents/DocumentSupport.h"
#include "platform/trace.h"

namespace ostrada::output {

int CreateOfdFromJpg(DocumentJob& job) {
    platform::Trace("-------CreateOfdFromJpg------------start");
    if (!job.pageFiles)
        return -1;
    const std::vector<std::string> pages = *job.pageFiles;
    const std::vector<int> widths(pages.size(), job.pixelWidth);
    const std::vector<int> heights(pages.size(), job.pixelHeight);

    int result = -1;
    // Without a target there is no package name, and the writer must not run without one.
    const std::string target = NameDocumentTarget(job, "CreateOfdFromJpg");
    if (!target.empty() && HasPageGeometry(job, "CreateOfdFromJpg")) {
        COfdWriter writer; // loads the zip library
        // Without it nothing can be packed: say so, rather than a failure of the disk.
        if (!writer.IsZipReady()) {
            result = SCAN_ERR_ZIP_LIBRARY;
        } else {
            writer.UseAhead(job.ahead);
            if (writer.SaveAsOfd(pages, widths, heights, job.resolution, target) == 1)
                result = 0;
        }
    }
    if (result == 0) {
        job.pageFiles->assign(1, target);
    } else {
        TraceKeptPages("CreateOfdFromJpg", pages);
    }
    platform::Trace("-------CreateOfdFromJpg------------end");
    return result;
}

} // namespace ostrada::output
