// Builds a dialog from arbitrary bytes read as a dialog template (.ui XML), as the agent builds
// one from a resource module: every rectangle, property and nesting the bytes hold, left to
// right and right to left. Nothing may overflow or crash; a refused template leaves the
// dialog empty.
#include <QApplication>
#include <QDialog>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Templates.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "ui_template_fuzz";
    static char* argv[] = {name, nullptr};
    static const bool offscreen = [] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return true;
    }();
    (void)offscreen;
    static QApplication app(argc, argv);
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    App();
    const QString xml =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (xml.isEmpty())
        return 0; // an empty template means "the module's", which needs a host
    QDialog dialog;
    ostrada::ui::qt::BuildDialog(&dialog, 100, xml);
    return 0;
}
