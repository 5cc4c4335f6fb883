// The annex section and its cards against the local backend: adding (names, positions, the card
// that opens), saving a card's fields (trimmed texts, type, days, date, coordinates only from
// the address search), saves and contract writes one at a time, the delete confirmation, failures
// shown in a snack bar, another team's member, and pictures in both themes.
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/mapview/map_view.h"
#include "screens/locations/location_address_picker.h"
#include "services/locations/location_annex_service.h"
#include "support/event_markers.h"
#include "support/local_backend.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "widgets/contract_status_line.h"
#include "screens/locations/location_annex_section.h"

using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

// What a test needs to sign someone in. The password is the same for each member, while email, id
// and team are filled in by member().
struct Member {
    QString email, password = QStringLiteral("annex-pw-1"), id, team;
};

// Each test gets a user, a team, a signed-in client and one location of its own in the shared
// backend. Rows are planted and checked by direct SQL, past the service and the section, so an
// expectation compares what is stored with what the widget shows instead of trusting the widget's
// own state. Fields are changed through the card's controls, and the waits turn the event loop
// until the write has landed.
class AnnexSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A static local is initialised once per process, so the fonts are installed for the first
        // test and not again for later ones.
        static const bool fonts = KvoFonts::install();
        (void)fonts;
        Kvo::apply(ThemeMode::Light);
        // Most expected texts below are Hungarian. A test that needs English switches itself, and
        // TearDown sets English again because the language is global to the process.
        kestrova::appLang().set(QStringLiteral("hu"));
        auto &lb = LocalBackend::shared();
        lb.start();
        // The order matters from here on: the user and team must exist before the sign-in, and the
        // location row refers to the team.
        owner = member(QStringLiteral("annexsec"));
        client = signIn(owner);
        service = serviceFor(*client, owner.team);
        // "returning id" makes the insert give back the new key, which makeAnnex(), section() and
        // pastWrites() then use.
        location = sql("insert into public.locations (team_id, nev) values ($1, $2) returning id",
                       {owner.team, QStringLiteral("Malom")})
                       .toLongLong();
    }
    // The triggers belong to the shared backend's table and would slow or refuse the writes of
    // later tests. "if exists" lets this run after tests that made none. The trigger functions may
    // stay, as the tests define them with "create or replace".
    void TearDown() override {
        LocalBackend::shared().start();
        sql("drop trigger if exists annex_slow on public.location_annex");
        sql("drop trigger if exists annex_refuse on public.location_annex");
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
    }

    // Makes a user and a team for that user. The user comes first because createTeam() needs the
    // id, and the unique email keeps rows of repeated calls apart; the team's name is built from
    // it.
    static Member member(const QString &prefix) {
        auto &lb = LocalBackend::shared();
        Member m;
        m.email = lb.uniqueEmail(prefix);
        m.id = lb.createUser(m.email, m.password);
        m.team = lb.createTeam(QStringLiteral("Csapat ") + m.email, m.id);
        return m;
    }
    // Both tasks are run to their end here, so the caller gets a client that is already signed in.
    // The timeout of 15'000 ms is far above the 0.3 s that the slowing triggers add to an update,
    // so a slowed write is still answered in time.
    static std::unique_ptr<backend::BackendClient> signIn(const Member &m) {
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        options.requestTimeoutMs = 15'000;
        auto c = std::make_unique<backend::BackendClient>(LocalBackend::shared().url(),
                                                          LocalBackend::shared().anonKey(),
                                                          options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(m.email, m.password));
        return c;
    }
    // Builds a service with fixed context: no project, and the given team whatever the
    // application's current team is. The team is captured by value, so the source does not depend
    // on the caller's string staying alive.
    static std::shared_ptr<LocationAnnexService> serviceFor(backend::BackendClient &c,
                                                            const QString &team) {
        auto s = std::make_shared<LocationAnnexService>(c);
        s->setProjectSource([] { return std::optional<QString>(); });
        s->setTeamSource([team] { return std::optional<QString>(team); });
        return s;
    }
    // Runs one statement and gives its value as text. Parameters are bound to $1, $2 and so on; it
    // also serves for statements without a result, whose return value the callers ignore.
    static QString sql(const QString &statement, const QList<QVariant> &params = {}) {
        return LocalBackend::shared().sqlValue(statement, params);
    }
    // The column name is spliced into the statement because an SQL parameter can stand for a value
    // but not for an identifier. The cast makes types comparable as text: a date reads
    // "2025-03-07", a number "47.1". Use isNull() where null and empty text must be told apart.
    static QString column(qint64 annexId, const char *name) {
        return sql(QStringLiteral("select %1::text from public.location_annex where id = $1")
                       .arg(QString::fromLatin1(name)),
                   {annexId});
    }
    // The test for null is made in the database and comes back as the text "true" or "false", so
    // it does not depend on how a null value would be turned into a string.
    static bool isNull(qint64 annexId, const char *name) {
        return sql(QStringLiteral("select (%1 is null)::text from public.location_annex where id = $1")
                       .arg(QString::fromLatin1(name)),
                   {annexId}) == QLatin1String("true");
    }
    // Inserts an annex of the fixture's location without going through the service. `extra` is the
    // raw list of a "set" clause, such as "days = 2, cim = 'x'", so its text values need SQL
    // quotes.
    qint64 makeAnnex(const QString &nev, const QString &tipus, int sortOrder = 0,
                     const QString &extra = {}) {
        const qint64 id =
            sql("insert into public.location_annex (location_id, team_id, nev, tipus, sort_order) "
                "values ($1, $2, $3, $4, $5) returning id",
                {location, owner.team, nev, tipus, sortOrder})
                .toLongLong();
        // The extra columns go in by a second statement, an update. Update triggers that a test
        // has already created therefore fire for it, while a call without `extra` only inserts.
        if (!extra.isEmpty())
            sql(QStringLiteral("update public.location_annex set %1 where id = $1").arg(extra), {id});
        return id;
    }

    // After a step that must write nothing more: what it would send is sent once the events
    // waiting have run, and answered before a read through the same service sent after it.
    void pastWrites() {
        // A failed ASSERT leaves only this helper: the test is marked as failed, but the caller's
        // next lines still run.
        ASSERT_TRUE(testing_support::spinPosted());
        runTask(service->fetchFor(location));
    }

    // A section of the location, loaded.
    std::unique_ptr<LocationAnnexSection> section(std::shared_ptr<LocationAnnexService> s = {}) {
        // Without an argument the section uses the owner's service; a test passes another one to
        // see the location as someone else.
        auto out = std::make_unique<LocationAnnexSection>(location, s ? s : service);
        out->resize(560, 400);
        out->show();
        // Cards exist only after the load, so waiting here lets callers use card() at once. EXPECT
        // is needed because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(spinUntil([&] { return !out->isLoading(); }));
        return out;
    }
    // Hands the field a focus-out event directly, so a save can be triggered without the window
    // having real keyboard focus. sendEvent() is synchronous: the field's handler has run when
    // this returns, and several calls in a row happen without the event loop turning between them.
    static void leave(QWidget *field) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(field, &out);
    }
    template <typename T>
    static T *waitForChild(QWidget *root, const QString &name) {
        // A dialog closed before may still wait for its deletion: only a shown one counts.
        T *found = nullptr;
        // Turning the event loop here is also what lets a click queued by a zero timer run and
        // open its dialog. If nothing visible turns up before the wait ends, the result is null,
        // so callers assert on it before use.
        spinUntil([&] {
            for (T *t : root->findChildren<T *>(name)) {
                if (t->isVisible()) found = t;
            }
            return found != nullptr;
        });
        return found;
    }
    // The database refuses the changes of annexes that hold these marks: deleting one named
    // "Átírt név", writing the notes "nem megy ki" or a payment stage, adding a parking annex.
    static void refuseMarked() {
        // "and" binds tighter than "or" in SQL, so each condition stays with its own operation.
        // "?" asks whether the JSON has that key. The last line returns the old row for a delete
        // because there is no new one, and a before trigger that returns null would silently skip
        // the operation.
        sql("create or replace function public.annex_refuse() returns trigger language plpgsql "
            "as $$ begin "
            "if tg_op = 'DELETE' and old.nev = 'Átírt név' "
            "or tg_op = 'UPDATE' and (new.notes = 'nem megy ki' or new.contract_status ? 'utalva_st') "
            "or tg_op = 'INSERT' and new.tipus = 'parking' "
            "then raise exception 'annex changes are closed'; end if; "
            "return case when tg_op = 'DELETE' then old else new end; end $$");
        sql("create trigger annex_refuse before insert or update or delete on "
            "public.location_annex for each row execute function public.annex_refuse()");
    }
    // A missing label and a hidden one both give an empty text, so a test can wait for a message
    // with a plain isEmpty().
    static QString snackText(QWidget *window) {
        auto *label = window->findChild<QLabel *>(QStringLiteral("snackText"));
        return label && label->isVisible() ? label->text() : QString();
    }

    Member owner;
    // Members are destroyed in reverse order, so the service, which was built on this client, goes
    // before it. Keep the client declared first.
    std::unique_ptr<backend::BackendClient> client;
    std::shared_ptr<LocationAnnexService> service;
    // Read at each call of the helpers, so a test may point it at another location halfway
    // through.
    qint64 location = 0;
};

}  // namespace

// Needs no section: the table, the labels and the date helpers are called directly.
TEST_F(AnnexSectionTest, TypeTableAndItsFallback) {
    QStringList keys;
    for (const AnnexTipusSor &s : annexTipusok()) keys << s.kulcs;
    // Compares the order too, so the table has to list the types in the same sequence as
    // AnnexTipus::all().
    EXPECT_EQ(keys, AnnexTipus::all());
    // A set drops repeats, so the 7 below counts different glyphs: two types sharing one would
    // make it smaller.
    QSet<int> glyphs;
    for (const AnnexTipusSor &s : annexTipusok()) glyphs.insert(int(s.ikon));
    EXPECT_EQ(glyphs.size(), 7);
    // English is set to show that these labels do not follow the language. Both an empty key and
    // "Parking" with a capital fall back to "Egyéb", since keys are matched by exact case.
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(annexTipusCimke(AnnexTipus::catering), QStringLiteral("Étkező / Catering"));
    EXPECT_EQ(annexTipusCimke(QString()), QStringLiteral("Egyéb"));
    EXPECT_EQ(annexTipusCimke(QStringLiteral("Parking")), QStringLiteral("Egyéb"));
    EXPECT_EQ(annexIkon(QStringLiteral("regi")), KvoGlyph::pinPlus);
    EXPECT_EQ(annexIkon(AnnexTipus::parking), KvoGlyph::parking);
    // Month and day are written without leading zeros, unlike the stored form: 7 March 2025 gives
    // 2025.3.7.
    EXPECT_EQ(AnnexCard::datStr(QDate(2025, 3, 7)), QStringLiteral("2025.3.7"));
    EXPECT_EQ(AnnexCard::datStr(QDate(2031, 12, 24)), QStringLiteral("2031.12.24"));
    // The date picker opens inside its range whatever is stored.
    const QDate today(2026, 5, 1);
    // The range runs from 2020-01-01 to 2035-01-01, and a stored date outside it moves to the
    // nearer end: 2019-06-01 becomes 2020-01-01 and 2040-06-01 becomes 2035-01-01.
    EXPECT_EQ(AnnexCard::pickerStart(QDate(2019, 6, 1), today), QDate(2020, 1, 1));
    EXPECT_EQ(AnnexCard::pickerStart(QDate(2040, 6, 1), today), QDate(2035, 1, 1));
    // Without a stored date the start is today, held to the same range, so 2036-02-02 gives
    // 2035-01-01. Today is passed in, which keeps the result independent of the clock.
    EXPECT_EQ(AnnexCard::pickerStart(std::nullopt, today), today);
    EXPECT_EQ(AnnexCard::pickerStart(std::nullopt, QDate(2036, 2, 2)), QDate(2035, 1, 1));
}

// Follows one section through three adds, a delete and another add, then loads a second section to
// see what order and open state a fresh load gives.
TEST_F(AnnexSectionTest, AddingNamesPositionsAndOpensTheNewCard) {
    auto s = section();
    EXPECT_TRUE(s->annexek().isEmpty());
    EXPECT_FALSE(s->hint()->isHidden());
    EXPECT_TRUE(s->spinner()->isHidden());
    EXPECT_EQ(s->addButton()->text(), QStringLiteral("Kiegészítő helyszín"));

    // "custom" is stored unnamed; its card opens titled by the type.
    runTask(s->add(AnnexTipus::custom, kestrova::tr("Egyéb…")));
    ASSERT_EQ(s->annexek().size(), 1);
    const qint64 custom = s->annexek().at(0).id;
    // The label "Egyéb…" was passed to add(), yet the stored name is empty; that is why the title
    // below comes from the type.
    EXPECT_EQ(column(custom, "nev"), QString());
    EXPECT_EQ(column(custom, "sort_order"), QStringLiteral("0"));
    EXPECT_EQ(s->ujId(), custom);
    ASSERT_TRUE(s->card(custom));
    EXPECT_TRUE(s->card(custom)->isOpen());
    EXPECT_EQ(s->card(custom)->title(), QStringLiteral("Egyéb"));
    EXPECT_TRUE(s->hint()->isHidden());

    // Other types are named by their untranslated label, in English too; the position is the
    // number of annexes shown.
    kestrova::appLang().set(QStringLiteral("en"));
    // Made without a parent, so the unique_ptr is the menu's only owner.
    std::unique_ptr<QMenu> menu(s->makeAddMenu(nullptr));
    QString cateringText;
    // The entry is found by the type key in its data, since its text is the thing being checked.
    for (QAction *a : menu->actions())
        if (a->data().toString() == AnnexTipus::catering) cateringText = a->text();
    EXPECT_EQ(cateringText, QStringLiteral("Étkező / Catering"));
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Other…"));
    // One annex is shown at this moment, so catering gets position 1; with two shown, parking gets
    // 2.
    runTask(s->add(AnnexTipus::catering, cateringText));
    runTask(s->add(AnnexTipus::parking, QStringLiteral("Parkoló")));
    ASSERT_EQ(s->annexek().size(), 3);
    const qint64 catering = s->annexek().at(1).id, parking = s->annexek().at(2).id;
    EXPECT_EQ(column(catering, "nev"), QStringLiteral("Étkező / Catering"));
    EXPECT_EQ(column(catering, "sort_order"), QStringLiteral("1"));
    EXPECT_EQ(column(parking, "sort_order"), QStringLiteral("2"));
    // Each card added here starts open, and a card keeps its state when others come.
    EXPECT_TRUE(s->card(parking)->isOpen());
    EXPECT_TRUE(s->card(catering)->isOpen());
    // Closed by hand so that the check after the next add can tell a kept state from a card that
    // was rebuilt and opened.
    s->card(catering)->setOpen(false);
    EXPECT_TRUE(s->card(custom)->isOpen());

    // After a delete two annexes share a position, and the next load orders them by id.
    AnnexCard *customCard = s->card(custom);
    QTest::mouseClick(customCard->deleteButton(), Qt::LeftButton);
    auto *confirm = waitForChild<QDialog>(s.get(), QStringLiteral("annexDeleteConfirm"));
    ASSERT_TRUE(confirm);
    // The unnamed annex appears under its type's label, while the rest of the sentence follows the
    // language, which is English by now.
    EXPECT_EQ(confirm->findChild<QLabel *>("text")->text(),
              QStringLiteral("Egyéb — delete additional location"));
    QTest::mouseClick(confirm->findChild<QPushButton *>("delete"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return s->annexek().size() == 2; }));
    EXPECT_EQ(sql("select count(*) from public.location_annex where id = $1", {custom}), "0");
    // The card is gone together with its annex, so customCard must not be used from here on.
    EXPECT_FALSE(s->card(custom));
    runTask(s->add(AnnexTipus::unitBase, QStringLiteral("Unit base")));
    const qint64 unit = s->annexek().at(2).id;
    // Positions are not renumbered after a delete: catering keeps 1 and parking keeps 2, and with
    // two annexes shown the new one also gets 2.
    EXPECT_EQ(column(unit, "sort_order"), QStringLiteral("2"));
    EXPECT_FALSE(s->card(catering)->isOpen());

    auto again = section();
    QList<qint64> order;
    for (const LocationAnnex &a : again->annexek()) order << a.id;
    // The stored positions are 1, 2 and 2. The tie goes to the lower id, which is parking's
    // because it was inserted earlier.
    EXPECT_EQ(order, (QList<qint64>{catering, parking, unit}));
    // Only adding opens a card; cards that come from a load start closed.
    for (AnnexCard *c : again->cardsInOrder()) EXPECT_FALSE(c->isOpen());
}

// Starts from a row with coordinates, days and notes already set, so the test sees both what a
// save changes and what it must leave as it was.
TEST_F(AnnexSectionTest, SavingWritesEveryFieldTrimmed) {
    const qint64 id = makeAnnex(QStringLiteral("Régi"), AnnexTipus::parking, 0,
                                QStringLiteral("lat = 47.1, lng = 19.2, cim = 'Fő utca 1', "
                                               "notes = 'régi jegyzet', days = 2"));
    auto s = section();
    AnnexCard *card = s->card(id);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isOpen());
    QTest::mouseClick(card->header(), Qt::LeftButton, {}, QPoint(40, 8));
    EXPECT_TRUE(card->isOpen());
    EXPECT_EQ(card->addressLine(), QStringLiteral("Fő utca 1"));

    card->nevField()->setText(QStringLiteral("  Hátsó parkoló  "));
    card->cimField()->setText(QStringLiteral(" Kossuth tér 2 "));
    card->kontaktNevField()->setText(QStringLiteral(" Kiss Anna"));
    card->kontaktTelField()->setText(QStringLiteral("+36 1 234 5678 "));
    card->notesField()->setPlainText(QString());
    // Five fields were changed but only this one is left: a save takes the values of the whole
    // card, so one focus-out writes them all.
    leave(card->notesField());
    ASSERT_TRUE(spinUntil([&] { return column(id, "nev") == QStringLiteral("Hátsó parkoló"); }));
    // The row changes before the answer reaches the card, so the title may only be checked once
    // the save has ended as well.
    ASSERT_TRUE(spinUntil([&] { return !card->isSaving(); }));
    EXPECT_EQ(column(id, "cim"), QStringLiteral("Kossuth tér 2"));
    EXPECT_EQ(column(id, "kontakt_nev"), QStringLiteral("Kiss Anna"));
    EXPECT_EQ(column(id, "kontakt_tel"), QStringLiteral("+36 1 234 5678"));
    EXPECT_EQ(column(id, "notes"), QString());  // an empty text is written, not skipped
    // column() alone would not settle this, because the point is that the notes are an empty text
    // and not null.
    EXPECT_FALSE(isNull(id, "notes"));
    EXPECT_EQ(column(id, "tipus"), AnnexTipus::parking);
    EXPECT_EQ(column(id, "days"), QStringLiteral("2"));
    // A typed address leaves the coordinates alone.
    EXPECT_EQ(column(id, "lat"), QStringLiteral("47.1"));
    EXPECT_EQ(column(id, "lng"), QStringLiteral("19.2"));
    EXPECT_EQ(card->title(), QStringLiteral("Hátsó parkoló"));

    // The day counter saves on each press and stops at 0.
    card->plusButton()->click();
    ASSERT_TRUE(spinUntil([&] { return column(id, "days") == QStringLiteral("3"); }));
    // The counter moves on the card at once, without waiting for a save: three clicks bring 3 down
    // to 0, where the button disables itself.
    for (int i = 0; i < 3; ++i) card->minusButton()->click();
    EXPECT_FALSE(card->minusButton()->isEnabled());
    card->minusButton()->click();  // disabled: nothing
    EXPECT_EQ(card->days(), 0);
    // Only the final value is awaited, since saves asked for while another runs can be merged and
    // the values between may never be stored.
    ASSERT_TRUE(spinUntil([&] { return column(id, "days") == QStringLiteral("0") && !card->isSaving(); }));
    EXPECT_EQ(card->daysLabel()->text(), QStringLiteral("0"));

    // A date from the picker is stored as yyyy-MM-dd; clearing stores null.
    EXPECT_EQ(card->dateButton()->text(), QStringLiteral("Kezdő dátum"));
    EXPECT_TRUE(card->clearDateButton()->isHidden());
    // The click is queued, so it happens while waitForChild() turns the event loop and not on this
    // call stack. With the card as the timer's context, the click is dropped if the card is
    // destroyed first.
    QTimer::singleShot(0, card, [card] { card->dateButton()->click(); });
    auto *picker = waitForChild<QDialog>(card, QStringLiteral("annexDatePicker"));
    ASSERT_TRUE(picker);
    picker->findChild<QCalendarWidget *>("calendar")->setSelectedDate(QDate(2025, 3, 7));
    QTest::mouseClick(picker->findChild<QPushButton *>("ok"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return column(id, "shoot_start") == QStringLiteral("2025-03-07"); }));
    EXPECT_EQ(card->dateButton()->text(), QStringLiteral("2025.3.7"));
    EXPECT_FALSE(card->clearDateButton()->isHidden());
    card->clearDateButton()->click();
    // Waits for null explicitly, as an empty-looking column would not show that the date was
    // really cleared.
    ASSERT_TRUE(spinUntil([&] { return isNull(id, "shoot_start") && !card->isSaving(); }));
    EXPECT_EQ(card->dateButton()->text(), QStringLiteral("Kezdő dátum"));
    EXPECT_TRUE(card->clearDateButton()->isHidden());

    // Clearing the name falls back to the type's label.
    card->nevField()->clear();
    // Nothing is typed after clear(), so the empty name is written only because the field is left.
    leave(card->nevField());
    ASSERT_TRUE(spinUntil([&] { return column(id, "nev").isEmpty() && !card->isSaving(); }));
    EXPECT_EQ(card->title(), QStringLiteral("Parkoló"));
}

// Goes through the whole path of a picked point: the card opens the picker with its address, a tap
// on the map sets the point, and confirming stores point and address together.
TEST_F(AnnexSectionTest, AddressSearchStoresThePickedPoint) {
    testing_support::OutsideServices outside;
    const qint64 id = makeAnnex(QStringLiteral("Bázis"), AnnexTipus::unitBase, 0,
                                QStringLiteral("cim = 'Régi cím'"));
    auto s = section();
    AnnexCard *card = s->card(id);
    card->setOpen(true);
    s->show();
    QTimer::singleShot(0, card, [card] { card->searchButton()->click(); });
    auto *picker = waitForChild<LocationAddressPicker>(card, QStringLiteral("annexAddressPicker"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->addressField()->text(), QStringLiteral("Régi cím"));
    mapview::MapView *map = picker->mapView();
    // The tap is aimed at the middle of the map, which can only be worked out once the layout has
    // given the map a size.
    ASSERT_TRUE(spinUntil([&] { return !map->size().isEmpty(); }));
    const QPoint middle(map->width() / 2, map->height() / 2);
    QTest::mouseClick(map, Qt::LeftButton, {}, middle);
    ASSERT_TRUE(picker->pickedPoint());
    // Copied now, because the picker is closed before the stored values are compared with it.
    const LatLng point = *picker->pickedPoint();
    // The address found at the point (or the one typed before) comes back with it.
    ASSERT_TRUE(spinUntil([&] {
        // Waiting for the lookup request first keeps the isLoading() check below from passing
        // before the lookup has begun.
        for (const auto &r : outside.requests("mapbox"))
            if (r.path.startsWith("/geocoding/")) return true;
        return false;
    }));
    ASSERT_TRUE(spinUntil([&] { return !picker->isLoading(); }));
    // Read before confirming, while the picker is certainly there, and trimmed because the card
    // stores trimmed texts.
    const QString chosen = picker->addressField()->text().trimmed();
    QTest::mouseClick(picker->useButton(), Qt::LeftButton);
    // The annex was made without coordinates, so lat reads as empty until the save has stored the
    // point.
    ASSERT_TRUE(spinUntil([&] { return !column(id, "lat").isEmpty() && !card->isSaving(); }));
    // The number has been through JSON and text on its way, so it is compared with a tolerance.
    EXPECT_NEAR(column(id, "lat").toDouble(), point.lat, 1e-9);
    EXPECT_NEAR(column(id, "lng").toDouble(), point.lng, 1e-9);
    EXPECT_EQ(column(id, "cim"), chosen);
    EXPECT_EQ(card->cimField()->text(), chosen);
    EXPECT_EQ(card->addressLine(), chosen);
}

// An annex may hold a type key that the table does not know. The card must show it somehow, yet a
// save of another field may not replace it.
TEST_F(AnnexSectionTest, UnknownTypeIsWrittenBackUntilOneIsChosen) {
    const qint64 id = makeAnnex(QString(), QStringLiteral("regi_tipus"), 0,
                                QStringLiteral("shoot_start = '2015-06-01'"));
    auto s = section();
    AnnexCard *card = s->card(id);
    card->setOpen(true);
    EXPECT_EQ(card->title(), QStringLiteral("Egyéb"));
    // The box has no entry for the key, so nothing is selected, although the title falls back to
    // "Egyéb".
    EXPECT_EQ(card->tipusBox()->currentIndex(), -1);
    EXPECT_EQ(card->dateButton()->text(), QStringLiteral("2015.6.1"));

    // A stored date outside the picker's range opens it on the nearest allowed day.
    QTimer::singleShot(0, card, [card] { card->dateButton()->click(); });
    auto *picker = waitForChild<QDialog>(card, QStringLiteral("annexDatePicker"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->findChild<QCalendarWidget *>("calendar")->selectedDate(), QDate(2020, 1, 1));
    QTest::mouseClick(picker->findChild<QPushButton *>("cancel"), Qt::LeftButton);
    pastWrites();
    // The picker showed 2020-01-01, but cancelling it leaves the stored 2015 date on the card.
    EXPECT_EQ(card->shootStart(), QDate(2015, 6, 1));

    card->kontaktNevField()->setText(QStringLiteral("Nagy Béla"));
    leave(card->kontaktNevField());
    ASSERT_TRUE(spinUntil([&] { return column(id, "kontakt_nev") == QStringLiteral("Nagy Béla"); }));
    // The save of the contact wrote the unknown key and the out-of-range date back unchanged.
    EXPECT_EQ(column(id, "tipus"), QStringLiteral("regi_tipus"));
    EXPECT_EQ(column(id, "shoot_start"), QStringLiteral("2015-06-01"));

    card->tipusBox()->setCurrentIndex(card->tipusBox()->findData(AnnexTipus::makeup));
    // QComboBox emits activated() only when a user chooses an entry, not for setCurrentIndex(), so
    // the signal is sent by hand.
    emit card->tipusBox()->activated(card->tipusBox()->currentIndex());
    ASSERT_TRUE(spinUntil([&] { return column(id, "tipus") == AnnexTipus::makeup; }));
    EXPECT_EQ(card->title(), QStringLiteral("Smink / Jelmez"));
}

TEST_F(AnnexSectionTest, SavesAndContractWritesRunOneAtATime) {
    // Every update of the table takes a while.
    sql("create or replace function public.annex_slow_update() returns trigger language plpgsql "
        "as $$ begin perform pg_sleep(0.3); return new; end $$");
    // The trigger acts on updates only, so the insert by makeAnnex() right after it is not slowed.
    sql("create trigger annex_slow before update on public.location_annex for each row "
        "execute function public.annex_slow_update()");
    const qint64 id = makeAnnex(QStringLiteral("Konyha"), AnnexTipus::catering);
    auto s = section();
    AnnexCard *card = s->card(id);
    card->setOpen(true);
    // Counts finished update requests for the annex table. The counter is declared before
    // `context`, so the connection is cut before the counter it refers to goes away, while the
    // client lives on in the fixture.
    int patches = 0;
    QObject context;
    QObject::connect(&client->network(), &QNetworkAccessManager::finished, &context,
                     [&](QNetworkReply *reply) {
                         // Qt has no operation value of its own for PATCH and reports it as a
                         // custom operation; the path keeps requests to other tables out of the
                         // count.
                         if (reply->operation() == QNetworkAccessManager::CustomOperation &&
                             reply->url().path().endsWith(QLatin1String("/location_annex")))
                             ++patches;
                     });

    card->nevField()->setText(QStringLiteral("Nagy konyha"));
    // The first save starts here. The next two fields are left before the event loop turns again,
    // so their saves are asked for while this one is surely still running.
    leave(card->nevField());
    card->notesField()->setPlainText(QStringLiteral("Hátsó bejárat"));
    leave(card->notesField());
    card->kontaktTelField()->setText(QStringLiteral("06 30 111 2222"));
    leave(card->kontaktTelField());
    EXPECT_TRUE(card->isSaving());
    // The longer limit leaves room for several slowed writes one after another.
    ASSERT_TRUE(spinUntil([&] { return !card->isSaving(); }, 20s));
    EXPECT_EQ(column(id, "nev"), QStringLiteral("Nagy konyha"));
    EXPECT_EQ(column(id, "notes"), QStringLiteral("Hátsó bejárat"));
    EXPECT_EQ(column(id, "kontakt_tel"), QStringLiteral("06 30 111 2222"));
    // The first save, then one with the values of the two asked for while it ran.
    EXPECT_EQ(patches, 2);

    // Contract choices made while a write runs: the last one is stored, and the header follows.
    ContractStageRows *rows = card->stageRows();
    // The pickers' signals are emitted directly and back to back, so the second and third choices
    // arrive before the first write can have been answered.
    emit rows->picker("szerzodes")->chosen("szerzodes", QStringLiteral("kikuldve"));
    emit rows->picker("szerzodes")->chosen("szerzodes", QStringLiteral("alairva"));
    emit rows->picker("szamla")->chosen("szamla", QStringLiteral("bekerve"));
    // Reads the row afresh at each call, which makes it usable inside a wait.
    const auto stored = [&] {
        return QJsonDocument::fromJson(column(id, "contract_status").toUtf8()).object();
    };
    ASSERT_TRUE(spinUntil(
        [&] { return stored().value("szamla_st") == QJsonValue("bekerve") && !card->isSaving(); },
        20s));
    pastWrites();
    // A choice writes two keys: the stage under "szerzodes_st" and, for "alairva", a true
    // "szerzodes" next to it.
    EXPECT_EQ(stored().value("szerzodes_st"), QJsonValue("alairva"));
    EXPECT_EQ(stored().value("szerzodes"), QJsonValue(true));
    // One colour for each step: green for the signed contract, amber for the invoice that was only
    // asked for, red for the step that got no choice.
    EXPECT_EQ(card->stepIconColors().at(0).rgba(), ContractSzin::zold);
    EXPECT_EQ(card->stepIconColors().at(1).rgba(), ContractSzin::borostyan);
    EXPECT_EQ(card->stepIconColors().at(2).rgba(), ContractSzin::piros);
    EXPECT_EQ(card->statusLine()->pillText(), QStringLiteral("Folyamatban"));
}

// A contract choice whose write the backend refuses while the next choice waits: what the card
// shows afterwards is what is stored, for a refused step and another step's choice queued behind
// it (the queued write does not store the refused choice), and for two refused choices of one
// step in a row (the step goes back to what was stored, not to the first refused choice).
TEST_F(AnnexSectionTest, ARefusedContractChoiceLeavesTheCardShowingWhatIsStored) {
    // The delay holds an accepted write open for a while, so that a wrong order of card updates
    // would have time to show.
    sql("create or replace function public.annex_slow_update() returns trigger language plpgsql "
        "as $$ begin perform pg_sleep(0.3); return new; end $$");
    sql("create trigger annex_slow before update on public.location_annex for each row "
        "execute function public.annex_slow_update()");
    // The first `n` contract writes after the sequence is set are refused.
    sql("create sequence if not exists public.annex_refusals minvalue -100");
    // A sequence does the counting because nextval() is not undone when the raised exception rolls
    // the update back; a counter in a table would be reset by each refusal. "security definer"
    // runs the function with its owner's rights, so the signed-in user needs none on the sequence.
    sql("create or replace function public.annex_refuse() returns trigger language plpgsql "
        "security definer as $$ begin if new.contract_status is distinct from old.contract_status and "
        "nextval('public.annex_refusals') <= 0 then raise exception 'contract refused'; end if; "
        "return new; end $$");
    // PostgreSQL fires triggers of the same kind in the order of their names, so annex_refuse
    // comes before annex_slow: a refused write fails at once, and only an accepted one sleeps.
    sql("create trigger annex_refuse before update on public.location_annex for each row "
        "execute function public.annex_refuse()");
    // Sets the next number so that exactly n calls give 0 or less. For n = 2 it is 1 - 2 = -1, so
    // -1 and 0 are refused and 1 passes; for n = 0 it starts at 1 and nothing is refused.
    const auto refuseNext = [](int n) {
        sql(QStringLiteral("select setval('public.annex_refusals', %1, false)").arg(1 - n));
    };
    // Needed before makeAnnex(), whose extra column is an update of contract_status and passes
    // through the trigger. A newly made sequence would start at its minimum of -100 and refuse it.
    refuseNext(0);
    const qint64 id = makeAnnex(QStringLiteral("Konyha"), AnnexTipus::catering, 0,
                                QStringLiteral("contract_status = '{\"szerzodes\": false, "
                                               "\"szerzodes_st\": \"kikuldve\"}'"));
    auto s = section();
    AnnexCard *card = s->card(id);
    ASSERT_TRUE(card);
    card->setOpen(true);
    ContractStageRows *rows = card->stageRows();
    const auto stored = [&] {
        return QJsonDocument::fromJson(column(id, "contract_status").toUtf8()).object();
    };
    const auto settled = [&] { return !card->isWritingContract(); };
    // Gives the stage stored for a step, or an empty text when the step has none.
    const auto stage = [](const QJsonObject &map, const char *step) {
        return map.value(QStringLiteral("%1_st").arg(QLatin1String(step))).toString();
    };

    // Refused "alairva" with the payment's choice waiting behind it.
    refuseNext(1);
    // This write draws the number 0 and is refused; the payment's choice below waits for it, draws
    // 1 and is stored.
    emit rows->picker("szerzodes")->chosen("szerzodes", QStringLiteral("alairva"));
    emit rows->picker("szamla")->chosen("szamla", QStringLiteral("bekerve"));
    ASSERT_TRUE(spinUntil([&] { return stage(stored(), "szamla") == "bekerve" && settled(); }, 20s));
    pastWrites();
    // The payment's write must not carry "alairva" along, so the contract is still at its starting
    // stage in the database and on the card.
    EXPECT_EQ(stage(stored(), "szerzodes"), "kikuldve");
    EXPECT_EQ(stage(card->contractStatus(), "szerzodes"), "kikuldve");
    EXPECT_EQ(stage(card->contractStatus(), "szamla"), "bekerve");
    // The expected line is computed from the stored JSON, so the picker's text is checked against
    // the database as well.
    EXPECT_EQ(rows->picker("szerzodes")->secondLine(),
              contractAllapotCimke(stored(), QStringLiteral("szerzodes")).value_or(QString()));

    // Two refused choices of one step, the second made while the first was being written.
    refuseNext(2);
    emit rows->picker("szerzodes")->chosen("szerzodes", QStringLiteral("alairva"));
    // An empty choice clears the step. Both writes are refused here, with the numbers -1 and 0.
    emit rows->picker("szerzodes")->chosen("szerzodes", std::nullopt);
    // Nothing changes in the database that could be waited for, so the end of the card's own
    // writing is the only sign that both refusals have arrived.
    ASSERT_TRUE(spinUntil(settled, 20s));
    pastWrites();
    EXPECT_EQ(stage(stored(), "szerzodes"), "kikuldve");
    EXPECT_EQ(stage(card->contractStatus(), "szerzodes"), "kikuldve");
    EXPECT_TRUE(snackText(s.get()).contains("contract refused")) << snackText(s.get()).toStdString();

    // Accepted again: the newest choice is stored and shown.
    emit rows->picker("szerzodes")->chosen("szerzodes", QStringLiteral("alairva"));
    // Both refusals are used up, so this write draws 1 and goes through without another
    // refuseNext().
    ASSERT_TRUE(spinUntil([&] { return stage(stored(), "szerzodes") == "alairva" && settled(); }, 20s));
    EXPECT_EQ(stage(card->contractStatus(), "szerzodes"), "alairva");
    // A failed ASSERT above skips this line. The next run copes with a sequence left behind, since
    // it creates it with "if not exists" and sets its value anew.
    sql("drop sequence public.annex_refusals");
}

// One annex goes through each kind of refused change: delete, field save, contract write and add.
// The list, the card and the database are compared after them.
TEST_F(AnnexSectionTest, DeleteConfirmationAndFailuresShownInASnackBar) {
    // Can stand before makeAnnex(), because the insert of a techBase annex carries none of the
    // marks.
    refuseMarked();
    const qint64 id = makeAnnex(QStringLiteral("Eredeti név"), AnnexTipus::techBase);
    auto s = section();
    s->show();
    AnnexCard *card = s->card(id);
    card->setOpen(true);
    // The rename itself is accepted; it puts the mark on the row that makes the later delete fail.
    card->nevField()->setText(QStringLiteral("Átírt név"));
    leave(card->nevField());
    ASSERT_TRUE(spinUntil([&] { return column(id, "nev") == QStringLiteral("Átírt név"); }));
    ASSERT_TRUE(spinUntil([&] { return card->title() == QStringLiteral("Átírt név"); }));

    // The confirmation names the annex as loaded; dismissing it deletes nothing.
    QTest::mouseClick(card->deleteButton(), Qt::LeftButton);
    auto *confirm = waitForChild<QDialog>(s.get(), QStringLiteral("annexDeleteConfirm"));
    ASSERT_TRUE(confirm);
    // The dialog still says "Eredeti név" although the card's title has already changed: the text
    // comes from the annex as the section loaded it.
    EXPECT_EQ(confirm->findChild<QLabel *>("text")->text(),
              QStringLiteral("Eredeti név — kiegészítő helyszín törlése"));
    EXPECT_EQ(confirm->findChild<QPushButton *>("cancel")->text(), QStringLiteral("Mégse"));
    QTest::mouseClick(confirm->findChild<QPushButton *>("cancel"), Qt::LeftButton);
    pastWrites();
    EXPECT_EQ(sql("select count(*) from public.location_annex where id = $1", {id}), "1");
    EXPECT_TRUE(s->card(id));

    // A refused delete keeps the card, a refused save keeps the fields, and both say why.
    QTest::mouseClick(card->deleteButton(), Qt::LeftButton);
    confirm = waitForChild<QDialog>(s.get(), QStringLiteral("annexDeleteConfirm"));
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm->findChild<QPushButton *>("delete"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !snackText(s.get()).isEmpty(); }, 20s));
    EXPECT_TRUE(snackText(s.get()).startsWith(QStringLiteral("Hiba: ")));
    EXPECT_TRUE(snackText(s.get()).contains(QStringLiteral("annex changes are closed")))
        << snackText(s.get()).toStdString();
    EXPECT_EQ(s->annexek().size(), 1);
    // The same pointer as before, so the card was kept and not built anew, and what was typed in
    // it survives.
    EXPECT_EQ(s->card(id), card);

    card->notesField()->setPlainText(QStringLiteral("nem megy ki"));
    leave(card->notesField());
    // A refused save has to end the saving state too, otherwise the card would never save again
    // and this wait would run out.
    ASSERT_TRUE(spinUntil([&] { return !card->isSaving(); }, 20s));
    EXPECT_EQ(card->notesField()->toPlainText(), QStringLiteral("nem megy ki"));
    EXPECT_EQ(card->title(), QStringLiteral("Átírt név"));

    // A failed contract write takes the choice back.
    runTask([](ContractStageRows *rows) -> QCoro::Task<> {
        // The error is swallowed so that the test can go on to what the card shows. The rows come
        // in as a parameter because a coroutine copies its parameters into its own frame, whereas
        // captures stay in the lambda object.
        try {
            co_await rows->valaszt(QStringLiteral("utalva"), QStringLiteral("beadva"));
        } catch (...) {
        }
    }(card->stageRows()));
    // The annex had no stage for this step, so taking the choice back means that the key is gone
    // and the picker looks empty again.
    EXPECT_FALSE(card->contractStatus().contains("utalva_st"));
    EXPECT_EQ(card->stageRows()->picker("utalva")->look(), ContractStagePicker::Look::empty);
    // The field still shows the refused notes, but the row never received them.
    EXPECT_EQ(column(id, "notes"), QString());

    // A refused add leaves the list as it is.
    EXPECT_ANY_THROW(runTask(s->add(AnnexTipus::parking, QStringLiteral("Parkoló"))));
    // The annex is added to the list only after the backend has accepted it, so the shown and the
    // stored count both stay at 1.
    EXPECT_EQ(s->annexek().size(), 1);
    EXPECT_EQ(sql("select count(*) from public.location_annex where location_id = $1", {location}),
              "1");
}

// The stranger is signed in properly and has a team, so what is tested is the separation between
// teams and not a missing sign-in.
TEST_F(AnnexSectionTest, AnotherTeamsMemberCannotReadAddOrChange) {
    const qint64 id = makeAnnex(QStringLiteral("Saját"), AnnexTipus::parking);
    const Member stranger = member(QStringLiteral("annexother"));
    auto strangerClient = signIn(stranger);
    auto strangerService = serviceFor(*strangerClient, stranger.team);

    // Reading is not an error for the stranger: the answer is just empty, and the section shows
    // the same hint as for a location without annexes.
    EXPECT_TRUE(runTask(strangerService->fetchFor(location)).isEmpty());
    auto s = section(strangerService);
    EXPECT_TRUE(s->annexek().isEmpty());
    EXPECT_FALSE(s->hint()->isHidden());
    EXPECT_ANY_THROW(runTask(s->add(AnnexTipus::catering, QStringLiteral("Étkező / Catering"))));
    EXPECT_TRUE(s->annexek().isEmpty());
    // The same attempt straight through the service, so that the refusal does not depend on the
    // section.
    EXPECT_ANY_THROW(runTask(strangerService->add(location, "Betolakodó", 0, AnnexTipus::custom)));

    LocationAnnexUpdate u;
    u.nev = QStringLiteral("Átvett");
    try {
        runTask(strangerService->update(id, std::nullopt, std::nullopt, u));
        runTask(strangerService->setContractStatus(id, QJsonObject{{"szerzodes", true}}));
        runTask(strangerService->deleteOne(id));
    } catch (...) {
        // Refused outright is as good as changing nothing.
    }
    // The direct reads decide the test, because a call may either throw or quietly change no row.
    // "{}" is the contract status of an annex that was never given one.
    EXPECT_EQ(column(id, "nev"), QStringLiteral("Saját"));
    EXPECT_EQ(column(id, "contract_status"), QStringLiteral("{}"));
    EXPECT_EQ(sql("select count(*) from public.location_annex where location_id = $1", {location}),
              "1");
}

// Draws the section, the add menu and the empty hint in both themes, and checks by a pixel that
// the add pill keeps its colour.
TEST_F(AnnexSectionTest, SectionCardsMenuAndHintPicture) {
    const qint64 open = makeAnnex(QStringLiteral("Unit bázis a gyár mögött"), AnnexTipus::unitBase,
                                  0,
                                  QStringLiteral("cim = 'Budapest, Gyár utca 4', kontakt_nev = "
                                                 "'Kovács Péter', kontakt_tel = '+36 30 123 4567', "
                                                 "shoot_start = '2025-03-07', days = 3, notes = "
                                                 "'Kapu kód: 1234', contract_status = "
                                                 "'{\"szerzodes\": true, \"szerzodes_st\": "
                                                 "\"alairva\", \"szamla_st\": \"kiallitva\"}'"));
    // Unnamed and left closed, so the picture also shows a title taken from the type next to the
    // open, filled card.
    makeAnnex(QString(), AnnexTipus::catering, 1, QStringLiteral("cim = 'Gyár utca 6'"));
    for (const bool dark : {false, true}) {
        // The theme is applied before the widgets are built, and each pass makes a new page that
        // takes its section with it when it goes out of scope.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QWidget page;
        page.setAttribute(Qt::WA_StyledBackground);
        page.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&page);
        auto *s = new LocationAnnexSection(location, service, &page);
        layout->addWidget(s);
        layout->addStretch();
        ASSERT_TRUE(spinUntil([&] { return !s->isLoading(); }));
        ASSERT_EQ(s->annexek().size(), 2);
        s->card(open)->setOpen(true);
        // Sized after the card was opened, so that the height hint includes its content; the 20
        // extra pixels leave a margin below.
        page.resize(600, page.sizeHint().height() + 20);
        const QString path = testing_support::savePng(&page, "annex_section_" + theme);
        const QImage img(path);
        ASSERT_FALSE(img.isNull());
        // The add pill is amber.
        const QPoint pill = s->addButton()->mapTo(&page, QPoint(4, s->addButton()->height() / 2));
        // The point is in widget coordinates and is multiplied by the picture's pixel ratio to
        // land on the matching pixel.
        const QColor c = img.pixelColor(pill * img.devicePixelRatio());
        // Much red with little blue is enough to tell amber, and the bounds are loose so that they
        // hold for both themes.
        EXPECT_GT(c.red(), 200) << c.name().toStdString();
        EXPECT_LT(c.blue(), 140) << c.name().toStdString();

        std::unique_ptr<QMenu> menu(s->makeAddMenu(nullptr));
        // The menu is never popped up, so it has to be given its natural size before it is drawn.
        menu->adjustSize();
        EXPECT_FALSE(QImage(testing_support::savePng(menu.get(), "annex_add_menu_" + theme)).isNull());
        menu->hide();
    }
    // The empty hint, on a location without annexes.
    location = sql("insert into public.locations (team_id, nev) values ($1, $2) returning id",
                   {owner.team, QStringLiteral("Üres")})
                   .toLongLong();
    // `location` now names the new, empty row, so the sections built here load no annexes.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        QWidget page;
        page.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&page);
        auto *s = new LocationAnnexSection(location, service, &page);
        layout->addWidget(s);
        ASSERT_TRUE(spinUntil([&] { return !s->isLoading(); }));
        page.resize(600, page.sizeHint().height());
        const QImage img(testing_support::savePng(
            &page, QStringLiteral("annex_empty_") + (dark ? "dark" : "light")));
        ASSERT_FALSE(img.isNull());
        // isHidden() asks only whether the hint itself was hidden, so the answer does not depend
        // on the page being on the screen.
        EXPECT_FALSE(s->hint()->isHidden());
    }
}
