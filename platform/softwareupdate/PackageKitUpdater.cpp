/*
 * Keeps the application's own package up to date through PackageKit over D-Bus. The public methods
 * only set atomic flags and queue work to a Receiver, whose unlocked state belongs to the thread
 * that made it; as its timers run on the main queue, that should be the main thread. The Receiver
 * first finds the package that owns the executable, then asks for updates, and either announces a
 * new version or installs it. Each request is a PackageKit transaction: signals collect its
 * outcome, and end() removes it and hands the outcome to its callback.
 */
#include "softwareupdate/PackageKitUpdater.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "diagnostics/Diagnostics.h"

namespace platform::softwareupdate {

namespace {
const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");

// PackageKit's PK_EXIT_ENUM_SUCCESS, and PK_INFO_ENUM_BLOCKED: an update that cannot be installed.
constexpr uint kExitSuccess = 1;
constexpr uint kInfoBlocked = 9;

void report(diagnostics::Severity severity, const QString& text) {
    diagnostics::report(severity, "[Software updates] " + text.toStdString());
}

// The errors of a bus on which nobody owns PackageKit's name (and no activation starts it).
bool meansAbsent(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// A package id: "name;version;arch;data".
struct PackageId {
    QString id;
    QString name;
    QString version;
};

// Accepts exactly four fields with a name and a version; the last two may be empty.
// "app;1.2;x86_64;repo" gives the name "app" and the version "1.2", while "app;1.2" gives none.
// The whole id is kept because UpdatePackages needs it.
std::optional<PackageId> parsePackageId(const QString& id) {
    const auto parts = id.split(QLatin1Char(';'));
    if (parts.size() != 4 || parts[0].isEmpty() || parts[1].isEmpty()) return std::nullopt;
    return PackageId{id, parts[0], parts[1]};
}

// Resolves the link to the running program; the result is empty when the link cannot be read.
std::string ownExecutable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}
}  // namespace

// Holds the bus connection and PackageKit's transactions, on the thread that made it. QtDBus calls
// signal receivers by slot name, hence a QObject.
class PackageKitUpdater::Receiver final : public QObject {
    Q_OBJECT

  public:
    // The two flags belong to the PackageKitUpdater and are held by reference, so the Receiver
    // must not outlive them.
    Receiver(Settings settings, std::atomic<bool>& checks, std::atomic<bool>& updating)
        : settings_(std::move(settings)),
          scheduler_(settings_.scheduler != nullptr ? *settings_.scheduler : Scheduler::system()),
          checks_(checks),
          updating_(updating) {
        if (settings_.executable.empty()) settings_.executable = ownExecutable();
        // connectToBus hands back an existing connection when the name is already taken. The
        // counter gives each Receiver a name of its own, so closing one connection does not cut
        // off another.
        static std::atomic<int> counter{0};
        connectionName_ = QStringLiteral("orbis-packagekit-%1").arg(++counter);
    }

    // Open transactions are dropped without calling their callbacks. The connection is closed
    // last, because unfollow() still uses it.
    ~Receiver() override {
        scheduler_.cancel(checkTimer_);
        for (const auto& [path, transaction] : transactions_) {
            scheduler_.cancel(transaction.limit);
            unfollow(path);
        }
        if (attempted_) QDBusConnection::disconnectFromBus(connectionName_);
    }

    // Checks now when they are on and none is pending or running; stops the schedule when off.
    void applyChecks() {
        // A check that is already running is not interrupted: it finishes, and scheduleCheck()
        // then sees the flag off and sets no timer.
        if (!checks_) {
            scheduler_.cancel(checkTimer_);
            checkTimer_ = Scheduler::kNoTimer;
            return;
        }
        // With a timer set, the next check is already due; with one running, that check schedules
        // its own successor. Switching checks on repeatedly therefore does not multiply them.
        if (checkTimer_ == Scheduler::kNoTimer && !checking_) check();
    }

    // updating_ is already true; it turns false when this is over, whatever the outcome.
    void install() {
        withPackage([this](bool packaged) {
            if (!packaged) {
                updating_ = false;
                return;
            }
            // The list of updates is fetched anew for each installation instead of reusing the
            // last check, so the id passed on to UpdatePackages is a current one.
            transact(QStringLiteral("GetUpdates"), {QVariant::fromValue(qulonglong(kFilterNone))}, {},
                     settings_.queryLimit, [this](const Outcome& outcome) {
                         if (!outcome.succeeded()) {
                             unavailable(outcome, QStringLiteral("Cannot look for an update"));
                             updating_ = false;
                             return;
                         }
                         const auto update = updateOf(outcome);
                         if (!update) {
                             report(diagnostics::Severity::info,
                                    QStringLiteral("No update of %1 is available").arg(package_));
                             updating_ = false;
                             return;
                         }
                         // From here update_() is responsible for clearing updating_.
                         update_(*update);
                     });
        });
    }

    SoftwareUpdater::UpdateAvailableHandler handler;

  private slots:
    // May arrive many times in one transaction, once for each package found. The signature test in
    // from() guarantees that the arguments read here exist.
    void package(const QDBusMessage& message) {
        auto* transaction = from(message, QStringLiteral("uss"));
        if (transaction == nullptr) return;
        const auto args = message.arguments();
        transaction->outcome.packages.push_back({args[0].toUInt(), args[1].toString()});
    }

    // Only notes the reason; the transaction stays open until Finished, a refused call or the time
    // limit ends it. A later error replaces an earlier one.
    void errorCode(const QDBusMessage& message) {
        auto* transaction = from(message, QStringLiteral("us"));
        if (transaction == nullptr) return;
        const auto args = message.arguments();
        transaction->outcome.error =
            QStringLiteral("error %1: %2").arg(args[0].toUInt()).arg(args[1].toString());
    }

    void finished(const QDBusMessage& message) {
        auto* transaction = from(message, QStringLiteral("uu"));
        if (transaction == nullptr) return;
        transaction->outcome.finished = true;
        transaction->outcome.exit = message.arguments().at(0).toUInt();
        // end() erases the entry, so `transaction` must not be used after this call.
        end(message.path());
    }

  private:
    struct Outcome {
        bool finished = false;
        uint exit = 0;
        // Info and package id of each Package signal.
        std::vector<std::pair<uint, QString>> packages;
        // Why it failed: PackageKit's error, a failed call or the time limit.
        QString error;
        // The bus, or PackageKit on it, is not there.
        bool absent = false;
        // Both parts are needed: a transaction cut short by its time limit has finished == false,
        // and one that PackageKit gave up has finished with another exit code.
        bool succeeded() const { return finished && exit == kExitSuccess; }
    };
    using Done = std::function<void(const Outcome&)>;

    // Lives in transactions_ under its object path from the reply to CreateTransaction until
    // end(). `limit` is the timer that ends it if Finished does not come.
    struct Transaction {
        QString owner;  // the unique name that made it: the only sender whose signals count
        Outcome outcome;
        Done done;
        Scheduler::TimerId limit = Scheduler::kNoTimer;
    };

    // packaged and notPackaged are final for the life of the Receiver; a failed search goes back
    // to unknown, so that the next request searches again.
    enum class Lookup { unknown, looking, packaged, notPackaged };

    // Connects on first use and again after the connection was lost. The old connection is closed
    // first, since the name would otherwise lead back to the dead one.
    bool ensureBus() {
        if (attempted_ && bus_.isConnected()) return true;
        if (attempted_) QDBusConnection::disconnectFromBus(connectionName_);
        attempted_ = true;
        bus_ = settings_.busAddress.empty()
                   ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)
                   : QDBusConnection::connectToBus(QString::fromStdString(settings_.busAddress),
                                                   connectionName_);
        return bus_.isConnected();
    }

    // Sends without blocking. `done` gets error replies and timeouts as well, so each caller has
    // to look at the message type. The watcher is a child of this object and dies with it, so
    // `done` does not run on a destroyed Receiver.
    void call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments, std::function<void(const QDBusMessage&)> done) {
        auto message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        auto* watcher = new QDBusPendingCallWatcher(
            bus_.asyncCall(message, static_cast<int>(settings_.callTimeout.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                    // The watcher is still emitting its signal here, so its deletion has to wait
                    // for the event loop.
                    finished->deleteLater();
                    done(finished->reply());
                });
    }

    // A new transaction that runs `method` (after SetHints with `hints`, when there are any);
    // `done` gets its outcome once it has finished, failed or run out of time.
    void transact(const QString& method, const QVariantList& arguments, const QStringList& hints,
                  Duration limit, Done done) {
        // Without a bus `done` runs before transact() returns, so callers must have their own
        // state in order before they call it.
        if (!ensureBus()) {
            Outcome outcome;
            outcome.absent = true;
            outcome.error = QStringLiteral("no system bus: ") + bus_.lastError().message();
            return done(outcome);
        }
        call(kPath, kInterface, QStringLiteral("CreateTransaction"), {},
             [this, method, arguments, hints, limit, done](const QDBusMessage& reply) {
                 // A reply of the signature "o" holds exactly one object path, which the
                 // extraction below relies on.
                 if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("o")) {
                     Outcome outcome;
                     outcome.absent = meansAbsent(reply.errorName());
                     outcome.error =
                         reply.type() == QDBusMessage::ErrorMessage
                             ? reply.errorName() + QStringLiteral(": ") + reply.errorMessage()
                             : QStringLiteral("CreateTransaction answered \"%1\"").arg(reply.signature());
                     return done(outcome);
                 }
                 const QString path = reply.arguments().first().value<QDBusObjectPath>().path();
                 // Signals are followed before the method is started, or early packages and even
                 // Finished could be missed. If the path is already in the map, its subscriptions
                 // belong to that running transaction and are left alone; if following failed
                 // halfway, what was connected is undone.
                 if (transactions_.count(path) != 0 || !follow(path)) {
                     if (transactions_.count(path) == 0) unfollow(path);
                     Outcome outcome;
                     outcome.error = QStringLiteral("cannot follow the transaction ") + path;
                     return done(outcome);
                 }
                 auto& transaction = transactions_[path];
                 // The reply carries the sender's unique name, such as ":1.42", and so do its
                 // signals. Comparing them with the well-known name would not match.
                 transaction.owner = reply.service();
                 transaction.done = done;
                 // The limit runs from here and covers SetHints and the method together. The
                 // scheduler is not tied to this object's life, hence the QPointer.
                 transaction.limit =
                     scheduler_.after(limit, DispatchQueue::main(), [self = QPointer<Receiver>(this), path] {
                         if (self) self->end(path, QStringLiteral("did not finish within its time limit"));
                     });
                 // A successful answer only means that the method was accepted; the result comes
                 // with the signals. A refusal ends the transaction at once, since no Finished may
                 // follow.
                 auto start = [this, path, method, arguments] {
                     call(path, kTransactionInterface, method, arguments,
                          [this, path, method](const QDBusMessage& answer) {
                              if (answer.type() != QDBusMessage::ReplyMessage)
                                  end(path, method + QStringLiteral(" refused: ") + answer.errorMessage());
                          });
                 };
                 if (hints.isEmpty()) return start();
                 call(path, kTransactionInterface, QStringLiteral("SetHints"), {hints},
                      [this, path, start](const QDBusMessage& answer) {
                          if (answer.type() != QDBusMessage::ReplyMessage)
                              return end(path, QStringLiteral("SetHints refused: ") + answer.errorMessage());
                          // The time limit may have ended the transaction while SetHints was under
                          // way; starting the method then would do work that nobody waits for.
                          if (transactions_.count(path) != 0) start();
                      });
             });
    }

    // Signals of a transaction are followed from any sender; from() keeps only its maker's.
    bool follow(const QString& path) {
        // Stops at the first connection that fails, which is why the caller runs unfollow() after
        // a false result.
        return bus_.connect(QString(), path, kTransactionInterface, QStringLiteral("Package"), this,
                            SLOT(package(QDBusMessage))) &&
               bus_.connect(QString(), path, kTransactionInterface, QStringLiteral("ErrorCode"), this,
                            SLOT(errorCode(QDBusMessage))) &&
               bus_.connect(QString(), path, kTransactionInterface, QStringLiteral("Finished"), this,
                            SLOT(finished(QDBusMessage)));
    }

    void unfollow(const QString& path) {
        bus_.disconnect(QString(), path, kTransactionInterface, QStringLiteral("Package"), this,
                        SLOT(package(QDBusMessage)));
        bus_.disconnect(QString(), path, kTransactionInterface, QStringLiteral("ErrorCode"), this,
                        SLOT(errorCode(QDBusMessage)));
        bus_.disconnect(QString(), path, kTransactionInterface, QStringLiteral("Finished"), this,
                        SLOT(finished(QDBusMessage)));
    }

    // Gives the transaction a signal belongs to, or null for an unknown path, another sender or
    // unexpected argument types. The pointer holds until end() erases the entry.
    Transaction* from(const QDBusMessage& message, const QString& signature) {
        auto it = transactions_.find(message.path());
        if (it == transactions_.end() || message.service() != it->second.owner ||
            message.signature() != signature)
            return nullptr;
        return &it->second;
    }

    // The one way a transaction finishes. A late reply, timer or signal for a path that has
    // already ended finds no entry and does nothing, so `done` is called once at most.
    void end(const QString& path, const QString& error = {}) {
        auto it = transactions_.find(path);
        if (it == transactions_.end()) return;
        // Taken out of the map before `done` runs, because `done` may start the next transaction
        // and so change the map.
        Transaction transaction = std::move(it->second);
        transactions_.erase(it);
        unfollow(path);
        scheduler_.cancel(transaction.limit);
        // An error that PackageKit reported itself is kept in preference to the general one given
        // here, such as the time limit.
        if (!error.isEmpty() && transaction.outcome.error.isEmpty()) transaction.outcome.error = error;
        transaction.done(transaction.outcome);
    }

    // Says once that PackageKit is not there; any other failure each time.
    void unavailable(const Outcome& outcome, const QString& what) {
        if (outcome.absent) {
            if (!saidAbsent_)
                report(diagnostics::Severity::info,
                       QStringLiteral(
                           "PackageKit is not on the system bus, so the application is not updated (%1)")
                           .arg(outcome.error));
            saidAbsent_ = true;
            return;
        }
        // Without an error text the exit code has to do, as in "exit 2".
        const QString why =
            !outcome.error.isEmpty() ? outcome.error : QStringLiteral("exit %1").arg(outcome.exit);
        report(diagnostics::Severity::warning, what + QStringLiteral(": ") + why);
    }

    // Runs `then` with whether the application's package is known, looking it up once.
    void withPackage(std::function<void(bool)> then) {
        // `then` may run before this returns, when the answer is known or there is no bus, or
        // later from the event loop. Requests made during a search join its queue instead of
        // starting another.
        switch (lookup_) {
            case Lookup::packaged:
                return then(true);
            case Lookup::notPackaged:
                return then(false);
            case Lookup::looking:
                waiting_.push_back(std::move(then));
                return;
            case Lookup::unknown:
                break;
        }
        // The state and the queue are set before transact(), which can call back immediately.
        lookup_ = Lookup::looking;
        waiting_.push_back(std::move(then));
        const QString executable = QString::fromStdString(settings_.executable);
        transact(QStringLiteral("SearchFiles"),
                 {QVariant::fromValue(qulonglong(kFilterInstalled)), QStringList{executable}}, {},
                 settings_.queryLimit, [this, executable](const Outcome& outcome) {
                     // Stays like this when the search fails. Only a search that succeeded and
                     // found nothing proves that the program belongs to no package.
                     lookup_ = Lookup::unknown;
                     if (outcome.succeeded()) {
                         lookup_ = Lookup::notPackaged;
                         // The first id that can be parsed decides; entries in another form are
                         // skipped.
                         for (const auto& [info, id] : outcome.packages) {
                             if (const auto parsed = parsePackageId(id)) {
                                 package_ = parsed->name;
                                 lookup_ = Lookup::packaged;
                                 break;
                             }
                         }
                         if (lookup_ == Lookup::packaged)
                             report(
                                 diagnostics::Severity::info,
                                 QStringLiteral("The application comes with the package %1").arg(package_));
                         else
                             report(diagnostics::Severity::info,
                                    QStringLiteral(
                                        "%1 belongs to no installed package, so the system's packages do not "
                                        "update it and the updater does nothing")
                                        .arg(executable));
                     } else {
                         unavailable(outcome, QStringLiteral("Cannot find the application's package"));
                     }
                     // The queue is emptied before the callbacks run, because one that asks again
                     // after a failed search would add to the vector being walked.
                     auto waiting = std::move(waiting_);
                     waiting_.clear();
                     for (auto& next : waiting) next(lookup_ == Lookup::packaged);
                 });
    }

    // Takes the first entry with exactly the application's package name that is not blocked: for
    // "app", the id "app-data;2.0;x86_64;repo" is passed over. Versions are not compared; the
    // entries are trusted to be updates.
    std::optional<PackageId> updateOf(const Outcome& outcome) const {
        for (const auto& [info, id] : outcome.packages) {
            const auto parsed = parsePackageId(id);
            if (parsed && parsed->name == package_ && info != kInfoBlocked) return parsed;
        }
        return std::nullopt;
    }

    void check() {
        // The timer has fired or was never set. Clearing the id first lets scheduleCheck() set the
        // next one.
        checkTimer_ = Scheduler::kNoTimer;
        // The flag may have been turned off after the timer was set, and a check may still be
        // running when another is asked for.
        if (!checks_ || checking_) return;
        checking_ = true;
        withPackage([this](bool packaged) {
            if (!packaged) {
                checking_ = false;
                // Not from a package: nothing more, ever. PackageKit not reached: ask again later.
                if (lookup_ != Lookup::notPackaged) scheduleCheck();
                return;
            }
            transact(
                QStringLiteral("GetUpdates"), {QVariant::fromValue(qulonglong(kFilterNone))}, {},
                settings_.queryLimit, [this](const Outcome& outcome) {
                    // Cleared before scheduleCheck(), on success and failure alike, so that a
                    // failed check is simply repeated after the interval.
                    checking_ = false;
                    if (!outcome.succeeded()) {
                        unavailable(outcome, QStringLiteral("Cannot check for updates"));
                    } else if (const auto update = updateOf(outcome);
                               update && update->version != notified_) {
                        // Each newly seen version is announced once: after 2.0 the same 2.0 stays
                        // silent, while 2.1 is announced. This is kept in memory only, so the next
                        // start of the application announces it again.
                        notified_ = update->version;
                        report(
                            diagnostics::Severity::info,
                            QStringLiteral("Version %1 of %2 is available").arg(update->version, package_));
                        if (handler) handler({package_.toStdString(), update->version.toStdString()});
                    }
                    scheduleCheck();
                });
        });
    }

    // Keeps at most one timer. The interval counts from the end of a check, not from its start, so
    // a slow check does not run into the next.
    void scheduleCheck() {
        if (!checks_ || checkTimer_ != Scheduler::kNoTimer) return;
        checkTimer_ = scheduler_.after(settings_.checkInterval, DispatchQueue::main(),
                                       [self = QPointer<Receiver>(this)] {
                                           if (self) self->check();
                                       });
    }

    // Passes the full id from GetUpdates, so that PackageKit installs the very version named in
    // the log. This transaction has its own limit, apart from that of the queries.
    void update_(const PackageId& update) {
        report(diagnostics::Severity::info,
               QStringLiteral("Updating %1 to version %2").arg(package_, update.version));
        transact(
            QStringLiteral("UpdatePackages"),
            {QVariant::fromValue(qulonglong(kTransactionOnlyTrusted)), QStringList{update.id}},
            {QStringLiteral("interactive=true")}, settings_.updateLimit,
            [this, update](const Outcome& outcome) {
                if (outcome.succeeded())
                    report(
                        diagnostics::Severity::info,
                        QStringLiteral("Updated %1 to version %2; the new version runs from the next start")
                            .arg(package_, update.version));
                else
                    unavailable(
                        outcome,
                        QStringLiteral("Updating %1 to version %2 failed").arg(package_, update.version));
                // Cleared after a failure too, so that the user can try again.
                updating_ = false;
            });
    }

    Settings settings_;
    Scheduler& scheduler_;
    std::atomic<bool>& checks_;
    std::atomic<bool>& updating_;
    QString connectionName_;
    // Stands for no connection until ensureBus() replaces it.
    QDBusConnection bus_{QString()};
    bool attempted_ = false;
    std::map<QString, Transaction> transactions_;
    Lookup lookup_ = Lookup::unknown;
    // Empty until lookup_ is packaged; the callbacks that use it run only after that.
    QString package_;
    std::vector<std::function<void(bool)>> waiting_;
    bool checking_ = false;
    Scheduler::TimerId checkTimer_ = Scheduler::kNoTimer;
    QString notified_;
    bool saidAbsent_ = false;
};

PackageKitUpdater::PackageKitUpdater() : PackageKitUpdater(Settings{}) {}

// Receives references to this object's own flags, which both sides then share.
PackageKitUpdater::PackageKitUpdater(Settings settings)
    : receiver_(std::make_unique<Receiver>(std::move(settings), automaticChecks_, updating_)) {}

// Defined here, where Receiver is a complete type, as its unique_ptr needs for the deletion.
PackageKitUpdater::~PackageKitUpdater() = default;

// The flag changes at once, the schedule when the receiver's event loop gets to it. applyChecks()
// reads the flag then instead of a captured value, so after a quick off and on the last setting
// wins.
void PackageKitUpdater::setAutomaticChecksEnabled(bool enabled) {
    automaticChecks_ = enabled;
    QMetaObject::invokeMethod(
        receiver_.get(), [r = receiver_.get()] { r->applyChecks(); }, Qt::QueuedConnection);
}

void PackageKitUpdater::installAvailableUpdates() {
    // Claims the installation before it is queued, so a second request is dropped even if
    // install() has not begun yet. Each way out of install() has to clear the flag, or later
    // requests would be ignored.
    if (updating_.exchange(true)) return;
    QMetaObject::invokeMethod(
        receiver_.get(), [r = receiver_.get()] { r->install(); }, Qt::QueuedConnection);
}

// The handler is stored on the receiver's thread, where check() calls it, so no lock is needed.
// Queued calls from one thread keep their order: a handler set before checks are enabled is in
// place for the first check.
void PackageKitUpdater::setUpdateAvailableHandler(UpdateAvailableHandler handler) {
    QMetaObject::invokeMethod(
        receiver_.get(), [r = receiver_.get(), handler = std::move(handler)] { r->handler = handler; },
        Qt::QueuedConnection);
}

}  // namespace platform::softwareupdate

#include "PackageKitUpdater.moc"
