#pragma once

// The project map screen against the local backend and the outside services' stand-ins: a
// signed-in member of a team with a project, locations and annexes made outside the program,
// and the screen opened at a size.
#include <QStringList>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/projectmap/projectmap_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/projectmap/map_view.h"
#include "support/outside_services.h"
#include "support/task_runner.h"
#include "theme/theme.h"

namespace projectmap_test {

using testing_support::OutsideServices;
using testing_support::spinUntil;

class MapViewTest : public ProjectMapTest {
protected:
    void SetUp() override {
        ProjectMapTest::SetUp();
        outside = std::make_unique<OutsideServices>();
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    void TearDown() override {
        screen.reset();
        outside.reset();
        ProjectMapTest::TearDown();
    }

    // A location of the team: placed when lat/lng are given; with a status when given.
    qint64 location(const QString &nev, const QVariant &hely = {}, const QVariant &lat = {},
                    const QVariant &lng = {}, const QString &status = {},
                    const QString &createdAt = QStringLiteral("2026-01-01 10:00")) {
        const qint64 id = sqlId(
            "insert into public.locations (team_id, nev, hely, lat, lng, created_at) values ($1, "
            "$2, $3, $4::float8, $5::float8, $6::timestamptz) returning id",
            {team, nev, hely, lat, lng, createdAt});
        if (!status.isEmpty())
            sqlValue("insert into public.location_status (location_id, status) values ($1, $2)",
                     {id, status});
        return id;
    }
    qint64 annexOf(qint64 loc, const QString &nev, const QVariant &lat, const QVariant &lng,
                   const QString &tipus = QStringLiteral("parking"), const QVariant &cim = {}) {
        return sqlId(
            "insert into public.location_annex (location_id, team_id, nev, tipus, lat, lng, cim) "
            "values ($1, $2, $3, $4, $5::float8, $6::float8, $7) returning id",
            {loc, team, nev, tipus, lat, lng, cim});
    }

    // `via`: the client the screen talks through (the test's own when null).
    MapView &open(int width = 1000, int height = 700, backend::BackendClient *via = nullptr) {
        loaded = false;
        screen = std::make_unique<MapView>(via ? *via : *client);
        QObject::connect(screen.get(), &MapView::loadFinished, screen.get(), [this] { loaded = true; });
        screen->resize(width, height);
        screen->show();
        return *screen;
    }
    // Waits until the load and its annexes are done.
    void settle() {
        ASSERT_TRUE(spinUntil([&] { return loaded; }, std::chrono::seconds(20)));
        ASSERT_FALSE(screen->state().loading);
    }
    static QList<qint64> pinIds(const MapViewState &s) {
        QList<qint64> out;
        for (const MapPlacedLocation &p : s.pins) out << p.loc.id;
        return out;
    }
    QString stored(qint64 id) const {
        return sqlValue("select coalesce(lat::text, 'null') || ',' || coalesce(lng::text, 'null') "
                        "from public.locations where id = $1",
                        {id});
    }

    // The geocoding requests the stand-in was asked (not the tiles).
    QStringList lookUps() const {
        QStringList out;
        for (const auto &r : outside->requests("mapbox"))
            if (r.path.contains("geocoding")) out << r.path;
        return out;
    }

    std::unique_ptr<OutsideServices> outside;
    std::unique_ptr<MapView> screen;
    bool loaded = false;
};

}  // namespace projectmap_test
