// Which result code shows which text: one table of named pairs, and the rules that decide
// whether a code is shown at all.
#pragma once

#include "common/TextIds.h"

namespace ostrada::transfer {

using ::ostrada::TextId;

// Whether a status message's code is an error to show. 0 is progress. 1 and every code from
// 200 on are not failures on the transfer side: 1 is the driver's "no more pages", 201 a
// completed page, 202 a cancel. The scan engine therefore never reports a driver failure with
// such a code (it reports SCAN_ERR_DRIVER instead), so every failure is shown.
bool IsErrorToShow(int code);

// Whether an error with this code shows a text. Code 2 is the driver's "stopped by the agent's
// own abort" (DRIVER_STOPPED_BY_AGENT): the user asked for it, so there is nothing to tell.
bool ShowsText(int code);

// Whether a code is a failure of the save folder (gone, not writable, full): its message names
// the folder, and a document job keeps its pages past it.
bool IsSaveFolderFailure(int code);

// The text id for a result code: its own from the table, IDS_ERR_GENERAL for every other code.
int ErrorTextIdForCode(int code);

} // namespace ostrada::transfer
