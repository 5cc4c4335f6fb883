#pragma once

// The petty cash ledger of the budget fixture's project: rows written outside the program, and a
// second member of the team signed in on a client of their own.
#include <QJsonObject>
#include <memory>

#include "support/client_timeout.h"
#include "budget_fixture.h"
#include "core/app_paths.h"

namespace petty_test {

using namespace budget_test;

class PettyTest : public BudgetTest {
protected:
    qint64 advance(const QString &honnan, double osszeg, const QVariant &sorrend = {},
                   const QVariant &mikor = {}) {
        return sqlId("insert into public.petty_advances (project_id, honnan, osszeg, sorrend, "
                     "mikor) values ($1, $2, $3, $4::int, $5::date) returning id",
                     {project, honnan, osszeg, sorrend, mikor});
    }
    qint64 handover(const QString &kitol, const QString &szemely, double osszeg,
                    const QVariant &datum = {}) {
        return sqlId("insert into public.petty_handovers (project_id, kitol, szemely, osszeg, "
                     "datum) values ($1, $2, $3, $4, $5::date) returning id",
                     {project, kitol, szemely, osszeg, datum});
    }
    // A receipt line of the draft; `extra` sets further columns ("petty_szemely = 'Anna'").
    qint64 receipt(const QVariant &draftId, const QString &nev, const QVariant &osszeg,
                   const QString &extra = {}) {
        const qint64 id = item(draftId, nev, osszeg);
        sqlValue(QStringLiteral("update public.budget_items set petty = true%1 where id = $1")
                     .arg(extra.isEmpty() ? QString() : QStringLiteral(", ") + extra),
                 {id});
        return id;
    }
    // A member of the fixture's team with these rights, signed in on a client of their own, and
    // bound to a crew row named `crewName` (none when it is not given).
    std::unique_ptr<backend::BackendClient> member(const std::optional<QStringList> &jogok,
                                                   const std::optional<QString> &crewName,
                                                   QString *userIdOut = nullptr,
                                                   const QString &szerep = QStringLiteral("member")) {
        auto &lb = LocalBackend::shared();
        const QString mail = lb.uniqueEmail(QStringLiteral("crew"));
        const QString uid = lb.createUser(mail, password);
        lb.addMember(team, uid, szerep, jogok);
        if (crewName)
            sqlValue("insert into public.budget_team (project_id, nev, user_id) values ($1, $2, "
                     "$3::uuid)",
                     {project, *crewName, uid});
        if (userIdOut) *userIdOut = uid;
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        options.requestTimeoutMs = testing_support::kClientTimeoutMs;
        auto out = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        runTask(out->initialize());
        runTask(out->auth().signInWithPassword(mail, password));
        return out;
    }
};

}  // namespace petty_test
