/*
 * Posts one freedesktop notification on the session bus, waits for the user's answer to it, and
 * starts the wizard when its action or its body is clicked. PostUpdateNotice connects NoticeAnswer
 * to the ActionInvoked and NotificationClosed signals before the Notify call, then hands it the id
 * from the reply. NoticeAnswer quits the event loop at the first answer for that id. The stop
 * descriptor or kWaitMs also ends the wait. UpdateSummary picks the title text by count and by
 * whether all updates are maps.
 */
#include "tools/tovctl/DesktopNotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "quorvalib/files/ProgramSettings.h"
#include "quorvalib/localization/LocaleManager.h"

namespace tovctl {
namespace {

using quorvalib::localization::FillIn;
using quorvalib::localization::Translated;

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kOpenAction[] = "open";
constexpr char kDefaultAction[] = "default";  // a click on the notification itself
constexpr char kDesktopEntry[] = "com.quorva.tovwizard";
// Eight hours: 8 × 60 × 60 × 1000 = 28,800,000 ms, which still fits in an int.
constexpr int kWaitMs = 8 * 60 * 60 * 1000;

std::string WizardProgram() {
    // A non-empty TOV_WIZARD_PROGRAM wins. Next comes tovwizard in this program's folder, if it
    // exists, and last the bare name, which QProcess looks up on the PATH.
    if (const char* program = std::getenv("TOV_WIZARD_PROGRAM"); program && *program) return program;
    const std::filesystem::path beside =
        std::filesystem::path(quorvalib::files::ProgramDirectory().str()) / "tovwizard";
    std::error_code ec;
    // The error_code overload makes an unreadable folder count as absent instead of throwing.
    return std::filesystem::exists(beside, ec) ? beside.string() : "tovwizard";
}

// Ends the wait at the user's answer to the one notification posted.
// Connected before the notification is posted, so that no answer can come before it listens;
// answers are held until the notification's id is known.
class NoticeAnswer : public QObject {
    Q_OBJECT
public:
    explicit NoticeAnswer(QEventLoop& loop) : loop_(loop) {}
    // Answers that came in during the Notify call are matched here. loop_ is not quit, because the
    // loop has not started and Done() then skips it.
    void SetId(uint id) {
        id_ = id;
        if (answered_.contains(id)) {
            opened_ = answered_.value(id);
            done_ = true;
        }
    }
    bool Done() const { return done_; }
    bool Opened() const { return opened_; }

public slots:
    // Both the wizard action and a click on the notification's body count as opened. Any other key
    // counts as dismissed.
    void OnAction(uint id, const QString& key) { End(id, key == kOpenAction || key == kDefaultAction); }
    void OnClosed(uint id, uint) { End(id, false); }

private:
    void End(uint id, bool opened) {
        if (id_ == 0) {
            // Until the id is known, answers are kept by id. An opened answer overwrites an
            // earlier close for the same id, but a close never overwrites an opened one.
            if (!answered_.contains(id) || opened) answered_.insert(id, opened);
            return;
        }
        // Later signals for the same id are ignored, so the close that follows an action does not
        // turn opened_ back to false.
        if (id != id_ || done_) return;
        opened_ = opened;
        done_ = true;
        loop_.quit();
    }

    QEventLoop& loop_;
    uint id_ = 0;
    QHash<uint, bool> answered_;
    bool done_ = false;
    bool opened_ = false;
};

}  // namespace

std::string UpdateSummary(size_t count, bool maps, const std::string& target) {
    const char* key = maps ? (count == 1 ? "CHECK_MAP_UPDATE" : "CHECK_MAP_UPDATES")
                           : (count == 1 ? "CHECK_UPDATE" : "CHECK_UPDATES");
    const char* english = maps ? (count == 1 ? "%1 map update for %2" : "%1 map updates for %2")
                               : (count == 1 ? "%1 update for %2" : "%1 updates for %2");
    return FillIn(Translated(key, english), {std::to_string(count), target});
}

bool PostUpdateNotice(const std::string& summary, std::FILE* log, int stopFd) {
    // Signals arrive through an event loop, which needs the application object.
    static int argc = 1;
    static char name[] = "tovctl";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    // The application is created only when none exists, and it is destroyed when this function
    // returns.
    if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(log, "tovctl: no desktop notification: no session bus (%s)\n",
                     bus.lastError().message().toUtf8().constData());
        return false;
    }
    const QString open = QString::fromStdString(Translated("CHECK_OPEN_WIZARD", "Open the wizard"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QString(kDesktopEntry));
    // The Notify arguments are app name, replaces-id 0 (a new notification), icon, summary, body,
    // actions as key/label pairs, hints, and timeout -1 (the server's default).
    call << QString("tovwizard") << uint(0) << QString(kDesktopEntry)
         << QString::fromStdString(summary)
         << QString::fromStdString(Translated("CHECK_NOTICE_BODY",
                                              "New versions are ready to install."))
         << QStringList{kDefaultAction, open, kOpenAction, open} << hints << int(-1);
    QEventLoop loop;
    NoticeAnswer answer(loop);
    bus.connect(kService, kPath, kInterface, "ActionInvoked", &answer,
                SLOT(OnAction(uint, QString)));
    bus.connect(kService, kPath, kInterface, "NotificationClosed", &answer,
                SLOT(OnClosed(uint, uint)));
    // The call blocks until the reply, which carries the new notification's id.
    const QDBusReply<uint> reply = bus.call(call);
    if (!reply.isValid()) {
        std::fprintf(log, "tovctl: no desktop notification: %s\n",
                     reply.error().message().toUtf8().constData());
        return false;
    }
    answer.SetId(reply.value());
    if (!answer.Done()) {
        // Ctrl+C or a stop of the service ends the wait as well.
        QSocketNotifier stop(stopFd, QSocketNotifier::Read);
        // The notifier only wakes the loop. The stop descriptor is not read here.
        QObject::connect(&stop, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A wait ended by stop or timeout leaves Opened false. The result stays true even when the
    // wizard fails to start, since the notice was posted.
    if (answer.Opened()) {
        const std::string program = WizardProgram();
        if (!QProcess::startDetached(QString::fromStdString(program), {})) {
            std::fprintf(log, "tovctl: the wizard '%s' could not be started\n", program.c_str());
        }
    }
    return true;
}

}  // namespace tovctl

#include "DesktopNotice.moc"
