// ostrada-qt.so: the agent's windows in Qt 6 Widgets. The agent loads it only when a display is
// there; "OstradaUiOpen" makes sure a failed display connection cannot end the process (Qt
// would), makes the application object on the calling (main) thread and gives the drawing
// toolkit.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QPixmap>

#include <cstdlib>
#include <string>

#include "QtDrawing.h"
#include "QtHost.h"
#include "platform/fs.h"
#include "platform/module.h"

namespace {

using ostrada::ui::IDrawing;
using ostrada::ui::IUiHost;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool WaylandConnectionOpens(std::string* why) {
    const std::string plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
                               "/platforms/libqwayland-generic.so";
    if (!ostrada::platform::IsReadable(plugin)) {
        *why = "no Wayland platform plugin";
        return false;
    }
    const auto lib = ostrada::platform::Module::Load("libwayland-client.so.0");
    if (!lib) {
        *why = "libwayland-client.so.0 not found";
        return false;
    }
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    const auto connect = lib->Function<Connect>("wl_display_connect");
    const auto disconnect = lib->Function<Disconnect>("wl_display_disconnect");
    bool ok = false;
    if (connect && disconnect) {
        void* d = connect(nullptr);
        ok = d != nullptr;
        if (d)
            disconnect(d);
    }
    if (!ok)
        *why = "cannot connect to Wayland display " + Env("WAYLAND_DISPLAY");
    return ok;
}

// The platform plugin to start Qt with, or "" when no display connection opens. X is not
// probed with a connection of its own: a second connection right after the probe's costs
// hundreds of milliseconds on some servers. Qt is asked for "xcb;offscreen" instead, and a
// start that fell back to offscreen means the X connection failed.
std::string ChoosePlatform(std::string* why) {
    const std::string chosen = Env("QT_QPA_PLATFORM");
    if (chosen == "offscreen" || chosen == "minimal")
        return chosen;
    if (!Env("WAYLAND_DISPLAY").empty() && WaylandConnectionOpens(why))
        return "wayland";
    if (!Env("DISPLAY").empty())
        return "xcb;offscreen";
    if (why->empty())
        *why = "no display";
    return {};
}

} // namespace

extern "C" __attribute__((visibility("default"))) IDrawing*
OstradaUiOpen(int abiVersion, IUiHost* host, std::string* why) {
    std::string reason;
    if (abiVersion != ostrada::ui::kDrawingAbiVersion) {
        reason = "interface version " + std::to_string(abiVersion) + " not supported";
    } else {
        const std::string platform = ChoosePlatform(&reason);
        if (!platform.empty()) {
            ostrada::ui::qt::SetHost(host);
            if (!QApplication::instance()) {
                // The application object lives as long as the process.
                static std::string arg0 = "ostrada-pushscanner", arg1 = "-platform",
                                   arg2 = platform;
                static char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
                static int argc = 3;
                new QApplication(argc, argv);
                QApplication::setQuitOnLastWindowClosed(false);
                // Every window says which program it comes from: the product's name beside its
                // title (the window manager's title bar, the task list), and its icon. An
                // empty title would otherwise show the executable's name.
                std::string product = host->ProductName();
                if (product.empty())
                    product = "Ostrada";
                QGuiApplication::setApplicationDisplayName(QString::fromStdString(product));
                QGuiApplication::setDesktopFileName(QStringLiteral("ostrada-pushscanner"));
                const QPixmap icon = ostrada::ui::qt::ResBitmap(8006);
                if (!icon.isNull())
                    QApplication::setWindowIcon(QIcon(icon));
            }
            if (platform == "xcb;offscreen" && QGuiApplication::platformName() != "xcb") {
                // The application object stays (Qt cannot be started twice); no window is
                // made with it.
                if (why)
                    *why = "cannot connect to X display " + Env("DISPLAY");
                return nullptr;
            }
            return new ostrada::ui::qt::QtDrawing;
        }
    }
    if (why)
        *why = reason;
    return nullptr;
}
