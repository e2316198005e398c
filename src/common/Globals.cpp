/*
 * Defines the process-wide device switches, scanner defaults and language index with their start
 * values; the reset assigns the same values again, so both lists must change together.
 */
#include "common/Globals.h"

namespace ostrada {

int g_bIsPlatformC = 0;
int g_bIsPlatformN = 0;
int g_bIsBeldaA3 = 0;
int g_bIsTavin = 0;
int g_bQM4470 = 0;
int g_nDefaultGamma = -1;
int g_nDefaultThreshold = 72;
int g_nLanguageIndex = 0;
int g_bDocumentOutput = 0;

void ResetGlobalsForTesting() {
    g_bIsPlatformC = 0;
    g_bIsPlatformN = 0;
    g_bIsBeldaA3 = 0;
    g_bIsTavin = 0;
    g_bQM4470 = 0;
    g_nDefaultGamma = -1;
    g_nDefaultThreshold = 72;
    g_nLanguageIndex = 0;
    g_bDocumentOutput = 0;
}

} // namespace ostrada
