// ostrada-notify: tells the user what a finished job saved with a desktop notification
// (org.freedesktop.Notifications.Notify on the session bus) and opens the file or the folder
// when the user picks one of its actions.
//
//   ostrada-notify --summary TEXT --body TEXT --folder PATH --folder-label TEXT
//                  [--file PATH --file-label TEXT]
//
// The agent starts it detached with a pipe as descriptor 3 and waits only for its answer there:
// "ok" once a notification server has taken the notification. The program then waits on its
// own for the server's ActionInvoked or NotificationClosed for that notification, sent by the
// name's owner, for at most kWaitMs or until the server goes, so the job's end never waits for
// the user. Exit status 0 when the notification was shown, 1 when it was not (no session bus,
// no server, bad arguments: the agent then opens what its settings say), whatever happens
// afterwards.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/fs.h"
#include "platform/shell.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The icon and desktop entry installed with the agent.
constexpr const char* kIcon = "ostrada-pushscanner";
// How long the server may take to take the notification, and how long the user's choice is
// waited for: notifications expire well before (most servers after 5 to 25 seconds).
constexpr int kNotifyCallMs = 5000;
constexpr int kWaitMs = 5 * 60 * 1000;

// A D-Bus address's value: every byte but [-0-9A-Za-z_/.\*] as %XX.
std::string EscapeAddressValue(const std::string& value) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : value) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '/' || c == '.' ||
                           c == '\\' || c == '*';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// The session bus: DBUS_SESSION_BUS_ADDRESS, else the user's bus socket in the runtime folder.
// Never anything that starts a bus (no X11 autolaunch): no bus means no notification.
std::string SessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/')
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    if (!ostrada::platform::SocketExists(socket))
        return {};
    return "unix:path=" + EscapeAddressValue(socket);
}

class Waiter : public QObject {
    Q_OBJECT
public:
    Waiter(std::string file, std::string folder)
        : file_(std::move(file)), folder_(std::move(folder)) {}
    uint id = 0;

public slots:
    void OnAction(uint notification, const QString& action) {
        if (notification != id)
            return;
        // The path is handed over as it came: one argument of the desktop's opener.
        if (action == QLatin1String("file") && !file_.empty())
            ostrada::platform::ShellOpen(file_);
        else if (action == QLatin1String("folder"))
            ostrada::platform::ShellOpen(folder_);
        else
            return;
        QCoreApplication::quit();
    }
    void OnClosed(uint notification, uint /*reason*/) {
        if (notification == id)
            QCoreApplication::quit();
    }

private:
    std::string file_;
    std::string folder_;
};

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc || name.rfind("--", 0) != 0)
            return 1;
        options[name] = argv[i + 1];
    }
    for (const char* required : {"--summary", "--body", "--folder", "--folder-label"}) {
        if (options[required].empty())
            return 1;
    }
    const std::string address = SessionBusAddress();
    if (address.empty())
        return 1;

    QCoreApplication app(argc, argv);
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("session"));
    if (!bus.isConnected())
        return 1;

    // Listening before the call, so no answer of the user's can come before it is heard; the
    // signals count only when the owner of the notification service sent them.
    Waiter waiter(options["--file"], options["--folder"]);
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), &waiter,
                SLOT(OnAction(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), &waiter,
                SLOT(OnClosed(uint, uint)));

    QStringList actions;
    if (!options["--file"].empty() && !options["--file-label"].empty())
        actions << QStringLiteral("file") << QString::fromStdString(options["--file-label"]);
    actions << QStringLiteral("folder") << QString::fromStdString(options["--folder-label"]);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kIcon));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QString::fromStdString(options["--summary"]) << uint(0) << QString::fromLatin1(kIcon)
         << QString::fromStdString(options["--summary"])
         << QString::fromStdString(options["--body"]) << actions << hints << int(-1);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kNotifyCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 1;
    waiter.id = reply.arguments().constFirst().toUInt();
    ostrada::platform::AnswerStarterOk();

    // A server that goes (the session ends, it is restarted) takes its notification with it.
    QDBusServiceWatcher watcher(QString::fromLatin1(kService), bus,
                                QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &app,
                     &QCoreApplication::quit);
    QTimer::singleShot(kWaitMs, &app, &QCoreApplication::quit);
    app.exec();
    return 0;
}

#include "Notifier.moc"
