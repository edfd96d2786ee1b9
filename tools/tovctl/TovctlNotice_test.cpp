// tovctl check --notify: the desktop notification on a private session bus with a stand-in
// notification service. A program of its own: Qt and its D-Bus libraries are not built for
// ThreadSanitizer, which then reports inside them (as for the wizard's windows).

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <filesystem>
#include <optional>

#include "tools/tovctl/TovctlCheckFixture_test.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
namespace fs = std::filesystem;

// A private session bus for one test.
class SessionBus {
public:
    SessionBus() {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(30000)) return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(30000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~SessionBus() {
        daemon_.terminate();
        daemon_.waitForFinished(30000);
    }
    const QString& Address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// Stands in for the desktop's notification service: records what it is asked to show.
class NotificationStandIn : public QObject {
    Q_OBJECT
public:
    struct Notice {
        QString summary;
        QStringList actions;
        QString desktopEntry;
    };
    std::optional<Notice> seen;
    QEventLoop* waiting = nullptr;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&,
                const QStringList& actions, const QVariantMap& hints, int) {
        seen = Notice{summary, actions, hints.value("desktop-entry").toString()};
        if (waiting) waiting->quit();
        return 7;
    }
    QStringList GetCapabilities() { return {"actions", "body"}; }
};

QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "tovctl_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

TEST_F(TovctlCheckTest, UpdatesArePostedAsADesktopNotificationWhoseActionOpensTheWizard) {
    Application();
    SessionBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8().constData(), 1);
    TestTempFolder opened;
    const std::string wizard = opened / "tovwizard";
    WriteFile(wizard, "#!/bin/sh\ntouch '" + (opened / "opened") + "'\n");
    chmod(wizard.c_str(), 0755);
    setenv("TOV_WIZARD_PROGRAM", wizard.c_str(), 1);
    setenv("LC_ALL", "C", 1);  // English, whatever the machine's locale

    EXPECT_SUCCESS(RunOnCard({"sync"}));
    EXPECT_SUCCESS(RunOnCard({"install", "map-cz"}));
    repo_.AddMap("2.0", "map of Czechia, second edition");

    // Nobody serves notifications on the bus: the check says so and still tells its result.
    const Outcome alone = Run({"check", "--notify"});
    EXPECT_EQ(alone.exit, 100);
    EXPECT_TRUE(Contains(alone.err, "no desktop notification")) << alone.err;

    QDBusConnection listener = QDBusConnection::connectToBus(bus.Address(), "stand-in");
    ASSERT_TRUE(listener.isConnected());
    NotificationStandIn standIn;
    ASSERT_TRUE(listener.registerObject("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                        &standIn, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(listener.registerService("org.freedesktop.Notifications"));

    // Until the stand-in was asked to show a notice, at most two minutes.
    const auto awaitNotice = [&standIn] {
        QEventLoop loop;
        standIn.waiting = &loop;
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        if (!standIn.seen) loop.exec();
        standIn.waiting = nullptr;
    };
    TovctlProcess check(Arguments({"check", "--notify"}));
    awaitNotice();
    ASSERT_TRUE(standIn.seen) << "no notification arrived";
    EXPECT_EQ(standIn.seen->summary.toStdString(), "1 map update for NAVI_CARD");
    EXPECT_TRUE(standIn.seen->actions.contains("open")) << standIn.seen->actions.join(",").toStdString();
    EXPECT_EQ(standIn.seen->desktopEntry.toStdString(), "com.quorva.tovwizard");

    // The user takes the action: the wizard is started and the check ends.
    const int started = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(started, opened.Path().c_str(), IN_CREATE), 0);
    QDBusMessage action = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "ActionInvoked");
    action << uint(7) << QString("open");
    ASSERT_TRUE(listener.send(action));
    const Outcome posted = check.Wait();
    EXPECT_EQ(posted.exit, 100) << posted.err;
    pollfd created{started, POLLIN, 0};
    EXPECT_TRUE(fs::exists(opened / "opened") || poll(&created, 1, 120000) == 1);
    EXPECT_TRUE(fs::exists(opened / "opened"));
    close(started);

    // A Czech user reads the notice in Czech, as the wizard would speak to them.
    standIn.seen.reset();
    setenv("LC_ALL", "cs_CZ.UTF-8", 1);
    TovctlProcess czech(Arguments({"check", "--notify"}));
    setenv("LC_ALL", "C", 1);
    awaitNotice();
    ASSERT_TRUE(standIn.seen) << "no notification arrived";
    EXPECT_EQ(standIn.seen->summary.toStdString(), "1 aktualizace mapy pro NAVI_CARD");
    // Dismissed: the check ends without opening anything.
    QDBusMessage closed = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications",
                                                     "NotificationClosed");
    closed << uint(7) << uint(2);
    ASSERT_TRUE(listener.send(closed));
    EXPECT_EQ(czech.Wait().exit, 100);
    listener.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("stand-in");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("TOV_WIZARD_PROGRAM");
    unsetenv("LC_ALL");
}

}  // namespace
}  // namespace tovctl

#include "TovctlNotice_test.moc"
