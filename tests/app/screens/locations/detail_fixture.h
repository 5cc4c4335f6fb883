#pragma once

// The detail dialog's tests: a signed-in owner of a team on the local backend (the program's
// client), locations made with SQL and read back through the location service, and the
// dialog's controls found by name.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "services/files/local_image_store.h"
#include "screens/locations/location_detail_dialog.h"
#include "services/locations/location_service.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/event_markers.h"
#include "support/local_backend.h"
#include "support/screen_signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

namespace detail_test {

using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinUntil;
using testing_support::TcpRelay;

inline LocalBackend &lb() { return LocalBackend::shared(); }

class DetailTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_signin::lightLook(QStringLiteral("en"));
        lb().start();
        user = backend_test::makeUser(QStringLiteral("detail"));
        screen_signin::signInApp(user);
        svc = std::make_shared<LocationService>();
    }
    void TearDown() override {
        lb().start();
        for (const char *trigger : {"detail_slow", "detail_refuse"})
            lb().sql(QStringLiteral("drop trigger if exists %1 on public.locations")
                         .arg(QLatin1String(trigger)));
        dialogs.clear();
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
        currentTeam().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
    }

    // A location of the team with the given columns (SQL literals by column name).
    qint64 add(const QString &nev, const QList<QPair<QString, QVariant>> &columns = {}) {
        const qint64 id = lb().sqlValue(QStringLiteral("insert into public.locations (team_id, nev) "
                                                       "values ($1, $2) returning id"),
                                        {user.team, nev})
                              .toLongLong();
        for (const auto &[column, value] : columns)
            lb().sql(QStringLiteral("update public.locations set %1 = $2 where id = $1").arg(column),
                     {id, value});
        return id;
    }
    Location read(qint64 id) {
        const QList<Location> rows = runTask(svc->fetchByIds({id}));
        EXPECT_EQ(rows.size(), 1);
        return rows.value(0);
    }
    static QString column(qint64 id, const QString &name) {
        return lb().sqlValue(
            QStringLiteral("select coalesce(%1::text, '<null>') from public.locations where id = $1")
                .arg(name),
            {id});
    }

    // After a step that must write nothing: whatever it would have sent is sent by the time the
    // events waiting have run, and answered before a read of the location sent after it.
    void pastWrites(qint64 id) {
        ASSERT_TRUE(testing_support::spinPosted());
        read(id);
    }

    // The dialog for a location, shown.
    LocationDetailDialog *open(const Location &location, bool jump = false,
                               QJsonArray folders = {}) {
        auto dialog = std::make_unique<LocationDetailDialog>(
            location, folders, [this] { ++changes; }, jump, nullptr,
            LocationDetailDialog::Services{svc, {}});
        dialog->show();
        LocationDetailDialog *out = dialog.get();
        dialogs.push_back(std::move(dialog));
        return out;
    }

    // Routes the program's client through a relay in front of the backend, so that a test can
    // hold one request back while later ones pass. Call it before the dialog opens.
    TcpRelay &throughRelay() {
        if (!relay) {
            relay = std::make_unique<TcpRelay>(lb().port());
            screen_signin::signInApp(user, relay->url());
            svc = std::make_shared<LocationService>();
        }
        return *relay;
    }
    // Lets later writes of a location overtake an earlier one: the next update is held in the
    // relay from `first` on, `later` asks for `laterWrites` more changes, the later writes that
    // reach the backend meanwhile are stored (waited for a moment, as none may come), and then
    // the held write passes.
    void holdFirstWrite(const std::function<void()> &first, const std::function<void()> &later,
                        int laterWrites) {
        using namespace std::chrono_literals;
        const QByteArray write("PATCH /rest/v1/locations");
        const int answered = throughRelay().answeredCount(write);
        relay->holdNext(TcpRelay::startsWith(write));
        first();
        ASSERT_TRUE(spinUntil([&] { return relay->holding(); }));
        later();
        spinUntil([&] { return relay->answeredCount(write) >= answered + laterWrites; }, 2s);
        relay->release();
    }

    // Every update of this location waits `seconds` in the backend.
    static void slowDown(qint64 id, double seconds) {
        lb().sql(QStringLiteral("create or replace function public.detail_slow() returns trigger "
                                "language plpgsql as $$ begin if new.id = %1 then perform "
                                "pg_sleep(%2); end if; return new; end $$")
                     .arg(id)
                     .arg(seconds));
        lb().sql(QStringLiteral("create trigger detail_slow before update on public.locations "
                                "for each row execute function public.detail_slow()"));
    }
    // Every update of this location is refused.
    static void refuse(qint64 id) {
        lb().sql(QStringLiteral("create or replace function public.detail_refuse() returns trigger "
                                "language plpgsql as $$ begin if new.id = %1 then raise exception "
                                "'location is locked'; end if; return new; end $$")
                     .arg(id));
        lb().sql(QStringLiteral("create trigger detail_refuse before update on public.locations "
                                "for each row execute function public.detail_refuse()"));
    }

    static QString snackText(QWidget *window) {
        auto *label = window->findChild<QLabel *>(QStringLiteral("snackText"));
        return label && label->isVisible() ? label->text() : QString();
    }
    template <typename T>
    static T *child(QWidget *root, const QString &name) {
        return root->findChild<T *>(name);
    }
    // A shown top-level dialog with this object name.
    template <typename T = QWidget>
    static T *shownTopLevel(const QString &name) {
        T *found = nullptr;
        spinUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->objectName() == name && w->isVisible()) found = qobject_cast<T *>(w);
            }
            return found != nullptr;
        });
        return found;
    }
    // A picture file of the given colour in the local image store (the only local files a photo
    // address may name), as a local photo path.
    QString photo(const QColor &color, const QString &name) {
        QImage image(1200, 800, QImage::Format_RGB32);
        image.fill(color);
        QDir().mkpath(LocalImageStore::imagesDir());
        const QString path =
            LocalImageStore::imagesDir() + QLatin1Char('/') + name + QStringLiteral(".png");
        image.save(path);
        return path;
    }

    backend_test::TestUser user;
    std::shared_ptr<LocationService> svc;
    int changes = 0;
    std::vector<std::unique_ptr<LocationDetailDialog>> dialogs;
    QTemporaryDir photos;
    std::unique_ptr<TcpRelay> relay;
};

}  // namespace detail_test
