// Selection in the folder browser: clicks with Shift and Cmd, arrows in both views, select all,
// type-ahead and the key table, against a shown browser with its real key handling.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "services/frame/undo_service.h"
#include "support/event_markers.h"
#include "support/pool_rows.h"
#include "support/task_runner.h"
#include "screens/pool/browser/finder_browser.h"
#include "screens/pool/browser/finder_selection.h"

using testing_support::spinUntil;

namespace {

using pool_rows::dir;
using pool_rows::loc;

// Entries named e0 … e(n-1) in display order (locations only).
QList<FinderItem> entries(int n) {
    // Ids start at 1 while names and positions start at 0, so e0 has id 1 and e7 has id 8.
    QList<FinderItem> out;
    for (int i = 0; i < n; ++i) {
        const QByteArray name = "e" + QByteArray::number(i);
        out << FinderItem::ofLocation(loc(i + 1, name.constData()));
    }
    return out;
}

// Walks the items rather than the selection, so the indices come out in display order whatever
// order the keys were selected in. A selected key that belongs to no item is left out.
QList<int> selected(const FinderModel &m, const QList<FinderItem> &items) {
    QList<int> out;
    for (int i = 0; i < items.size(); ++i)
        if (m.sel.contains(items.at(i).key)) out << i;
    return out;
}

// Both ends are included: range(2, 5) gives 2, 3, 4, 5. With a greater than b the list is empty.
QList<int> range(int a, int b) {
    QList<int> out;
    for (int i = a; i <= b; ++i) out << i;
    return out;
}

// Sends the press straight to the browser, whichever widget has the focus, and handles it before
// returning. The accepted flag tells whether the browser used the key; repeat marks the press as
// one of a held key.
bool sendKey(FinderBrowser &b, int key, Qt::KeyboardModifiers mods = {}, const QString &text = {},
             bool repeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text, repeat);
    QApplication::sendEvent(&b, &press);
    return press.isAccepted();
}

// Member order matters: undo is declared before b, so the browser is destroyed first and its
// pointer to the undo service stays valid to the end. The steps from pushStep hold this, so the
// object has to stay where it was made.
struct Browser {
    UndoService undo;
    int undone = 0, redone = 0;
    std::unique_ptr<FinderBrowser> b;
    explicit Browser(QList<Location> locs, QJsonArray folders = {}) {
        b = std::make_unique<FinderBrowser>(
            std::move(locs), std::move(folders), nullptr, [](const Location &) {}, [] {},
            nullptr, [](std::optional<QString>) -> QCoro::Task<> { co_return; }, [] {});
        b->setUndoService(&undo);
        b->resize(820, 560);
        b->show();
        // Makes the browser the application's active window without waiting for the window system,
        // since a widget has the keyboard focus only inside the active window.
        QApplication::setActiveWindow(b.get());
    }
    // The first callback is the undo and the second the redo. They only count, and neither
    // suspends, so a counter has moved as soon as its callback was called.
    void pushStep() {
        undo.push(UndoAction{QStringLiteral("lépés"),
                             [this]() -> QCoro::Task<> {
                                 ++undone;
                                 co_return;
                             },
                             [this]() -> QCoro::Task<> {
                                 ++redone;
                                 co_return;
                             }});
    }
    // Lists the selected names in the order shown, not in the order selected. A key in the
    // selection that is not shown adds no name, so tests about such keys compare sel itself.
    QStringList names() const {
        QStringList out;
        for (const auto &it : b->shownItems())
            if (b->model().sel.contains(it.key)) out << it.name;
        return out;
    }
};

class FinderSelectionTest : public ::testing::Test {
protected:
    // The tests compare Hungarian texts, such as the count label's "1 kijelölve".
    void SetUp() override { kestrova::appLang().set(QStringLiteral("hu")); }
};

}  // namespace

TEST_F(FinderSelectionTest, ClickTable) {
    const auto items = entries(8);
    struct Step {
        int index;
        bool cmd, shift;
        QList<int> want;
    };
    // The rows run on one model, so each starts from the selection and anchor the row before left.
    // A plain Shift click replaces the selection: 2 to 5 shrinks to 2 to 3. Cmd on 7 leaves the
    // anchor there even when it deselects 7, which is why Cmd+Shift on 5 brings 5, 6 and 7 to the
    // 2 and 3 still selected.
    const Step steps[] = {
        {2, false, false, {2}},
        {5, false, true, range(2, 5)},
        {3, false, true, range(2, 3)},  // the anchor stays on 2
        {7, true, false, {2, 3, 7}},    // Cmd toggles in, the anchor moves to 7
        {7, true, false, {2, 3}},       // … and out again
        {5, true, true, {2, 3, 5, 6, 7}},  // Cmd+Shift adds the range 7 … 5
        {0, false, false, {0}},
    };
    FinderModel m;
    for (const auto &s : steps) {
        FinderSelection::tap(m, items, s.index, s.cmd, s.shift);
        EXPECT_EQ(selected(m, items), s.want) << "click " << s.index;
    }
    // Shift without an anchor acts as a plain click.
    FinderModel fresh;
    FinderSelection::tap(fresh, items, 4, false, true);
    EXPECT_EQ(selected(fresh, items), QList<int>{4});
    EXPECT_EQ(fresh.anchor, items.at(4).key);
}

TEST_F(FinderSelectionTest, ShiftClickWithAGoneAnchorAndControlAsCmd) {
    Browser w({loc(1, "a"), loc(2, "b"), loc(3, "c"), loc(4, "d")});
    auto &b = *w.b;
    b.model().sel = {QStringLiteral("l:2")};
    b.model().anchor = QStringLiteral("l:99");  // left behind by navigation
    // The focus is taken away first, so the check below proves that tapSelect itself brings it
    // back to the browser.
    b.clearFocus();
    b.tapSelect(3, Qt::ShiftModifier);
    // An anchor that is set but no longer among the entries leaves the selection unchanged. That
    // differs from having no anchor at all, where ClickTable expects a plain click.
    EXPECT_EQ(b.model().sel, QStringList{"l:2"});
    EXPECT_EQ(b.focusWidget(), &b);

    auto *canvas = b.findChild<QWidget *>(QStringLiteral("finderContent"));
    // entryRect is in the coordinates of the content widget, so its centre can be passed to a
    // click on that widget without conversion.
    const auto at = [&](int i) { return b.entryRect(i).center().toPoint(); };
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(0));
    // Control and Meta both have to act as Cmd: Control adds c to a, then Meta takes a out again
    // and leaves c.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ControlModifier, at(2));
    EXPECT_EQ(w.names(), (QStringList{"a", "c"}));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::MetaModifier, at(0));
    EXPECT_EQ(w.names(), QStringList{"c"});
    // Cmd+Shift adds the range from the anchor (a, reached by the last Cmd-click) to d.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, at(3));
    EXPECT_EQ(w.names(), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(FinderSelectionTest, ArrowTable) {
    const auto items = entries(11);
    using A = FinderSelection::Arrow;
    struct Case {
        const char *view;
        std::optional<int> from;  // none: nothing selected
        A arrow;
        int want;
    };
    // With 4 columns the 11 entries form rows 0–3, 4–7 and 8–10. Down from 9 would reach 13, so it
    // stops at the last entry, 10; Up from 2 stops at 0. In the list Left and Right step by one
    // like Up and Down. With nothing selected the move lands on 0.
    const Case cases[] = {
        {"icon", 9, A::Down, 10},  {"icon", 2, A::Up, 0},     {"icon", std::nullopt, A::Down, 0},
        {"icon", 5, A::Down, 9},   {"icon", 5, A::Right, 6},  {"icon", 0, A::Left, 0},
        {"icon", std::nullopt, A::Left, 0},
        {"list", 5, A::Down, 6},   {"list", 5, A::Up, 4},     {"list", 5, A::Right, 6},
        {"list", 5, A::Left, 4},   {"list", 10, A::Down, 10},
    };
    for (const auto &c : cases) {
        FinderModel m;
        m.view = QString::fromLatin1(c.view);
        // Set for the list cases too, which shows that the list ignores the column count: Down
        // from 5 gives 6 there, not 9.
        m.cols = 4;
        if (c.from) {
            m.sel = {items.at(*c.from).key};
            m.anchor = items.at(*c.from).key;
        }
        // Without Shift the entry landed on replaces the selection and becomes the anchor, also
        // when the move could not leave its place, as with Left from 0.
        EXPECT_EQ(FinderSelection::move(m, items, c.arrow, false), c.want)
            << c.view << " from " << c.from.value_or(-1);
        EXPECT_EQ(selected(m, items), QList<int>{c.want});
        EXPECT_EQ(m.anchor, items.at(c.want).key);
    }
    // Shift adds the entry landed on, not those passed over.
    FinderModel m;
    m.cols = 4;
    FinderSelection::tap(m, items, 1, false, false);
    // The second step starts from the entry the first one landed on: 1, then 5, then 9, in steps
    // of 4 columns.
    FinderSelection::move(m, items, A::Down, true);
    FinderSelection::move(m, items, A::Down, true);
    EXPECT_EQ(selected(m, items), (QList<int>{1, 5, 9}));
    FinderModel empty;
    // With no entries there is nothing to land on, so the result is empty rather than index 0.
    EXPECT_EQ(FinderSelection::move(empty, {}, A::Down, false), std::nullopt);
}

TEST_F(FinderSelectionTest, KeyTable) {
    // The folder is shown before the locations, and these go by name: Mappa, Alma, Kalap, Kávé and
    // so on. The indices and arrow steps below count on this order.
    Browser w({loc(1, "Alma"), loc(2, "Kávé"), loc(3, "Kalap"), loc(4, "Körte"), loc(5, "Málna")},
              {dir("F", "Mappa")});
    auto &b = *w.b;
    const int n = int(b.shownItems().size());
    ASSERT_EQ(n, 6);

    EXPECT_TRUE(sendKey(b, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(b.model().sel.size(), n);  // Shift does not matter
    // With Alt the same key deselects everything, and the anchor goes too, so a later Shift click
    // or arrow has no old starting point.
    EXPECT_TRUE(sendKey(b, Qt::Key_A, Qt::MetaModifier | Qt::AltModifier));
    EXPECT_TRUE(b.model().sel.isEmpty());
    EXPECT_EQ(b.model().anchor, std::nullopt);

    // Two steps are pushed so that one is left after the first undo; if a repeated press undid as
    // well, the count would reach 2.
    w.pushStep();
    w.pushStep();
    EXPECT_TRUE(sendKey(b, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier));  // Alt ignored
    ASSERT_TRUE(spinUntil([&] { return w.undone == 1; }));
    // A held Cmd+Z undoes once.
    sendKey(b, Qt::Key_Z, Qt::ControlModifier, {}, true);
    sendKey(b, Qt::Key_Z, Qt::ControlModifier, {}, true);
    ASSERT_TRUE(testing_support::spinPosted());  // an undo of the repeats would have run by then
    EXPECT_EQ(w.undone, 1);
    EXPECT_TRUE(sendKey(b, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_TRUE(spinUntil([&] { return w.redone == 1; }));

    // Arrows: a held Down keeps moving; with nothing selected the first entry.
    EXPECT_TRUE(sendKey(b, Qt::Key_Down));
    EXPECT_EQ(w.names(), QStringList{"Mappa"});
    // The selection outlives the change of view: from Mappa the two repeated presses go to Alma
    // and then Kalap. Had it been lost, they would end on Alma.
    b.setView(QStringLiteral("list"));
    sendKey(b, Qt::Key_Down, {}, {}, true);
    sendKey(b, Qt::Key_Down, {}, {}, true);
    EXPECT_EQ(w.names(), QStringList{"Kalap"});
    sendKey(b, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(w.names(), (QStringList{"Kalap", "Kávé"}));

    // Enter renames only one selected entry; the keypad's Enter and forward Delete are unbound.
    EXPECT_TRUE(sendKey(b, Qt::Key_Return));
    // Two entries are selected here: the key counts as used, yet no rename starts.
    EXPECT_EQ(b.model().renaming, std::nullopt);
    sendKey(b, Qt::Key_Escape);
    EXPECT_TRUE(b.model().sel.isEmpty());
    b.tapSelect(2, {});
    EXPECT_FALSE(sendKey(b, Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_EQ(b.model().renaming, std::nullopt);
    EXPECT_FALSE(sendKey(b, Qt::Key_Delete, Qt::ControlModifier));
    // Lets queued events run first, so a confirmation dialog that opened late would be found by
    // the next check.
    QApplication::processEvents();
    EXPECT_EQ(b.findChild<QDialog *>(QStringLiteral("finderDeleteConfirm")), nullptr);

    EXPECT_TRUE(sendKey(b, Qt::Key_Return));
    ASSERT_EQ(b.model().renaming, b.model().sel.first());
    ASSERT_NE(b.renameEditor(), nullptr);
    // The editor opens with the whole name selected, so typing replaces it.
    EXPECT_EQ(b.renameEditor()->selectedText(), QStringLiteral("Kalap"));
    // While renaming the browser acts on no key.
    const QStringList before = b.model().sel;
    const int undone = w.undone;
    for (const auto &[key, mods] : std::initializer_list<std::pair<int, Qt::KeyboardModifiers>>{
             {Qt::Key_Down, {}}, {Qt::Key_Return, {}}, {Qt::Key_Z, Qt::ControlModifier},
             {Qt::Key_A, Qt::ControlModifier}}) {
        // onKey is called directly because its result says whether the browser used the key,
        // without a focused editor or a parent coming into it.
        QKeyEvent e(QEvent::KeyPress, key, mods);
        EXPECT_FALSE(b.onKey(&e)) << key;
    }
    ASSERT_TRUE(testing_support::spinPosted());
    EXPECT_EQ(b.model().sel, before);
    // The redo above left steps that could be undone, so an undo during the rename would raise
    // this count.
    EXPECT_EQ(w.undone, undone);
}

TEST_F(FinderSelectionTest, TypeAhead) {
    Browser w({loc(1, "Alma"), loc(2, "Kávé"), loc(3, "Kalap"), loc(4, "Körte"), loc(5, "Málna")});
    auto &b = *w.b;
    EXPECT_TRUE(sendKey(b, Qt::Key_K, {}, QStringLiteral("k")));
    EXPECT_EQ(w.names(), QStringList{"Kalap"});  // "kalap" < "kávé" < "körte"
    EXPECT_TRUE(sendKey(b, Qt::Key_A, {}, QStringLiteral("A")));
    // Typed letters are kept in lower case, so "k" and "A" make "ka", which still fits the entry
    // already selected.
    EXPECT_EQ(b.typeBuffer(), QStringLiteral("ka"));
    EXPECT_EQ(w.names(), QStringList{"Kalap"});
    // Accents count, so "kav" does not find Kávé. A prefix without a match is still taken as
    // typing and leaves the selection alone.
    EXPECT_TRUE(sendKey(b, Qt::Key_V, {}, QStringLiteral("v")));  // "kav": no such name
    EXPECT_EQ(w.names(), QStringList{"Kalap"});
    // The next letter has to start a new prefix; typed too early, it would make "kavm" and match
    // nothing.
    ASSERT_TRUE(spinUntil([&] { return b.typeBuffer().isEmpty(); }));  // after 800 ms
    EXPECT_TRUE(sendKey(b, Qt::Key_M, {}, QStringLiteral("m")));
    EXPECT_EQ(w.names(), QStringList{"Málna"});
    // Blanks and keys without a character are not typed.
    QKeyEvent blank(QEvent::KeyPress, Qt::Key_Space - 1, Qt::NoModifier, QStringLiteral(" \u00a0"));
    EXPECT_FALSE(b.onKey(&blank));  // two characters
    QKeyEvent none(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    EXPECT_FALSE(b.onKey(&none));
    EXPECT_EQ(b.typeBuffer(), QStringLiteral("m"));
}

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on to the widget; true would swallow the paint.
        return false;
    }
};

}  // namespace

TEST_F(FinderSelectionTest, AnArrowStepOrATypedLetterChangesOnlyTheSelectionAndTheScroll) {
    QList<Location> locs;
    // The numbers are padded to two digits so that sorting by name follows them: "Hely 09" comes
    // before "Hely 10". The folder goes before them all, so entry 40 is "Hely 39".
    for (int i = 0; i < 80; ++i) locs << loc(i + 1, QStringLiteral("Hely %1").arg(i, 2, 10, QLatin1Char('0')).toUtf8().constData());
    Browser w(locs, {dir("F", "Mappa")});
    auto &b = *w.b;
    b.setView(QStringLiteral("list"));
    int rebuilds = 0;
    QObject::connect(&b, &FinderBrowser::rebuilt, &b, [&] { ++rebuilds; });
    QWidget *content = b.findChild<QWidget *>(QStringLiteral("finderContent"));
    PaintCounter painted;
    content->installEventFilter(&painted);
    auto *counts = b.findChild<QLabel *>(QStringLiteral("finderCounts"));
    auto *bar = b.scrollArea()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    const QList<FinderItem> before = b.shownItems();

    b.tapSelect(0, {});
    // Counting starts after the first selection, so only the arrow steps and the typed letter can
    // add to it.
    rebuilds = 0;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(sendKey(b, Qt::Key_Down));
    EXPECT_EQ(w.names(), QStringList{before.at(40).name});
    EXPECT_TRUE(counts->text().endsWith(QStringLiteral("· 1 kijelölve"))) << counts->text().toStdString();
    // The landed entry scrolls into view, and the marks are painted again.
    EXPECT_TRUE(spinUntil([&] {
        // entryRect is in content coordinates, so its bottom is compared with the scroll offset
        // plus the viewport's height. An offset above 0 shows that the list really scrolled from
        // the top.
        const QRectF r = b.entryRect(40);
        return bar->value() > 0 && r.bottom() <= bar->value() + b.scrollArea()->viewport()->height();
    }));
    // The forty steps have painted already, so the counter is cleared to measure the Shift step
    // alone. Painting happens in the event loop, hence the wait below.
    painted.paints = 0;
    sendKey(b, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(w.names(), (QStringList{before.at(39).name, before.at(40).name}));
    EXPECT_TRUE(counts->text().endsWith(QStringLiteral("· 2 kijelölve")));
    EXPECT_TRUE(spinUntil([&] { return painted.paints > 0; }));

    // Mappa is the only name that starts with M, so the letter jumps from entry 39 or 40 back to
    // entry 0.
    EXPECT_TRUE(sendKey(b, Qt::Key_M, {}, QStringLiteral("m")));
    EXPECT_EQ(w.names(), QStringList{"Mappa"});
    // Nothing of the folder was built again.
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(b.shownItems().size(), before.size());
}
