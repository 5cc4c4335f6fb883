#pragma once

// The security tab's tests: a signed-in project with a main security document, places and lines
// written outside the program, and a switch that makes the backend refuse new guard lines.
#include <QDir>
#include <QLabel>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/security/budget_security_tab.h"
#include "services/budget/security/security_service.h"
#include "services/frame/error_reporter.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "support/event_markers.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

namespace security_tab_test {

using namespace budget_test;
using testing_support::spinUntil;

class SecurityTabTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        startReportWindow();
        doc = draft(QStringLiteral("secu"), true);
    }
    void TearDown() override {
        kestrova::appLang().set(QStringLiteral("en"));
        LocalBackend::shared().sql("drop function if exists public.refuse_lines() cascade");
        BudgetTest::TearDown();
    }
    std::unique_ptr<BudgetSecurityTab> open(const QString &lang = QStringLiteral("en"), int width = 1000) {
        kestrova::appLang().set(lang);
        auto tab = std::make_unique<BudgetSecurityTab>(*client);
        tab->setLocale(QLocale(lang));
        tab->resize(width, 640);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && !tab->isLoading(); }));
        return tab;
    }
    // Whether a reload of the tab would have started by now: one asked for is on its way once the
    // events waiting have run.
    static bool noReloadStarted(BudgetSecurityTab &tab) {
        return testing_support::spinPosted() && !tab.isLoadRunning() && !tab.isLoading();
    }
    // A signed-in client behind a relay a test can cut, with a queue of its own for the writes
    // it queues offline.
    struct Cuttable {
        testing_support::TcpRelay relay{LocalBackend::shared().port()};
        std::unique_ptr<backend::BackendClient> client;
        SyncQueue queue;
    };
    std::unique_ptr<Cuttable> cuttable() const {
        auto c = std::make_unique<Cuttable>();
        c->client = signedInClient(c->relay.url());
        c->queue.setClient(c->client.get());
        return c;
    }
    // A tab on that client and queue, once its first load has ended.
    static std::unique_ptr<BudgetSecurityTab> openOn(Cuttable &c) {
        auto tab = std::make_unique<BudgetSecurityTab>(*c.client, nullptr, &c.queue);
        tab->resize(1000, 640);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && !tab->isLoading(); }));
        return tab;
    }
    qint64 place(const QString &nev, bool hasBase = false) {
        return sqlId("insert into public.security_locations (project_id, draft_id, nev, "
                     "shoot_start, has_base) values ($1, $2, $3, '2026-05-04', $4) returning id",
                     {project, doc, nev, hasBase});
    }
    // A place of the pool location with its dates.
    qint64 poolPlace(qint64 locationId, const QString &start, int prep, int shoot, int wrap,
                     bool hasBase = false) {
        return sqlId("insert into public.security_locations (project_id, draft_id, location_id, "
                     "nev, shoot_start, prep_days, shoot_days, wrap_days, has_base) values ($1, $2, "
                     "$3, 'x', $4::date, $5, $6, $7, $8) returning id",
                     {project, doc, locationId, start, prep, shoot, wrap, hasBase});
    }
    qint64 annex(qint64 locationId, const QString &tipus, const QString &start, int days,
                 const QString &nev = QString()) {
        return sqlId("insert into public.location_annex (location_id, project_id, team_id, tipus, "
                     "nev, shoot_start, days) values ($1, $2, $3, $4, $5, $6::date, $7) returning id",
                     {locationId, project, team, tipus, nev, start.isEmpty() ? QVariant() : QVariant(start), days});
    }
    qint64 line(qint64 secLoc, const QString &type, const QString &days = QStringLiteral("{}"),
                double rate = 45600) {
        return sqlId("insert into public.security_lines (sec_location_id, guard_type, muszakdij, "
                     "napszamok) values ($1, $2, $3, $4::jsonb) returning id",
                     {secLoc, type, rate, days});
    }
    // "type@rate" of the place's lines by id.
    QString linesOf(qint64 secLoc) {
        return sqlValue("select coalesce(string_agg(guard_type || '@' || muszakdij, ',' order by "
                        "guard_type, id), '') from public.security_lines where sec_location_id = $1",
                        {secLoc});
    }
    void refuseLineInserts() {
        auto &lb = LocalBackend::shared();
        lb.sql("create function public.refuse_lines() returns trigger language plpgsql as $$ "
               "begin raise exception 'no new lines today'; end $$");
        lb.sql("create trigger refuse_lines before insert on public.security_lines "
               "for each row execute function public.refuse_lines()");
    }
    void allowLineInserts() {
        LocalBackend::shared().sql("drop function if exists public.refuse_lines() cascade");
    }
    static QString label(QWidget *w, const char *name) {
        auto *l = w->findChild<QLabel *>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    // The errors the program's reporter recorded since this test began whose text holds `text`.
    qsizetype reportsOf(const QString &text) const {
        qsizetype n = 0;
        for (const QJsonObject &r : ErrorReporter::instance().queue())
            if (QDateTime::fromString(r.value("created_at").toString(), Qt::ISODateWithMs) >= reportsFrom_ &&
                r.value("hiba").toString().contains(text))
                ++n;
        return n;
    }
    qint64 doc = 0;

private:
    // The program's one reporter lives as long as the process: it records an error seen before
    // only after its deduplication window, and keeps at most its last 100 records. Each test
    // dates its reports in a window of its own (the reporter's clock moves on by two windows a
    // test), so a refusal an earlier test or an earlier repeat reported is recorded again, and a
    // test finds its own records by their dates, however full the queue is.
    void startReportWindow() {
        static qint64 skip = 0;
        skip += 2 * ErrorReporter::kDedupWindowMs;
        static const bool clocked = [] {
            ErrorReporter::instance().setClock(
                [] { return QDateTime::currentDateTime().addMSecs(skip); });
            return true;
        }();
        (void)clocked;
        reportsFrom_ = QDateTime::currentDateTime().addMSecs(skip);
    }
    QDateTime reportsFrom_;
};


}  // namespace security_tab_test
