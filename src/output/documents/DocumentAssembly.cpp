/*
 * Both assemblers return -1 at once, leaving the job's page list untouched.
 */
#include "output/documents/DocumentAssembly.h"

namespace ostrada::output {

int CreatePdfFromJpg(DocumentJob& job) { return -1; }

int CreateOfdFromJpg(DocumentJob& job) { return -1; }

} // namespace ostrada::output
