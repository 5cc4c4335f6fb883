// The new-location form driven as a user does, saving into the local backend: the required name,
// blank optional texts stored as null, and a failed save that shows its error and can be retried.
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

#include "support/project_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/locations/location_form_dialog.h"
#include "services/locations/location_service.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "theme/kvo_loader.h"

using testing_support::LocalBackend;
using testing_support::spinUntil;

namespace {

// Drives the form through the object names of its widgets and reads the result straight from the
// database, so what the form shows and what was stored are checked separately. The service takes
// project and team from the signed-in base fixture.
class LocationFormDialogTest : public project_fixture::SignedInProject {
protected:
    void SetUp() override {
        // Must come first: the client, project and team used below belong to the base fixture.
        SignedInProject::SetUp();
        Kvo::apply(ThemeMode::Light);
        service = std::make_shared<LocationService>(*client);
        // The sources capture the fixture and read its members when called, so they must not be
        // used after the fixture is gone.
        service->setProjectSource([this] { return std::optional<QString>(project); });
        service->setTeamSource([this] { return std::optional<QString>(team); });
        // Counts finished replies, and only those under the REST path, so sign-in traffic doesn't
        // disturb the number. `requestContext` ties the connection to this class: it is destroyed
        // before the base's members, which ends the connection before the captured counter could
        // dangle.
        QObject::connect(&client->network(), &QNetworkAccessManager::finished, &requestContext,
                         [this](QNetworkReply *reply) {
                             if (reply->url().path().startsWith(QLatin1String("/rest/v1/")))
                                 ++restRequests;
                         });
    }

    // A form under a window of the given language.
    std::unique_ptr<LocationFormDialog> form(const char *lang) {
        // The locale has to be set before the dialog is built under this window. The caller owns
        // the dialog and must drop it before the window, which holds because the tests keep it in
        // a local variable.
        window.setLocale(QLocale(QString::fromLatin1(lang)));
        auto dialog = std::make_unique<LocationFormDialog>(&window, service);
        dialog->show();
        return dialog;
    }

    // Uses EXPECT because ASSERT needs a function returning void; a missing widget is reported by
    // name and null is returned.
    template <typename T>
    static T *child(QWidget *dialog, const char *name) {
        T *w = dialog->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }

    // Tries a single-line field first and falls back to the multi-line one, so a misspelt name is
    // reported by `child`. The text replaces the old content in one step, without key events.
    static void type(QWidget *dialog, const char *field, const QString &text) {
        if (auto *line = dialog->findChild<QLineEdit *>(QString::fromLatin1(field))) {
            line->setText(text);
        } else {
            child<QPlainTextEdit>(dialog, field)->setPlainText(text);
        }
    }

    static void clickSave(QWidget *dialog) {
        QTest::mouseClick(child<QPushButton>(dialog, "save"), Qt::LeftButton);
    }

    // The locations of the team named `nev`, as JSON rows.
    QJsonObject stored(const QString &nev) const {
        // The team is part of the condition, so a location of the same name in another team
        // doesn't match. No match gives an empty object, which the callers check with isEmpty.
        const QString id = sqlValue(
            QStringLiteral("select id from public.locations where team_id = $1 and nev = $2"),
            {team, nev});
        return id.isEmpty() ? QJsonObject() : row(id.toLongLong());
    }

    QWidget window;
    std::shared_ptr<LocationService> service;
    QObject requestContext;
    int restRequests = 0;
};

}  // namespace

TEST_F(LocationFormDialogTest, BlankNameIsRefusedWithoutARequest) {
    for (const char *lang : {"hu", "en"}) {
        auto dialog = form(lang);
        const bool hu = QByteArray(lang) == "hu";
        // Three kinds of blank: no text, spaces only, and a mix of tab, space and newline.
        for (const QString &name : {QString(), QStringLiteral("   "), QStringLiteral("\t \n")}) {
            type(dialog.get(), "nev", name);
            // Another field is filled in, so the refusal can only come from the name.
            type(dialog.get(), "jelleg", QStringLiteral("Kastély"));
            clickSave(dialog.get());
            auto *message = child<QLabel>(dialog.get(), "nevError");
            EXPECT_TRUE(message->isVisible());
            EXPECT_EQ(message->text(),
                      hu ? QStringLiteral("A név kötelező") : QStringLiteral("Name is required"));
            EXPECT_FALSE(dialog->isSaving());
            EXPECT_TRUE(dialog->isVisible());
        }
        // One picture is enough, so only the Hungarian round saves it.
        if (hu) testing_support::savePng(dialog.get(), QStringLiteral("location_form_dialog_name"));
    }
    // Requests are counted when they finish, so the event loop runs a moment to let a stray one
    // arrive. Two languages with three names make six clicks, and the count must still be 0.
    QTest::qWait(50);
    EXPECT_EQ(restRequests, 0);
    EXPECT_EQ(sqlValue("select count(*) from public.locations where team_id = $1", {team}), "0");
}

TEST_F(LocationFormDialogTest, OnlyANameStoresTheOtherTextsAsNull) {
    auto dialog = form("hu");
    // Two blanks in front and one behind; the row is looked up below by the trimmed name, so
    // finding it proves the trimming.
    type(dialog.get(), "nev", QStringLiteral("  Óbudai Gyárcsarnok "));
    type(dialog.get(), "jelleg", QStringLiteral("   "));
    type(dialog.get(), "leiras", QStringLiteral("\n\n"));
    clickSave(dialog.get());
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->outcome(), std::optional<bool>(true));

    const QJsonObject r = stored(QStringLiteral("Óbudai Gyárcsarnok"));
    ASSERT_FALSE(r.isEmpty());
    // `jelleg` and `leiras` were typed as blanks, `hely` and `kep_url` never touched; both ways
    // must end as null, not as an empty text.
    for (const char *column : {"jelleg", "hely", "leiras", "kep_url"}) {
        EXPECT_TRUE(r.value(QLatin1String(column)).isNull()) << column;
    }
    EXPECT_EQ(r.value("team_id").toString(), team);
    EXPECT_EQ(r.value("project_id").toString(), project);
    EXPECT_EQ(r.value("created_by").toString(), userId);
}

TEST_F(LocationFormDialogTest, FailedSaveShowsTheErrorAndARetrySucceeds) {
    auto dialog = form("en");
    // Pairs of widget name and text. The names mostly match the columns, but the field kepUrl is
    // stored in kep_url.
    const QString texts[][2] = {{"nev", "Gellért fürdő"},
                                {"jelleg", "Fürdő"},
                                {"hely", "Budapest, XI. kerület"},
                                {"leiras", "Termálfürdő\nkupolával"},
                                {"kepUrl", "https://example.org/gellert.jpg"}};
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid during the call.
    for (const auto &t : texts) type(dialog.get(), t[0].toLatin1().constData(), t[1]);

    // The backend refuses the row (an offline save is queued instead, see the offline tests).
    LocalBackend::shared().sql(QStringLiteral(
        "create or replace function public.form_refuse() returns trigger language plpgsql as "
        "$$ begin raise exception 'locations are locked'; end $$"));
    // Fires on inserts only; the text raised by the function is what the form has to show after
    // its "Save failed: " prefix.
    LocalBackend::shared().sql(QStringLiteral("create trigger form_refuse before insert on "
                                              "public.locations for each row execute function "
                                              "public.form_refuse()"));
    clickSave(dialog.get());
    // While the save runs neither action can be pressed, and a spinner stands in for "Save".
    EXPECT_TRUE(dialog->isSaving());
    // Checked right after the click, before the wait below lets the reply end the saving state.
    EXPECT_FALSE(child<QPushButton>(dialog.get(), "save")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog.get(), "cancel")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(dialog.get(), "save")->text().isEmpty());
    EXPECT_TRUE(child<KvoLoader>(dialog.get(), "saveSpinner")->isVisible());
    ASSERT_TRUE(spinUntil([&] { return !dialog->isSaving(); }));

    auto *errorLine = child<QLabel>(dialog.get(), "errorLine");
    EXPECT_TRUE(errorLine->isVisible());
    EXPECT_EQ(errorLine->text(), QStringLiteral("Save failed: locations are locked"));
    EXPECT_TRUE(dialog->isVisible());
    // A failed save leaves the outcome unset, as the form is still open and nothing has been
    // decided.
    EXPECT_FALSE(dialog->outcome().has_value());
    EXPECT_TRUE(child<QPushButton>(dialog.get(), "save")->isEnabled());
    EXPECT_EQ(child<QPushButton>(dialog.get(), "save")->text(), QStringLiteral("Save"));
    // All five texts must survive the failure, so that the retry needs no typing. Only `leiras` is
    // a multi-line field and has to be read differently.
    for (const auto &t : texts) {
        const QString name = t[0];
        const QString shown = name == "leiras"
                                  ? child<QPlainTextEdit>(dialog.get(), "leiras")->toPlainText()
                                  : dialog->findChild<QLineEdit *>(name)->text();
        EXPECT_EQ(shown, t[1]) << name.toStdString();
    }
    testing_support::savePng(dialog.get(), QStringLiteral("location_form_dialog_failed"));

    // The trigger has to go before the retry, which would otherwise be refused again; it would
    // also block later inserts into this table.
    LocalBackend::shared().sql(QStringLiteral("drop trigger form_refuse on public.locations"));
    clickSave(dialog.get());
    EXPECT_FALSE(errorLine->isVisible());  // cleared as the retry starts
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->outcome(), std::optional<bool>(true));
    const QJsonObject r = stored(QStringLiteral("Gellért fürdő"));
    ASSERT_FALSE(r.isEmpty());
    EXPECT_EQ(r.value("jelleg").toString(), QStringLiteral("Fürdő"));
    EXPECT_EQ(r.value("hely").toString(), QStringLiteral("Budapest, XI. kerület"));
    EXPECT_EQ(r.value("leiras").toString(), QStringLiteral("Termálfürdő\nkupolával"));
    EXPECT_EQ(r.value("kep_url").toString(), QStringLiteral("https://example.org/gellert.jpg"));
}

TEST_F(LocationFormDialogTest, CancelAndDismissal) {
    auto cancelled = form("en");
    QTest::mouseClick(child<QPushButton>(cancelled.get(), "cancel"), Qt::LeftButton);
    EXPECT_FALSE(cancelled->isVisible());
    // Cancel gives false, while Escape below gives no value, so a caller can tell the two apart.
    EXPECT_EQ(cancelled->outcome(), std::optional<bool>(false));

    auto dismissed = form("en");
    QTest::keyClick(dismissed.get(), Qt::Key_Escape);
    EXPECT_FALSE(dismissed->isVisible());
    EXPECT_FALSE(dismissed->outcome().has_value());
}
