// The error reporter: deduplication, the record, the queue file, sending to the stand-in backend
// (signed out, offline, refused), secrets kept out, and the handlers of escaped errors.
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWidget>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "core/app_paths.h"
#include "services/session/project_context.h"
#include "shell/reporting_application.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "widgets/hiba_sav.h"
#include "platform/backend/backend_client.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

const QDateTime kStart = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// A reporter with a clock the test moves.
struct Reporter {
    ErrorReporter reporter;
    QDateTime now = kStart;
    Reporter() {
        reporter.setClock([this] { return now; });
    }
};

QByteArray queueFileText() {
    QFile file(AppPaths::appSupportFile(QStringLiteral("error_queue.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonArray queueFileArray() {
    return QJsonDocument::fromJson(queueFileText()).array();
}

QString hibaOf(const QJsonObject &record) {
    return record.value(QStringLiteral("hiba")).toString();
}

// A signed-in client of the stand-in and the user's id.
struct SignedIn {
    std::unique_ptr<backend::BackendClient> client;
    QString userId;
};

// `url`: where the client reaches the stand-in (a relay in front of it); by default directly.
SignedIn signIn(const QString &url = {}) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("reporter"));
    const QString password = QStringLiteral("report-pw-1");
    SignedIn s;
    s.userId = lb.createUser(email, password);
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = testing_support::kClientTimeoutMs;
    s.client = std::make_unique<backend::BackendClient>(url.isEmpty() ? lb.url() : url,
                                                        lb.anonKey(), options);
    runTask(s.client->initialize());
    runTask(s.client->auth().signInWithPassword(email, password));
    return s;
}

// What reached app_errors from the user, oldest first.
QStringList storedHiba(const QString &userId) {
    const auto result = LocalBackend::shared().sql(
        QStringLiteral("select hiba from public.app_errors where user_id = $1 order by id"),
        {userId});
    QStringList out;
    for (size_t i = 0; i < result.rows.size(); ++i) out << result.text(int(i), 0);
    return out;
}

struct Step {
    QString error;
    QString tab;
    int atSeconds;  // after the start
    bool kezi;
    bool recorded;
};

}  // namespace

TEST(ErrorReporter, DeduplicatesByTabAndTextWithinTenMinutes) {
    const QString longA = QString(200, QLatin1Char('a'));
    struct Case {
        const char *name;
        QList<Step> steps;
    };
    const QList<Case> cases{
        {"same tab within 10 minutes once",
         {{"boom", "pool", 0, false, true}, {"boom", "pool", 599, false, false}}},
        {"two tabs twice", {{"boom", "pool", 0, false, true}, {"boom", "map", 1, false, true}}},
        {"again after 10 minutes",
         {{"boom", "pool", 0, false, true},
          {"boom", "pool", 300, false, false},
          {"boom", "pool", 600, false, true}}},
        {"first 200 characters decide",
         {{longA + "x", "budget", 0, false, true},
          {longA + "y", "budget", 5, false, false},
          {longA.left(199) + "b", "budget", 6, false, true}}},
        {"manual reports never deduplicated",
         {{"same", "", 0, true, true}, {"same", "", 0, true, true}}},
        {"blank text counts as one error",
         {{"   ", "todo", 0, false, true}, {"", "todo", 1, false, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reporter r;
        int step = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(step++);
            aktivFulKulcs().set(s.tab);
            // Millisecond apart, so a record is recognised by its time.
            r.now = kStart.addSecs(s.atSeconds).addMSecs(step);
            const int before = r.reporter.queue().size();
            if (s.kezi)
                runTask(r.reporter.kezi(s.error));
            else
                runTask(r.reporter.jelent(s.error));
            EXPECT_EQ(r.reporter.queue().size() == before + 1, s.recorded);
        }
    }
    aktivFulKulcs().set(QString());
}

TEST(ErrorReporter, MoreThanTwoHundredKeysEmptyTheMap) {
    Reporter r;
    runTask(r.reporter.jelent(QStringLiteral("first")));
    r.now = r.now.addSecs(1);
    runTask(r.reporter.jelent(QStringLiteral("first")));
    EXPECT_EQ(r.reporter.queue().size(), 1);  // still remembered
    for (int i = 0; i < 200; ++i) runTask(r.reporter.jelent(QStringLiteral("other %1").arg(i)));
    // 201 keys emptied the map: a minute later the first error is new again.
    r.now = kStart.addSecs(60);
    runTask(r.reporter.jelent(QStringLiteral("first")));
    EXPECT_EQ(hibaOf(r.reporter.queue().last()), QStringLiteral("first"));
    EXPECT_EQ(r.reporter.queue().last().value("created_at").toString(),
              QStringLiteral("2026-03-02T09:01:00.000Z"));
}

TEST(ErrorReporter, RecordMembersCutsAndPlatform) {
    struct Case {
        QString error;
        std::optional<QString> reszlet;
        std::optional<QString> stack;
        QString hiba;
        QJsonValue stored;
    };
    const QString k4 = QString(4000, QLatin1Char('k'));
    const QString s9 = QString(9000, QLatin1Char('s'));
    const QList<Case> cases{
        {QString(5000, QLatin1Char('x')),
         {},
         {},
         QString(4000, QLatin1Char('x')) + QChar(0x2026),
         QJsonValue::Null},
        {k4, {}, s9, k4, QJsonValue(QString(8000, QLatin1Char('s')) + QChar(0x2026))},
        {"  \n ", {}, QStringLiteral("   "), "ismeretlen hiba", QJsonValue::Null},
        {" boom ", QStringLiteral(" saving "), QStringLiteral("at main"), "boom  [ saving ]",
         QJsonValue("at main")},
        {"boom2", QStringLiteral("  "), {}, "boom2", QJsonValue::Null},
    };
    Reporter r;
    aktivFulKulcs().set(QStringLiteral("budget"));
    for (const Case &c : cases) {
        JelentOptions options;
        options.reszlet = c.reszlet;
        options.stack = c.stack;
        runTask(r.reporter.jelent(c.error, options));
        const QJsonObject rec = r.reporter.queue().last();
        EXPECT_EQ(hibaOf(rec), c.hiba);
        EXPECT_EQ(rec.value("stack"), c.stored);
    }
    aktivFulKulcs().set(QString());
    runTask(r.reporter.jelent(QStringLiteral("no tab")));

    // The stored form: the members in their fixed order, the platform this program runs on.
    const QByteArray text = queueFileText();
    const QList<QByteArray> order{"\"created_at\"", "\"team_id\"",     "\"project_id\"",
                                  "\"platform\"",   "\"app_version\"", "\"hiba\"",
                                  "\"stack\"",      "\"kepernyo\"",    "\"kezelt\""};
    qsizetype at = 0;
    for (const QByteArray &member : order) {
        const qsizetype next = text.indexOf(member, at);
        ASSERT_GT(next, at - 1) << member.constData();
        at = next;
    }
    const QJsonArray stored = queueFileArray();
    ASSERT_EQ(stored.size(), 6);
    const QJsonObject first = stored.first().toObject();
    EXPECT_EQ(first.value("created_at").toString(), QStringLiteral("2026-03-02T09:00:00.000Z"));
    EXPECT_TRUE(first.value("team_id").isNull());
    EXPECT_TRUE(first.value("project_id").isNull());
    EXPECT_EQ(first.value("app_version").toString(), QStringLiteral("1.1.0"));
    EXPECT_EQ(first.value("kepernyo").toString(), QStringLiteral("budget"));
    EXPECT_EQ(first.value("kezelt"), QJsonValue(false));
    EXPECT_FALSE(first.contains("user_id"));
    EXPECT_TRUE(stored.last().toObject().value("kepernyo").isNull());
    const QString platform = first.value("platform").toString();
    EXPECT_EQ(platform, ErrorReporter::platformText());
#ifdef Q_OS_LINUX
    EXPECT_TRUE(platform.startsWith(QStringLiteral("linux "))) << platform.toStdString();
#endif
    EXPECT_FALSE(platform.startsWith(QStringLiteral("windows")));
}

TEST(ErrorReporter, VagNeverSplitsACharacter) {
    EXPECT_EQ(ErrorReporter::vag(QStringLiteral("abcd"), 4), QStringLiteral("abcd"));
    EXPECT_EQ(ErrorReporter::vag(QStringLiteral("abcde"), 4), QStringLiteral("abcd…"));
    const QString emoji = QStringLiteral("abc\U0001F600z");
    EXPECT_EQ(ErrorReporter::vag(emoji, 4), QStringLiteral("abc…"));
}

TEST(ErrorReporter, QueueKeepsTheNewestHundredAcrossRestarts) {
    {
        Reporter r;
        for (int i = 0; i < 101; ++i) runTask(r.reporter.jelent(QStringLiteral("e%1").arg(i)));
        ASSERT_EQ(r.reporter.queue().size(), 100);
        EXPECT_EQ(hibaOf(r.reporter.queue().first()), QStringLiteral("e1"));
        EXPECT_EQ(hibaOf(r.reporter.queue().last()), QStringLiteral("e100"));
    }
    const QJsonArray stored = queueFileArray();
    ASSERT_EQ(stored.size(), 100);
    EXPECT_EQ(hibaOf(stored.first().toObject()), QStringLiteral("e1"));

    // The next start loads them; a broken file leaves the queue as it is.
    Reporter next;
    runTask(next.reporter.init());
    EXPECT_EQ(next.reporter.queue().size(), 100);
    EXPECT_EQ(hibaOf(next.reporter.queue().last()), QStringLiteral("e100"));
    QFile file(next.reporter.queueFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();
    Reporter broken;
    runTask(broken.reporter.init());
    EXPECT_TRUE(broken.reporter.queue().isEmpty());
    // The broken file was kept aside, whole, and the next report starts a file of its own.
    const QDir support(AppPaths::appSupportDir());
    const QStringList aside = support.entryList({"error_queue.unreadable-*.json"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(support.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{not json"));
    runTask(broken.reporter.jelent(QStringLiteral("after the damage")));
    EXPECT_EQ(queueFileArray().size(), 1);
    EXPECT_EQ(support.entryList({"error_queue.unreadable-*.json"}, QDir::Files), aside);
}

TEST(ErrorReporter, SignedOutKeepsTheFile) {
    auto &lb = LocalBackend::shared();
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient client(lb.url(), lb.anonKey(), options);
    runTask(client.initialize());
    Reporter r;
    r.reporter.setClient(&client);
    EXPECT_FALSE(runTask(r.reporter.kezi(QStringLiteral("signed out"))));
    runTask(r.reporter.jelent(QStringLiteral("also signed out")));
    EXPECT_EQ(r.reporter.queue().size(), 2);
    EXPECT_EQ(queueFileArray().size(), 2);
    EXPECT_EQ(lb.sqlValue(QStringLiteral(
                  "select count(*) from public.app_errors where hiba like '%signed out%'")),
              QStringLiteral("0"));
}

TEST(ErrorReporter, OfflineKeepsTheOrderAndSendsItLater) {
    auto &lb = LocalBackend::shared();
    SignedIn s = signIn();
    const QString project = lb.createProject(
        lb.createTeam(QStringLiteral("Reporter team ") + s.userId, s.userId), QStringLiteral("P"));
    Project current;
    current.id = project;
    currentProject().set(current);

    Reporter r;
    r.reporter.setClient(s.client.get());
    lb.stop();
    runTask(r.reporter.jelent(QStringLiteral("first while offline")));
    EXPECT_FALSE(runTask(r.reporter.kezi(QStringLiteral("second while offline"))));
    EXPECT_FALSE(r.reporter.isSending());
    lb.start();
    ASSERT_EQ(queueFileArray().size(), 2);
    EXPECT_EQ(hibaOf(queueFileArray().at(0).toObject()), QStringLiteral("first while offline"));

    EXPECT_TRUE(runTask(r.reporter.kezi(QStringLiteral("third"))));
    currentProject().set(std::nullopt);
    EXPECT_TRUE(r.reporter.queue().isEmpty());
    EXPECT_EQ(queueFileArray().size(), 0);
    EXPECT_EQ(storedHiba(s.userId),
              (QStringList{"first while offline", "KÉZI JELENTÉS: second while offline",
                           "KÉZI JELENTÉS: third"}));
    EXPECT_EQ(lb.sqlValue(QStringLiteral("select count(*) from public.app_errors where user_id = "
                                         "$1 and project_id = $2 and kezelt = false and "
                                         "app_version = '1.1.0' and platform = $3"),
                          {s.userId, project, ErrorReporter::platformText()}),
              QStringLiteral("3"));
}

// A written report waiting for a send already under way ends as not sent when its reporter is
// destroyed meanwhile, and nothing of the reporter is read after that.
TEST(ErrorReporter, AWrittenReportWaitingForASendEndsWithItsReporter) {
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    SignedIn s = signIn(relay.url());
    auto reporter = std::make_unique<ErrorReporter>();
    reporter->setClient(s.client.get());
    relay.holdNext(testing_support::TcpRelay::startsWith("POST /rest/v1/app_errors"));
    runReported(reporter->jelent(QStringLiteral("on its way")));
    ASSERT_TRUE(testing_support::spinUntil([&] { return relay.holding(); }));
    ASSERT_TRUE(reporter->isSending());

    auto sent = std::make_shared<std::optional<bool>>();
    const auto record = [](QCoro::Task<bool> task,
                           std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        *out = co_await std::move(task);
    };
    QCoro::Task<> waiting = record(reporter->kezi(QStringLiteral("written")), sent);
    QCoreApplication::processEvents();
    ASSERT_FALSE(sent->has_value());
    reporter.reset();
    ASSERT_TRUE(testing_support::spinUntil([&] { return sent->has_value(); }));
    EXPECT_FALSE(**sent);
    // The send under way lands after its reporter has gone, and ends there.
    relay.release();
    ASSERT_TRUE(testing_support::spinUntil(
        [&] { return storedHiba(s.userId) == QStringList{"on its way"}; }));
}

TEST(ErrorReporter, ARefusedReportIsDroppedAndTheNextSent) {
    SignedIn s = signIn();
    // Two records waiting from an earlier run; the first has an id the table refuses.
    QJsonObject refused{{"created_at", "2026-03-01T10:00:00.000Z"},
                        {"team_id", "not-a-uuid"},
                        {"project_id", QJsonValue::Null},
                        {"platform", "linux x"},
                        {"app_version", "1.1.0"},
                        {"hiba", "refused one"},
                        {"stack", QJsonValue::Null},
                        {"kepernyo", QJsonValue::Null},
                        {"kezelt", false}};
    QJsonObject fine = refused;
    fine.insert("team_id", QJsonValue::Null);
    fine.insert("hiba", "accepted one");
    QFile file(AppPaths::appSupportFile(QStringLiteral("error_queue.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonArray{refused, fine}).toJson(QJsonDocument::Compact));
    file.close();

    Reporter r;
    r.reporter.setClient(s.client.get());
    runTask(r.reporter.init());
    ASSERT_TRUE(testing_support::spinUntil([&] { return r.reporter.queue().isEmpty(); }));
    EXPECT_EQ(storedHiba(s.userId), QStringList{"accepted one"});
    EXPECT_EQ(queueFileArray().size(), 0);
}

TEST(ErrorReporter, TokensAndKeysNeverReachTheFileOrTheServer) {
    const QString jwt =
        QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlLXBhcnQ");
    const QString error =
        QStringLiteral(
            "NetworkError: Error transferring "
            "https://api.mapbox.com/styles/v1/x/tiles/1/2/3?access_token=pk.SECRET1&lang=hu - "
            "https://maps.googleapis.com/maps/api/place/textsearch/json?query=Budapest&key="
            "AIzaSECRET2 Authorization: Bearer %1 {\"refresh_token\":\"SECRET3\"} "
            "kestrova://login-callback?code=SECRET4 apikey=sb_publishable_SECRET5 token=SECRET6")
            .arg(jwt);
    SignedIn s = signIn();
    Reporter r;
    r.reporter.setClient(s.client.get());
    auto &lb = LocalBackend::shared();
    lb.stop();
    JelentOptions withStack;
    withStack.stack = QStringLiteral("at fetch(") + jwt + ")";
    runTask(r.reporter.jelent(error, withStack));
    lb.start();
    const QByteArray file = queueFileText();
    ASSERT_FALSE(file.isEmpty());
    runTask(r.reporter.jelent(QStringLiteral("flush")));
    const auto rows =
        lb.sql(QStringLiteral("select hiba || coalesce(stack, '') from public.app_errors "
                              "where user_id = $1 order by id"),
               {s.userId});
    ASSERT_EQ(rows.rows.size(), 2u);
    const QString sent = rows.text(0, 0);
    for (const QString &secret :
         {QStringLiteral("SECRET1"), QStringLiteral("SECRET2"), QStringLiteral("SECRET3"),
          QStringLiteral("SECRET4"), QStringLiteral("SECRET5"), QStringLiteral("SECRET6"),
          QStringLiteral("eyJ")}) {
        EXPECT_FALSE(file.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(sent.contains(secret)) << secret.toStdString();
    }
    // What is not secret stays readable.
    EXPECT_TRUE(sent.contains(QStringLiteral("https://api.mapbox.com/styles/v1/x/tiles/1/2/3?")));
    EXPECT_TRUE(sent.contains(QStringLiteral("query=Budapest")));
    EXPECT_TRUE(sent.contains(QStringLiteral("&lang=hu")));
    EXPECT_TRUE(sent.contains(QStringLiteral("Bearer ***")));
}

TEST(ErrorReporter, ScrubLeavesOrdinaryTextAlone) {
    const QList<QPair<QString, QString>> cases{
        {"monkey=banana keyboard token", "monkey=banana keyboard token"},
        {"/rest/v1/locations?team_id=eq.5&select=id", "/rest/v1/locations?team_id=eq.5&select=id"},
        {"a?api_key=x1&b=2", "a?api_key=***&b=2"},
        {"redirect_to=https%3A%2F%2Fx%3Fcode%3Dabc", "redirect_to=https%3A%2F%2Fx%3Fcode%3D***"},
        {"\"password\": \"hunter2\"", "\"password\": \"***\""},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(scrubSecrets(in), out) << in.toStdString();
}

// ---- The handlers of what escapes. ----------------------------------------------------------

namespace {

class ThrowingWidget : public QWidget {
protected:
    bool event(QEvent *e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
        return QWidget::event(e);
    }
};

QCoro::Task<> failingLater() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw std::runtime_error("coroutine failed");
}

}  // namespace

TEST(ErrorReporter, HandlersCatchWhatEscapes) {
    Reporter r;
    runTask(r.reporter.init());
    EXPECT_TRUE(r.reporter.isInitialized());

    // A critical message.
    qCritical("critical from Qt");
    ASSERT_FALSE(r.reporter.queue().isEmpty());
    EXPECT_TRUE(hibaOf(r.reporter.queue().last()).startsWith(QStringLiteral("critical from Qt")));
    // Warnings are not errors.
    qWarning("only a warning");
    EXPECT_EQ(r.reporter.queue().size(), 1);

    // An exception escaping an event handler: reported, the event not handled.
    ThrowingWidget widget;
    QEvent event(QEvent::User);
    const bool handled =
        deliverReporting([&] { return QApplication::instance()->notify(&widget, &event); }, &widget,
                         &event, &r.reporter);
    EXPECT_FALSE(handled);
    EXPECT_EQ(hibaOf(r.reporter.queue().last()),
              QStringLiteral("handler failed  [event User to ThrowingWidget]")
                  .replace("ThrowingWidget", widget.metaObject()->className()));

    // An exception escaping a coroutine nobody waits for.
    runReported(failingLater(), QStringLiteral("loading"), &r.reporter);
    ASSERT_TRUE(testing_support::spinUntil([&] { return r.reporter.queue().size() == 3; }));
    EXPECT_EQ(hibaOf(r.reporter.queue().last()), QStringLiteral("coroutine failed  [loading]"));

    // A control whose build throws becomes an error bar; errorCount rises once per frame.
    QWidget parent;
    QWidget *built = buildGuarded(
        &parent, []() -> QWidget * { throw std::runtime_error("grid failed"); },
        QStringLiteral("building the grid"), &r.reporter);
    QWidget *second = buildGuarded(
        &parent, []() -> QWidget * { throw std::runtime_error("other failed"); }, {}, &r.reporter);
    auto *bar = qobject_cast<HibaSav *>(built);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->parentWidget(), &parent);
    EXPECT_EQ(bar->message(), QStringLiteral("grid failed"));
    EXPECT_NE(qobject_cast<HibaSav *>(second), nullptr);
    EXPECT_EQ(r.reporter.errorCount().value(), 0);
    testing_support::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(r.reporter.errorCount().value(), 1);
    EXPECT_EQ(hibaOf(r.reporter.queue().at(3)), QStringLiteral("grid failed  [building the grid]"));
    // A build that works is returned as it is.
    QWidget *fine = buildGuarded(
        &parent, [&] { return new QWidget(&parent); }, {}, &r.reporter);
    EXPECT_EQ(qobject_cast<HibaSav *>(fine), nullptr);
}
