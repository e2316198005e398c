// Diagnostic lines of lld.so and its helper, on the agent's debug channel: appended to the file
// named by $OSTRADA_TRACE ("-" is standard error), else syslog at LOG_DEBUG. One write per line.
#ifndef OSTRADA_SANE_TRACE_H
#define OSTRADA_SANE_TRACE_H

namespace ostrada::sanebridge {

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ostrada::sanebridge

#endif
