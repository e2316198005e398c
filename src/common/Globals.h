// Process-wide values set once at start-up (installation configuration, UI language) or by
// the push decoder, before the scan worker starts; read everywhere afterwards.
#pragma once

namespace ostrada {

// Device-family switches from the installation INI.
extern int g_bIsPlatformC;
extern int g_bIsPlatformN;
extern int g_bIsBeldaA3;
extern int g_bIsTavin;
extern int g_bQM4470;
// Scanner defaults: -1 = choose by platform; threshold 72 unless configured.
extern int g_nDefaultGamma;
extern int g_nDefaultThreshold;
// Index into the language table of the last language decision.
extern int g_nLanguageIndex;
// 1 when the job's save type is PDF (7) or OFD (10).
extern int g_bDocumentOutput;

// Restores every value above to its start value (tests).
void ResetGlobalsForTesting();

} // namespace ostrada
