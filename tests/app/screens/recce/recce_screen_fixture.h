/*
 * Gives the recce screen tests a fixture that puts rows straight into the backend with SQL, reads
 * them back the same way, and finds the dialogs a screen opens. A test makes a recce, adds stops
 * under the returned id, opens its screen, then waits for a dialog by object name and clicks its
 * buttons. The row helpers use the team and project that the base fixture holds, so they work only
 * after its SetUp.
 */
#pragma once

// A signed-in member of a team with one project (current), with helpers to make recces and
// stops outside the program and to reach the dialogs the recce screens open.
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

#include "app/services/recce/recce_fixture.h"
#include "services/frame/autosave.h"
#include "services/recce/recce_header_outbox.h"
#include "support/task_runner.h"

namespace recce_screen_test {

using namespace recce_test;
using testing_support::spin;
using testing_support::spinUntil;

inline QDialog *openDialog(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog *>(w);
    return nullptr;
}

// Null when the wait ends without the dialog, so a test checks the result before using it.
inline QDialog *waitDialog(const QString &name) {
    QDialog *found = nullptr;
    spinUntil([&] { return (found = openDialog(name)) != nullptr; });
    return found;
}

// A missing button records a fatal failure but leaves only this function; the calling test runs
// on.
inline void click(QWidget *parent, const QString &button) {
    auto *b = parent->findChild<QPushButton *>(button);
    ASSERT_NE(b, nullptr) << button.toStdString();
    b->click();
}

class RecceScreenTest : public RecceTest {
protected:
    void TearDown() override {
        // A header save left waiting by a test never reaches into the next one.
        RecceHeaderOutbox::instance().clear();
        RecceTest::TearDown();
    }
    qint64 recce(const QString &nev, const QVariant &datum = {}, const QVariant &projektNev = {},
                 const QString &createdAt = QStringLiteral("2026-01-01 10:00")) {
        return sqlId(QStringLiteral("insert into public.recces (team_id, project_id, nev, datum, "
                                    "projekt_nev, created_at) values ($1, $2, $3, $4::date, $5, "
                                    "$6::timestamptz) returning id"),
                     {team, project, nev, datum, projektNev, createdAt});
    }
    qint64 stop(qint64 recceId, int nap, const QString &nev = QStringLiteral("m"),
                const QVariant &locationId = {}) {
        return sqlId(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, "
                                    "megnevezes, location_id) values ($1, $2, 0, $3, $4::bigint) "
                                    "returning id"),
                     {recceId, nap, nev, locationId});
    }
    // Identifiers cannot be bound as parameters, so both names go into the SQL text. A null column
    // reads "<null>", which keeps it apart from an empty text.
    static QString column(const QString &table, qint64 id, const QString &name) {
        return sqlValue(QStringLiteral("select coalesce(%1::text, '<null>') from public.%2 "
                                       "where id = $1")
                            .arg(name, table),
                        {id});
    }
    static int count(const QString &table, const QString &where, const QList<QVariant> &params) {
        return sqlValue(QStringLiteral("select count(*) from public.%1 where %2").arg(table, where),
                        params)
            .toInt();
    }

    // Editors get its address, so it must outlive them.
    Autosave autosave;
};

}  // namespace recce_screen_test
