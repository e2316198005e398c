// Helpers shared by the PDF and OFD assemblers (private to this folder).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "output/documents/DocumentAssembly.h"
#include "platform/file.h"

namespace ostrada::output {

// The page order of a manual duplex job: the first oddPageCount pages are the front sides in
// scan order, the rest the back sides in reverse. Pages are taken alternately from the front
// of the list and from its back (the back only while its index is at least oddPageCount)
// until every page is taken. oddPageCount <= 0 keeps the scan order.
std::vector<std::string> ManualDuplexOrder(const std::vector<std::string>& pages, int oddPageCount);

// The document's target path: the next output name in the save folder, or "" when the folder
// is missing or no name can be made (with a trace line naming the reason).
std::string NameDocumentTarget(DocumentJob& job, const char* who);

// true when the job's page size and resolution can make a page (traced otherwise).
bool HasPageGeometry(const DocumentJob& job, const char* who);

// Writes a document beside `target` under a hidden unique name (platform::AtomicFile) through
// `write`, then gives it the name `target`, never in place of another file: when the name is
// taken, the thread's platform::NextNameScope gives the next one (its Committed() tells which
// name the document got). On any failure the temporary file is removed and nothing new
// stands at `target`. true when the document is in place.
// `pages`: the temporary pages the document holds (deleted by the caller once it is placed).
// `write` gets a path to the file's own descriptor ("/proc/self/fd/N"). Either way the document
// is not placed when its hidden name no longer names it (someone who can write to the folder
// put a file or link of theirs there).
bool PlaceDocument(const std::string& target, const std::vector<std::string>& pages,
                   const std::function<bool(const std::string& tempPath)>& write);
// The same for a document written already, into a file without a name (File::CreateUnnamed in
// the target's folder): the hidden name is given to it (AtomicFile::Adopt).
bool PlaceDocument(const std::string& target, const std::vector<std::string>& pages,
                   const platform::File& written);

// Deletes the temporary pages of a complete document; a failed delete is traced and the rest
// go on.
void DeleteTemporaryPages(const std::vector<std::string>& pages);

// After a failed assembly: traces where the scanned pages were kept.
void TraceKeptPages(const char* who, const std::vector<std::string>& pages);

} // namespace ostrada::output
