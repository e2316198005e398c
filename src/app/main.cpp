// ostrada-pushscanner: one process serves one launch (a push job, the settings dialog or the
// event registration) and ends with it.
#include "app/COstradaApp.h"

int main(int argc, char** argv) {
    // The one application object; built before the start-up routine runs.
    static ostrada::app::COstradaApp theApp;
    theApp.InitInstance(argc, argv);
    return theApp.ExitInstance();
}
