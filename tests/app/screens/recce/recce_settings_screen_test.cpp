// The recce plan's settings page (offscreen widgets, the local backend for the store): debounced
// renders and their generation guard, the column and row rulers, sliders, zoom, jumps, the logo
// (scaled, refused, stored at once), Save and its backend-failure message, and pictures.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QThread>
#include <QTemporaryDir>
#include <QToolButton>
#include "platform/async/signal_wait.h"

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "platform/pdf/pdf_layout.h"
#include "recce_screen_fixture.h"
#include "screens/recce/recce_settings_screen.h"
#include "services/frame/run_reported.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace std::chrono_literals;
using recce_screen_test::RecceScreenTest;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinUntil;
using testing_support::spinPastTimers;
using testing_support::spinPosted;

namespace {

// A PDF of `pages` empty pages.
QByteArray pagesPdf(int pages) {
    pdf::Document doc;
    // One section makes one page, so tests can tell two renders apart by their page counts.
    for (int i = 0; i < pages; ++i) doc.sections << pdf::Section{};
    return doc.render();
}

// `bytes` after `ms`; `ended`, if given, counts the renders that have ended.
QCoro::Task<QByteArray> after(std::chrono::milliseconds ms, QByteArray bytes, int *ended = nullptr) {
    // The timer lives in the coroutine's frame and `bytes` is taken by value, so both last through
    // the wait even though the caller's expression is long over.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await awaitSignal(&timer, &QTimer::timeout);
    // Counted before the bytes are handed on: when `ended` rises, the render that awaits them may
    // still have work to do.
    if (ended) ++*ended;
    co_return bytes;
}

// The page works on the fixture's own `cfg`, not on a copy: tests change `cfg` and look at the
// page, or use the page and look at `cfg`. That is why `cfg` is declared before `screen` and so
// outlives it.
class RecceSettingsTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    void TearDown() override {
        // The page goes first, so putting back the language and theme does not touch a live
        // widget, and the base teardown finds no page still using its client.
        screen.reset();
        kestrova::appLang().set(lang_);
        Kvo::apply(ThemeMode::Light);
        RecceScreenTest::TearDown();
    }
    // Replaces a page opened before. The returned state belongs to the new page and is valid only
    // until `screen` is reset or opened again.
    RecceSettingsScreenState &open(int width = 1200) {
        screen = std::make_unique<RecceSettingsScreen>(cfg, ReccePdfConfigStore(*client));
        screen->resize(width, 900);
        screen->show();
        return screen->state();
    }
    template <typename T>
    T *child(const QString &name) {
        T *w = screen->findChild<T *>(name);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A missing widget is therefore reported here and comes back as null.
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Both halves are needed: during the debounce a render is pending but none is running, and
    // once it starts it is busy but no longer pending.
    static bool settled(RecceSettingsScreenState &s) { return !s.renderPending() && !s.busy(); }

    RecceePdfConfig cfg{QStringLiteral("Cég Kft."), QStringLiteral("Tavaszi forgatás")};
    std::unique_ptr<RecceSettingsScreen> screen;
    QString lang_;
};

TEST_F(RecceSettingsTest, ChangesRenderOnceAndOnlyTheNewestRenderShows) {
    int calls = 0;
    RecceSettingsScreenState &s = open();
    // The lambda is not a coroutine itself. It counts the call at once and returns the task of
    // after(), which holds its own parameters, so a later setBuilder leaves no running render
    // depending on this lambda.
    s.setBuilder([&](RecceePdfConfig) -> QCoro::Task<QByteArray> {
        ++calls;
        return after(10ms, pagesPdf(1));
    });
    // Before any render succeeds the loader shows.
    EXPECT_EQ(child<QStackedWidget>(QStringLiteral("previewPane"))->currentIndex(), 0);
    ASSERT_TRUE(spinUntil([&] { return calls == 1 && settled(s); }));
    EXPECT_EQ(s.pages().size(), 1);
    EXPECT_EQ(child<QStackedWidget>(QStringLiteral("previewPane"))->currentIndex(), 1);

    // Three changes within the debounce: one render. The events waiting are handled after each
    // change and none while the time passes, so the pause cannot end between two changes however
    // slow the machine is.
    s.changed();
    QThread::msleep(100);
    QCoreApplication::processEvents();
    s.changed();
    QThread::msleep(100);
    QCoreApplication::processEvents();
    s.changed();
    ASSERT_TRUE(spinUntil([&] { return settled(s); }));
    // Waits out one more debounce and settles again, so a second render wrongly left in the queue
    // would have started by now. The expected 2 is the opening render plus one for the three
    // changes.
    ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(RecceSettingsScreenState::kDebounceMs)));
    ASSERT_TRUE(spinUntil([&] { return settled(s); }));
    EXPECT_EQ(calls, 2);

    // A slow render started first and a fast one after it: the slow one's pages never show, and
    // the spinner stays on until the newest ends.
    int round = 0, ended = 0;
    // The first call gives 3 pages after 600 ms, the second 2 pages after 50 ms, so the page count
    // tells whose result is shown.
    s.setBuilder([&](RecceePdfConfig) -> QCoro::Task<QByteArray> {
        return ++round == 1 ? after(600ms, pagesPdf(3), &ended) : after(50ms, pagesPdf(2), &ended);
    });
    // render() is called directly because changed() would merge the two through the debounce, and
    // this case needs both under way together.
    runReported(s.render());
    runReported(s.render());
    ASSERT_TRUE(spinUntil([&] { return s.pages().size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return ended == 2; }));  // the slow one has ended too
    // `ended` rises before the slow render's bytes are delivered, so the posted events are handled
    // first; only then does a count of 2 prove that the late result was dropped.
    ASSERT_TRUE(spinPosted());
    EXPECT_EQ(s.pages().size(), 2);
    EXPECT_FALSE(s.busy());

    // A failing render keeps the pages and stops the spinner.
    s.setBuilder([&](RecceePdfConfig) -> QCoro::Task<QByteArray> { return after(10ms, QByteArray("no pdf")); });
    runReported(s.render());
    ASSERT_TRUE(spinUntil([&] { return !s.busy(); }));
    EXPECT_EQ(s.pages().size(), 2);
}

TEST_F(RecceSettingsTest, TheRealSampleRendersAtOneHundredThirtyDpi) {
    RecceSettingsScreenState &s = open();
    ASSERT_TRUE(spinUntil([&] { return !s.pages().isEmpty() && settled(s); }, 20s));
    const QImage page = QImage::fromData(s.pages().first(), "PNG");
    // 595.28 points is the width of an A4 page and a point is 1/72 inch, so 130 dpi gives 595.28 *
    // 130 / 72 = 1074.8 pixels. The tolerance of 2 leaves room for rounding.
    EXPECT_NEAR(page.width(), 595.28 * 130 / 72, 2);
}

TEST_F(RecceSettingsTest, ColumnRulerDragsAndColumns) {
    RecceSettingsScreenState &s = open();
    auto *ruler = child<ColumnRuler>(QStringLiteral("columnRuler"));
    // A known width fixes the scale of a drag: 400 pixels stand for the sum of the weights, so one
    // pixel moves sum / 400.
    ruler->setFixedWidth(400);
    ASSERT_EQ(ruler->columns().size(), 4);
    const double sum = cfg.colTime + cfg.colName + cfg.colScene + cfg.colAddress;
    // A drag that would take Name below 0.3 is ignored whole, not clamped.
    const double time = cfg.colTime, name = cfg.colName;
    // This distance is worth name - 0.2 in weight, which would leave Name at 0.2, under the limit
    // of 0.3.
    ruler->dragGrip(0, (name - 0.2) / sum * 400);
    EXPECT_DOUBLE_EQ(cfg.colTime, time);
    EXPECT_DOUBLE_EQ(cfg.colName, name);
    // 20 of 400 pixels is a twentieth of the total. What Time gains its neighbour gives up, so the
    // sum must not move.
    ruler->dragGrip(0, 20);
    EXPECT_GT(cfg.colTime, time);
    EXPECT_NEAR(cfg.colTime + cfg.colName + cfg.colScene + cfg.colAddress, sum, 1e-9);
    EXPECT_TRUE(s.renderPending());

    // Time and travel share the first column, so it goes only when both are off; further down,
    // travel alone brings it back.
    cfg.showTime = cfg.showTravel = false;
    cfg.showScene = false;
    const double scene = cfg.colScene;
    QStringList labels;
    for (const ColumnRuler::Col &c : ruler->columns()) labels << c.label;
    EXPECT_EQ(labels, (QStringList{"Név", "Cím"}));
    // Grips are numbered among the columns shown. Grip 0 now sits between Név and Cím, and the
    // hidden scene column between them must be passed over.
    ruler->dragGrip(0, 10);
    EXPECT_DOUBLE_EQ(cfg.colScene, scene);  // a hidden weight is kept
    cfg.showTravel = true;
    EXPECT_EQ(ruler->columns().size(), 3);
}

TEST_F(RecceSettingsTest, SlidersAndRowBarsShowValuesUnchangedAndClampTheirMoves) {
    // The title size and the weather padding start outside the range their controls allow. Opening
    // the page must show them as they are and leave them alone; only a move by the user brings
    // them inside.
    cfg.titleSize = 40;
    cfg.weatherPadV = 0.5;
    cfg.photoHeight = 27.5;
    open();
    auto *row = child<QWidget>(QStringLiteral("titleSizeSlider"));
    auto *slider = row->findChild<QSlider *>();
    QStringList texts;
    for (QLabel *l : row->findChildren<QLabel *>()) texts << l->text();
    // The slider counts steps, not points: its end is 36 while the label still reads the stored
    // 40.0. Across the 14 to 32 checked below, 36 steps come to 0.5 each.
    EXPECT_EQ(slider->value(), slider->maximum());
    EXPECT_EQ(slider->maximum(), 36);
    EXPECT_TRUE(texts.contains(QStringLiteral("40.0")));
    // Acts as a user's single step down. Starting from 40, the result has to land inside 14 to 32
    // and not merely just below 40.
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_GE(cfg.titleSize, 14);
    EXPECT_LE(cfg.titleSize, 32);
    EXPECT_EQ(child<QWidget>(QStringLiteral("borderSlider"))->findChild<QSlider *>()->maximum(), 5);

    auto *rows = child<RowRuler>(QStringLiteral("rowRuler"));
    const QList<RowRuler::Bar> bars = rows->bars();
    // Bar 1 is the weather padding. A value as small as 0.5 still gets a bar of 22, so there is
    // something to grab.
    EXPECT_EQ(RowRuler::barHeight(bars[1]), 22);
    EXPECT_EQ(RowRuler::valueText(cfg.weatherPadV), QStringLiteral("0.5"));
    rows->dragBar(1, 1);
    EXPECT_GE(cfg.weatherPadV, 1);
    EXPECT_LE(cfg.weatherPadV, 16);
    // One decimal is written only when there is a fraction: 27.5 keeps it, 120 stays whole.
    EXPECT_EQ(RowRuler::valueText(27.5), QStringLiteral("27.5"));
    EXPECT_EQ(RowRuler::valueText(120), QStringLiteral("120"));
    cfg.photoHeight = 200;
    EXPECT_EQ(RowRuler::barHeight(bars[3]), 68);
    // 200 is the upper limit of the photo height, so even a long drag leaves it there.
    rows->dragBar(3, 500);
    EXPECT_EQ(cfg.photoHeight, 200);
}

TEST_F(RecceSettingsTest, ZoomLimitsJumpsAndSwatches) {
    cfg.accentHex = QStringLiteral("#123456");  // a custom colour: no swatch marked
    RecceSettingsScreenState &s = open();
    auto *text = child<QLabel>(QStringLiteral("zoomText"));
    auto *out = child<QToolButton>(QStringLiteral("zoomOutButton"));
    auto *in = child<QToolButton>(QStringLiteral("zoomInButton"));
    EXPECT_EQ(text->text(), QStringLiteral("100%"));
    out->click();
    EXPECT_EQ(text->text(), QStringLiteral("75%"));
    out->click();
    EXPECT_EQ(text->text(), QStringLiteral("50%"));
    EXPECT_FALSE(out->isEnabled());
    // At the 25 % step seen on the way down, ten clicks from 50 % come to exactly 300 %, the upper
    // limit. A click on a disabled button does nothing, so extra clicks would not matter.
    for (int i = 0; i < 10; ++i) in->click();
    EXPECT_EQ(text->text(), QStringLiteral("300%"));
    EXPECT_FALSE(in->isEnabled());

    int marked = 0;
    for (QAbstractButton *b : screen->findChildren<QAbstractButton *>())
        if (b->objectName().startsWith(QStringLiteral("swatch_"))) marked += b->property("marked").toBool();
    EXPECT_EQ(marked, 1);  // the header fill's default only
    // A swatch is named after its colour without the "#", and a click writes that colour to the
    // config and moves the mark at once.
    child<QAbstractButton>(QStringLiteral("swatch_2F6FED"))->click();
    EXPECT_EQ(cfg.accentHex, QStringLiteral("#2F6FED"));
    EXPECT_TRUE(child<QAbstractButton>(QStringLiteral("swatch_2F6FED"))->property("marked").toBool());

    // A jump scrolls the section's title to 2 % of the panel and highlights it for a while.
    screen->resize(1200, 500);
    // Lets the layout follow the new height; the scroll range and the title's position used below
    // depend on it.
    spin(50ms);
    auto *panel = child<QScrollArea>(QStringLiteral("controlPanel"));
    auto *title = child<QLabel>(QStringLiteral("section_sizes"));
    s.jumpTo(QStringLiteral("sizes"));
    EXPECT_EQ(s.highlighted(), QStringLiteral("sizes"));
    EXPECT_TRUE(title->property("highlighted").toBool());
    // The scroll's animation ends (and goes), however long the machine takes.
    ASSERT_TRUE(spinUntil([&] {
        // The animation may already have been deleted when this looks, so finding none counts as
        // finished too.
        auto *anim = s.findChild<QPropertyAnimation *>(QStringLiteral("jumpAnimation"));
        return !anim || anim->state() == QAbstractAnimation::Stopped;
    }));
    QScrollBar *bar = panel->verticalScrollBar();
    // The title's place in the scrolled content less 2 % of the visible height: with 450 pixels
    // visible that is int(9.0) = 9 above the title. The clamp covers a section too near the end to
    // be scrolled that far up.
    const int expected = std::clamp(title->mapTo(panel->widget(), QPoint()).y() -
                                        int(panel->viewport()->height() * 0.02),
                                    bar->minimum(), bar->maximum());
    // Without a range to scroll, the position check below would pass with nothing having moved.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_NEAR(bar->value(), expected, 2);
    ASSERT_TRUE(spinUntil([&] { return !s.highlighted(); }));
    EXPECT_FALSE(title->property("highlighted").toBool());

    const int before = panel->verticalScrollBar()->value();
    // The earlier animation must be gone first, or the search after the next jump would find it
    // and take it for a new one.
    ASSERT_TRUE(spinUntil(
        [&] { return !s.findChild<QPropertyAnimation *>(QStringLiteral("jumpAnimation")); }));
    s.jumpTo(QStringLiteral("nowhere"));
    // No section of that name: nothing scrolls.
    EXPECT_EQ(s.findChild<QPropertyAnimation *>(QStringLiteral("jumpAnimation")), nullptr);
    EXPECT_EQ(panel->verticalScrollBar()->value(), before);
    // The name is recorded as highlighted even though no section carries it.
    EXPECT_EQ(s.highlighted(), QStringLiteral("nowhere"));
    EXPECT_EQ(RecceSettingsScreenState::tapZone(10, 100), QStringLiteral("header"));
    EXPECT_EQ(RecceSettingsScreenState::tapZone(50, 100), QStringLiteral("sizes"));
    EXPECT_EQ(RecceSettingsScreenState::tapZone(90, 100), QStringLiteral("columns"));
}

// Choosing a logo writes the whole config to the backend without Save, while removing one changes
// only the config in memory until Save.
TEST_F(RecceSettingsTest, LogoIsScaledStoredAtOnceAndANonPictureIsRefused) {
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("logo.jpg"));
    QImage img(2000, 1000, QImage::Format_RGB32);
    img.fill(Qt::darkBlue);
    ASSERT_TRUE(img.save(big, "JPEG"));
    // The name promises a picture and the content is none, so the refusal must come from reading
    // the file and not from its extension.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closing writes the buffered text out, so the logo reader finds the content and not an empty
    // file.
    f.close();

    RecceSettingsScreenState &s = open();
    auto *project = child<QLineEdit>(QStringLiteral("projectField"));
    project->setText(QStringLiteral("Őszi forgatás"));
    // setText does not emit textEdited, the signal that typing gives, so the test sends it itself
    // for the page to take over the new name.
    emit project->textEdited(project->text());
    ASSERT_TRUE(runTask(s.setLogoFromFile(big)));
    ASSERT_TRUE(cfg.logo);
    const QImage stored = QImage::fromData(*cfg.logo, "PNG");
    // 2000 x 1000 is scaled by 0.3 to 600 x 300, keeping its proportions, and a JPEG is stored as
    // PNG.
    EXPECT_EQ(stored.size(), QSize(600, 300));
    // Stored at once with the change before it: the backend row holds both.
    const QString row = sqlValue(QStringLiteral("select config::text from public.team_pdf_config where team_id = $1"), {team});
    EXPECT_TRUE(row.contains(QStringLiteral("Őszi forgatás")));
    // 40 base64 characters hold the first 30 bytes of the logo, which take in the PNG signature
    // and the picture's size.
    EXPECT_TRUE(row.contains(QString::fromLatin1(cfg.logo->toBase64().left(40))));

    EXPECT_FALSE(runTask(s.setLogoFromFile(text)));
    EXPECT_EQ(QImage::fromData(*cfg.logo).size(), QSize(600, 300));
    auto *snack = screen->window()->findChild<QLabel *>(QStringLiteral("snackText"));
    ASSERT_NE(snack, nullptr);
    EXPECT_TRUE(snack->text().contains(QStringLiteral("notes.png")));

    // Remove and close without Save: the stored logo stays.
    const QString storedLogo = QString::fromLatin1(cfg.logo->toBase64().left(40));
    child<QPushButton>(QStringLiteral("removeLogoButton"))->click();
    EXPECT_FALSE(cfg.logo);
    screen->reject();
    screen.reset();
    const QString after = sqlValue(QStringLiteral("select config::text from public.team_pdf_config where team_id = $1"), {team});
    EXPECT_TRUE(after.contains(storedLogo));
}

TEST_F(RecceSettingsTest, SaveClosesWithTrueAndABackendFailureSaysWhereTheSettingsAre) {
    QWidget window;
    window.setLocale(QLocale(QLocale::Hungarian, QLocale::Hungary));
    window.resize(1200, 800);
    window.show();
    std::optional<bool> result;
    // A coroutine lambda reaches its captures through the lambda object, so it is kept in a named
    // variable that lives on while the page is open. `result` stays empty until the page closes,
    // which makes it the signal to wait for.
    auto run = [&]() -> QCoro::Task<> { result = co_await RecceSettingsScreen::showPage(&window, cfg, ReccePdfConfigStore(*client)); };
    runReported(run());
    QDialog *page = recce_screen_test::waitDialog(QStringLiteral("recceSettingsPage"));
    ASSERT_NE(page, nullptr);
    // Changed behind the open page's back; Save still stores it because the page reads the same
    // `cfg`.
    cfg.titleSize = 26;
    page->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(sqlValue(QStringLiteral("select config::text from public.team_pdf_config where team_id = $1"), {team})
                    .contains(QStringLiteral("26")));

    // The backend down: closes all the same, and says the settings stay on this computer.
    result.reset();
    runReported(run());
    page = recce_screen_test::waitDialog(QStringLiteral("recceSettingsPage"));
    ASSERT_NE(page, nullptr);
    testing_support::LocalBackend::shared().stop();
    page->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    // The longer limit allows for backend calls that must fail before the page can close.
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, 30s));
    // The backend is shared, so it is started again before the checks on the outcome.
    testing_support::LocalBackend::shared().start();
    // True even with the backend down: the result says that the user saved, and the message says
    // where the settings ended up.
    EXPECT_TRUE(*result);
    auto *snack = window.findChild<QLabel *>(QStringLiteral("snackText"));
    ASSERT_NE(snack, nullptr);
    EXPECT_TRUE(snack->text().contains(QStringLiteral("ezen a gépen")));
}

TEST_F(RecceSettingsTest, PicturesOfThePageInBothLanguagesAndThemes) {
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            // Theme and language are set before the page is built, and the page is dropped after
            // each picture, so none is drawn half in the old setting. Two themes, two languages
            // and two widths give eight files, such as recce_settings_1000_hu_light.
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            for (const int width : {1000, 1600}) {
                RecceSettingsScreenState &s = open(width);
                ASSERT_TRUE(spinUntil([&] { return !s.pages().isEmpty() && settled(s); }, 20s));
                spin(50ms);
                testing_support::savePng(screen.get(), QStringLiteral("recce_settings_%1_%2_%3")
                                                           .arg(width)
                                                           .arg(QString::fromLatin1(lang))
                                                           .arg(dark ? "dark" : "light"));
                screen.reset();
            }
        }
}

}  // namespace
