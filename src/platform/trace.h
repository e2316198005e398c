// The debug trace channel: one line per call, written whole, safe from any thread.
//
// Lines go to syslog (LOG_DEBUG, ident "ostrada"), or, when $OSTRADA_TRACE is set, are
// appended to that file ("-" means standard error). A trailing "\n" in the text is part of
// the line's end, never doubled. Tests install a sink to capture lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrada::platform {

// Writes one trace line.
void Trace(std::string_view line);

// printf-style trace line ("%s:%d" and the like).
void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the destination of trace lines (nullptr restores the default channel).
// The sink is called under the channel's lock, one call per line, without the line end.
using TraceSink = std::function<void(std::string_view line)>;
void SetTraceSink(TraceSink sink);

} // namespace ostrada::platform
