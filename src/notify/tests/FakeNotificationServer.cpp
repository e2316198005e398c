// A notification server for the tests: owns org.freedesktop.Notifications on the bus named by
// DBUS_SESSION_BUS_ADDRESS, prints "ready" once it does, and one line per Notify call:
//   notify<TAB>app<TAB>icon<TAB>summary<TAB>body<TAB>actions joined by '|'<TAB>desktop-entry hint
// answering with the ids 1, 2, ... Lines on standard input make it send signals:
//   action ID KEY    ActionInvoked(ID, KEY)
//   close ID         NotificationClosed(ID, 2)
// Each is acknowledged with "sent" once the bus has it. End of input ends it. With --impostor it
// owns no name: the same signals then come from a client that is not the notification server.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

void Say(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

} // namespace

class FakeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeServer(QDBusConnection bus) : bus_(bus) {}

public slots:
    Q_SCRIPTABLE uint Notify(const QString& app, uint /*replaces*/, const QString& icon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int /*expire*/) {
        Say(QStringList{QStringLiteral("notify"), app, icon, summary, body,
                        actions.join(QLatin1Char('|')),
                        hints.value(QStringLiteral("desktop-entry")).toString()}
                .join(QLatin1Char('\t')));
        return ++last_;
    }
    Q_SCRIPTABLE QStringList GetCapabilities() {
        return {QStringLiteral("actions"), QStringLiteral("body")};
    }
    Q_SCRIPTABLE void CloseNotification(uint /*id*/) {}

    void OnInput() {
        std::string line;
        if (!std::getline(std::cin, line)) {
            QCoreApplication::quit();
            return;
        }
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
        QDBusMessage signal;
        if (words.size() == 3 && words[0] == QLatin1String("action")) {
            signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
            signal << words[1].toUInt() << words[2];
        } else if (words.size() == 2 && words[0] == QLatin1String("close")) {
            signal =
                QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
            signal << words[1].toUInt() << uint(2);
        } else {
            Say(QStringLiteral("unknown command"));
            return;
        }
        bus_.send(signal);
        bus_.interface()->call(QStringLiteral("GetId")); // a round trip: the signal went out
        Say(QStringLiteral("sent"));
    }

private:
    QDBusConnection bus_;
    uint last_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeServer server(bus);
    const bool impostor = argc > 1 && QByteArray(argv[1]) == "--impostor";
    if (!bus.isConnected() ||
        (!impostor &&
         (!bus.registerObject(kPath, &server, QDBusConnection::ExportScriptableSlots) ||
          !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))))) {
        Say(QStringLiteral("cannot own the name: ") + bus.lastError().message());
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &server, &FakeServer::OnInput);
    Say(QStringLiteral("ready"));
    return app.exec();
}

#include "FakeNotificationServer.moc"
