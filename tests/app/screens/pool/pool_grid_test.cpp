// The pool's card grid and status chip: the layout table, drops on a real grid, the photo
// source rules, the chip's writes against the local backend (and its failure), and pictures.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointingDevice>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>
#include <memory>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "models/contract_status.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "screens/pool/pool_grid.h"
#include "screens/pool/pool_list.h"
#include "screens/pool/status_chip.h"
#include "services/files/image_upload_service.h"
#include "services/files/local_image_store.h"
#include "services/files/net_picture_cache.h"
#include "support/local_backend.h"
#include "support/png.h"
#include "support/project_fixture.h"
#include "support/task_runner.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The one backend is shared by the tests that use it, so a test that stops it has to start it
// again before another needs it.
LocalBackend &lb() { return LocalBackend::shared(); }

// Sets the id and the name alone; status, pictures, sets and contract data stay at their defaults,
// so a test adds just the fields its rule depends on.
Location loc(qint64 id, const QString &nev) {
    Location l;
    l.id = id;
    l.nev = nev;
    return l;
}

// ---- Layout

TEST(PoolGridLayout, Table) {
    // One row of the table: the width and the wished card width go in, the column count and the
    // margins are expected back.
    struct Case {
        double w, card;
        int cols;
        double left, right, bottom;
    };
    // The expected counts agree with width over card width: 1000 / 300 is 3.3 and gives 3, 250 /
    // 300 still gives 1, and 5000 / 300 is 16.7 but stays at 8. The pair 699 and 700 pins both
    // sides of the width where the margins change from 12, 12, 16 to 32 all round.
    const Case cases[] = {
        {1000, 300, 3, 32, 32, 32}, {699, 300, 2, 12, 12, 16}, {700, 300, 2, 32, 32, 32},
        {250, 300, 1, 12, 12, 16},  {2400, 300, 8, 32, 32, 32}, {5000, 300, 8, 32, 32, 32},
    };
    for (const Case &c : cases) {
        const RacsLayout l = RacsLayout::at(c.w, c.card);
        EXPECT_EQ(l.cols, c.cols) << c.w;
        EXPECT_EQ(l.left, c.left) << c.w;
        EXPECT_EQ(l.right, c.right) << c.w;
        EXPECT_EQ(l.bottom, c.bottom) << c.w;
        EXPECT_NEAR(l.cellW / l.cellH, 0.82, 1e-9);
    }
    // The step from one row to the next: (1000 - 64 - 2 × 20) / 3 is a cell 298.667 wide, divided
    // by 0.82 it is 364.228 high, and the gap of 20 makes 384.228, within the tolerance.
    EXPECT_NEAR(RacsLayout::at(1000, 300).rowExtent, 384.227, 0.001);
}

// ---- Drops on a real grid

struct Calls {
    // What the grid's callbacks reported, in call order. A reorder is the dragged id with its new
    // index; a merge is the dragged id first, then the id of the card it was dropped on.
    QList<std::pair<qint64, qsizetype>> reorders;
    QList<std::pair<qint64, qint64>> merges;
    QList<qint64> opened, selectedClicks;
};

// Gives the grid tests a fixed theme, language and card width, so that pixel positions can be
// worked out by hand. The width is an app-wide setting, which is why it is saved in SetUp and put
// back in TearDown.
class PoolGrid : public ::testing::Test {
protected:
    void SetUp() override {
        // A function-local static runs its initializer once in the process, so the fonts are
        // installed for the first test of the fixture and not again.
        static const bool fonts = [] {
            KvoFonts::install();
            return true;
        }();
        (void)fonts;
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
        // Read before the next line overwrites it; in the other order TearDown would put back 250
        // instead of the earlier width.
        oldWidth = poolCardWidth().value();
        poolCardWidth().set(250);
    }
    void TearDown() override { poolCardWidth().set(oldWidth); }

    // Three columns of exactly 250 px: 3 × 250 + 2 × 20 + 64.
    void make(Racs &racs, QList<Location> rows, Calls &calls) {
        // The callbacks below write into `calls` by reference, so it has to be alive whenever the
        // grid may call them.
        RacsArgs a;
        a.locations = std::move(rows);
        a.onOpen = [&calls](const Location &l) { calls.opened << l.id; };
        // The coroutine finishes without ever suspending, so the record is complete as soon as the
        // call returns. The location comes by value, which keeps it valid for the whole coroutine.
        a.onReorder = [&calls](Location l, qsizetype i) -> QCoro::Task<> {
            calls.reorders.append({l.id, i});
            co_return;
        };
        a.onMerge = [&calls](Location x, Location y) -> QCoro::Task<> {
            calls.merges.append({x.id, y.id});
            co_return;
        };
        a.onSelect = [&calls](const Location &l, Qt::KeyboardModifiers) { calls.selectedClicks << l.id; };
        // Selection is asked for card by card from `sel`, so changing the list alone tells the
        // grid nothing. A test changes `sel` first and then sets `tick`, which is the signal to
        // redraw.
        a.selected = [this](qint64 id) { return sel.contains(id); };
        a.selTick = &tick;
        // A vertical scroll bar would take its width from the viewport, and the cards would no
        // longer be exactly 250 px wide.
        racs.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        racs.resize(854, 900);
        racs.setArgs(std::move(a));
        racs.show();
        QApplication::processEvents();
    }

    // A drag of `dragged` moved to `fraction` of card `index`'s width and dropped there.
    static bool dropAt(Racs &racs, qint64 dragged, qsizetype index, double fraction,
                       bool drop = true) {
        // With 250 px columns, 20 px gaps and a left margin of 32, the card at index 2 starts at x
        // = 32 + 2 × 270 = 572, so a fraction of 0.32 lands on x = 652.
        const QRectF r = racs.cardRect(index);
        // The cards are 250 px wide at whole-pixel offsets, so 32 % and 68 % fall on pixels.
        const QPoint pos(qRound(r.left() + fraction * r.width()), qRound(r.center().y()));
        QMimeData mime;
        // The payload is the dragged location's id as decimal text under the grid's own type;
        // nothing else tells the grid which card is moving.
        mime.setData(Racs::kMime, QByteArray::number(dragged));
        // As a real drag delivers them: an enter (which makes the viewport the drag's target),
        // a move, then the drop or a leave.
        QDragEnterEvent enter(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(racs.viewport(), &enter);
        // A refused enter ends the attempt here, as the move and the drop would not follow in a
        // real drag either.
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(racs.viewport(), &move);
        // Without the drop no leave is sent, so the grid keeps its hover target. The tests read
        // that state afterwards, and the picture test photographs it.
        if (!drop) return move.isAccepted() && move.dropAction() == Qt::MoveAction;
        QDropEvent dropEv(QPointF(pos), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(racs.viewport(), &dropEv);
        // Lets work that the drop put in the event queue run before the caller looks at the
        // recorded calls.
        QApplication::processEvents();
        return dropEv.isAccepted() && dropEv.dropAction() == Qt::MoveAction;
    }

    // The value here is a placeholder until SetUp stores the real setting.
    double oldWidth = 300;
    QList<qint64> sel;
    // Its number has no meaning of its own; setting a different one is what notifies the grid.
    Observable<int> tick{0};
};

TEST_F(PoolGrid, DropZonesAndIndexes) {
    Racs racs;
    Calls calls;
    // B, A, C, D: A stands right after B.
    make(racs, {loc(2, "B"), loc(1, "A"), loc(3, "C"), loc(4, "D")}, calls);
    // The exact percentages below rest on this geometry, so the test stops here if it does not
    // hold: 32 % of 250 is 80 px and 68 % is 170 px, both whole.
    ASSERT_EQ(racs.gridLayout().cols, 3);
    ASSERT_EQ(racs.gridLayout().cellW, 250);
    EXPECT_EQ(gridCols, 3);

    EXPECT_TRUE(dropAt(racs, 4, 2, 0.32));  // D at exactly 32 % of C: before C
    EXPECT_TRUE(dropAt(racs, 4, 2, 0.50));  // D on the middle of C: merge, dragged first
    EXPECT_TRUE(dropAt(racs, 4, 0, 0.68));  // D at exactly 68 % of B: after B
    EXPECT_TRUE(dropAt(racs, 1, 0, 0.95));  // A on B's right edge: B + 1 without A, A stays
    EXPECT_TRUE(dropAt(racs, 1, 3, 0.99));  // A on the last card's right edge: the end
    // The index counts the list with the dragged card taken out. D before C: B, A, C remain and C
    // is at 2. D after B gives 1. A after B: B, C, D remain, so 1, which is where A already stood,
    // and the callback still runs. A after D gives 3, the end of that list.
    const QList<std::pair<qint64, qsizetype>> reorders{{4, 2}, {4, 1}, {1, 1}, {1, 3}};
    EXPECT_EQ(calls.reorders, reorders);
    EXPECT_EQ(calls.merges, (QList<std::pair<qint64, qint64>>{{4, 3}}));
    // A finished drop clears the whole drag state; a leftover id would keep a card marked as the
    // target.
    EXPECT_FALSE(racs.dragId() || racs.insertId() || racs.mergeId());

    // A card refuses itself and leaves the drag state without a target.
    calls.reorders.clear();
    // Card C has id 3 and index 2, so this drags it over itself, first as a hover and then as a
    // drop.
    EXPECT_FALSE(dropAt(racs, 3, 2, 0.5, false));
    EXPECT_FALSE(racs.mergeId() || racs.insertId());
    EXPECT_FALSE(dropAt(racs, 3, 2, 0.5));
    // The merge list was not cleared above, so its one entry is still the earlier merge of D into
    // C.
    EXPECT_TRUE(calls.reorders.isEmpty() && calls.merges.size() == 1);

    // A hover sets one target at a time.
    dropAt(racs, 1, 2, 0.5, false);
    // At 50 % card C is the merge target; at 90 % the same card becomes the insert target instead,
    // with the marker after it. Each hover has to clear the kind set by the one before.
    EXPECT_EQ(racs.mergeId(), 3);
    EXPECT_FALSE(racs.insertId());
    dropAt(racs, 1, 2, 0.9, false);
    EXPECT_EQ(racs.insertId(), 3);
    EXPECT_TRUE(racs.insertAfter());
    EXPECT_FALSE(racs.mergeId());
    // The hovers above ended without a drop or a leave, so the state is still set and this call
    // alone has to clear it.
    racs.reset();
    EXPECT_FALSE(racs.dragId() || racs.insertId() || racs.mergeId() || racs.insertAfter());
}

TEST_F(PoolGrid, PressSelectsDoubleClickOpensAndSelectionRedrawsOnly) {
    Racs racs;
    Calls calls;
    make(racs, {loc(1, "A"), loc(2, "B")}, calls);
    // Index 1 is card B, whose id is 2; the expected values below are ids, not indexes.
    const QPoint middle = racs.cardRect(1).center().toPoint();
    QTest::mousePress(racs.viewport(), Qt::LeftButton, {}, middle);
    QTest::mouseRelease(racs.viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(calls.selectedClicks, QList<qint64>{2});  // on the press, once
    QTest::mouseDClick(racs.viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(calls.opened, QList<qint64>{2});
    // A press on the chip or the menu button neither selects nor opens.
    calls.selectedClicks.clear();
    QTest::mousePress(racs.viewport(), Qt::LeftButton, {}, racs.chipRect(0).center());
    // An open popup menu takes the mouse input, so it is closed before the next press. That the
    // test gets here at all shows that the press does not wait for the menu to close.
    if (auto *m = racs.findChild<QMenu *>(QStringLiteral("statusChipMenu"))) m->close();
    QTest::mousePress(racs.viewport(), Qt::LeftButton, {}, racs.cornerRect(0).center());
    if (auto *m = racs.findChild<QMenu *>(QStringLiteral("cardMenu"))) {
        QStringList keys;
        // Checks the entries by the key stored in their data, not by their text, so the result
        // does not depend on the language. The order counts; separators carry no key and are
        // skipped.
        for (QAction *a : m->actions())
            if (!a->isSeparator()) keys << a->data().toString();
        EXPECT_EQ(keys, (QStringList{"open", "ren", "dup", "folder", "del"}));
        m->close();
    } else {
        // Records the failure and goes on, so the selection checks below still run.
        ADD_FAILURE() << "no card menu";
    }
    EXPECT_TRUE(calls.selectedClicks.isEmpty());
    // A selection change repaints without laying the grid out again.
    const int layouts = racs.layoutCount();
    // The order matters: the repaint set off by the tick asks `selected` again, and has to find id
    // 1 already in the list.
    sel << 1;
    tick.set(1);
    QApplication::processEvents();
    const QImage shot = racs.viewport()->grab().toImage();
    // Halfway along the top edge of card A and 1.5 px down, a point inside the selection frame and
    // away from the rounded corners and the photo.
    const QPointF frame = racs.cardRect(0).topLeft() + QPointF(racs.cardRect(0).width() / 2, 1.5);
    const QColor c(shot.pixel(frame.toPoint()));
    // Ranges instead of one exact colour: the pixel has to be clearly red, while blending at the
    // edge of the frame may shift it a little.
    EXPECT_TRUE(c.red() > 220 && c.green() < 140 && c.blue() < 140) << c.name().toStdString();
    EXPECT_EQ(racs.layoutCount(), layouts);
}

// A tap with a touch screen, a pen or a touchpad selects as it is released, once; a mouse selects
// on the press and its release adds nothing. Cards and list rows keep the same rule.
TEST_F(PoolGrid, OtherPointersSelectOnRelease) {
    QPointingDevice *touch = QTest::createTouchDevice();
    const QPointingDevice pen(QStringLiteral("test pen"), 9101, QInputDevice::DeviceType::Stylus,
                              QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position,
                              1, 2);
    const QPointingDevice pad(QStringLiteral("test touchpad"), 9102,
                              QInputDevice::DeviceType::TouchPad, QPointingDevice::PointerType::Finger,
                              QInputDevice::Capability::Position, 1, 2);
    // Builds the mouse event by hand because it has to carry the given device, which is how the
    // receiver can tell a pen or a touchpad from a mouse.
    auto send = [](QWidget *w, QEvent::Type type, QPoint at, const QPointingDevice *device) {
        // The set of held buttons describes the state after the event: the left button is down
        // after a press, and none is after the release.
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent ev(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, held,
                       Qt::NoModifier, device);
        QApplication::sendEvent(w, &ev);
    };
    // A widget with a point on its second entry, so the same steps can run on the grid and on the
    // list.
    struct View {
        QAbstractScrollArea *area;
        QPoint at;
    };
    Racs racs;
    Calls calls;
    make(racs, {loc(1, "A"), loc(2, "B")}, calls);
    Lista lista;
    ListaArgs la;
    la.locations = {loc(1, "A"), loc(2, "B")};
    // The list reports into the same record as the grid. That works because the loop clears the
    // record before each device and drives one view at a time.
    la.onSelect = [&calls](const Location &l, Qt::KeyboardModifiers) { calls.selectedClicks << l.id; };
    lista.resize(600, 400);
    lista.setArgs(std::move(la));
    lista.show();
    QApplication::processEvents();
    const View views[] = {{&racs, racs.cardRect(1).center().toPoint()},
                          {&lista, lista.rowRect(1).center().toPoint()}};
    for (const View &v : views) {
        QWidget *vp = v.area->viewport();
        SCOPED_TRACE(v.area->metaObject()->className());
        for (const QPointingDevice *device : {static_cast<const QPointingDevice *>(&pen), &pad}) {
            calls.selectedClicks.clear();
            send(vp, QEvent::MouseButtonPress, v.at, device);
            EXPECT_TRUE(calls.selectedClicks.isEmpty()) << device->name().toStdString();
            send(vp, QEvent::MouseButtonRelease, v.at, device);
            EXPECT_EQ(calls.selectedClicks, QList<qint64>{2}) << device->name().toStdString();
        }
        // A real touch: Qt turns the unhandled touch into mouse events of the touch screen.
        calls.selectedClicks.clear();
        // The sequence object is a temporary that sends its touch points when it is destroyed at
        // the end of the statement, so press and release go out as two separate events. Positions
        // are given in window coordinates, hence the mapping from the viewport.
        QTest::touchEvent(vp->window(), touch).press(0, vp->mapTo(vp->window(), v.at), vp->window());
        QApplication::processEvents();
        EXPECT_TRUE(calls.selectedClicks.isEmpty());
        QTest::touchEvent(vp->window(), touch).release(0, vp->mapTo(vp->window(), v.at), vp->window());
        QApplication::processEvents();
        EXPECT_EQ(calls.selectedClicks, QList<qint64>{2});
        // The mouse: on the press, not again on the release.
        calls.selectedClicks.clear();
        // The count is checked after the press and again after the release: a view that selected
        // on both would show id 2 twice.
        QTest::mousePress(vp, Qt::LeftButton, {}, v.at);
        EXPECT_EQ(calls.selectedClicks, QList<qint64>{2});
        QTest::mouseRelease(vp, Qt::LeftButton, {}, v.at);
        EXPECT_EQ(calls.selectedClicks, QList<qint64>{2});
    }
}

// ---- Photo sources

TEST(PoolThumb, Precedence) {
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    // The client's base address decides which plain http pictures count as the app's own, so it
    // has to be set before the sources are judged.
    backend::BackendClient::init(QStringLiteral("http://127.0.0.1:5999"), QStringLiteral("k"),
                                 options);
    runTask(LocalImageStore::instance().load());
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("a.png"));
    QImage(8, 8, QImage::Format_RGB32).save(png);
    // Ties the copied file to location 9001 and returns the path under which it is stored, which
    // is the value expected for that id.
    const QString local = runTask(LocalImageStore::instance().copyIn(png, "png", 9001));
    using K = PoolThumbSource::Kind;
    struct Case {
        qint64 id;
        std::optional<QString> sm, full;
        K kind;
        QString value;
    };
    const QString a = QStringLiteral("https://cdn.example.org/a_sm.jpg");
    const QString b = QStringLiteral("https://cdn.example.org/a.jpg");
    const QString own = QStringLiteral("http://127.0.0.1:5999/storage/v1/object/public/x.jpg");
    // A local copy wins over both addresses, then comes the small cover, and the full one is used
    // when the small one is null or empty. A small address that is present but refused does not
    // fall through: the file, ftp and foreign http rows expect no picture although the full
    // address is a valid https one. Plain http passes for the backend's own address.
    const Case cases[] = {
        {9001, a, b, K::Local, local},
        {1, a, b, K::Url, a},
        {1, QString(), b, K::Url, b},
        {1, std::nullopt, b, K::Url, b},
        {1, std::nullopt, std::nullopt, K::None, {}},
        {1, QString(), QString(), K::None, {}},
        {1, QStringLiteral("file:///etc/passwd"), b, K::None, {}},
        {1, QStringLiteral("http://elsewhere.example.org/x.jpg"), b, K::None, {}},
        {1, QStringLiteral("ftp://cdn.example.org/x.jpg"), b, K::None, {}},
        {1, own, b, K::Url, own},
    };
    for (const Case &c : cases) {
        Location l = loc(c.id, "x");
        l.kep_url_sm = c.sm;
        l.kep_url = c.full;
        const PoolThumbSource s = PoolThumbSource::of(l);
        EXPECT_EQ(s.kind, c.kind) << c.sm.value_or("none").toStdString();
        EXPECT_EQ(s.value, c.value) << c.sm.value_or("none").toStdString();
    }
}

// Renders the photo of `l` into a box and tells whether it is the placeholder (its tint in the
// corner and the icon's ink in the middle).
bool showsPlaceholder(const Location &l) {
    // The host is declared before the thumb and so outlives it; locals are destroyed in reverse
    // order.
    QWidget host;
    PoolThumb thumb(&host, 640);
    QImage shot(200, 150, QImage::Format_ARGB32);
    // Both images start from the same loud colour, so a pixel that only one of them paints makes
    // the comparison fail.
    shot.fill(Qt::magenta);
    {
        // The inner block ends the painter before the image is compared.
        QPainter p(&shot);
        thumb.paint(p, QRectF(0, 0, 200, 150), l);
    }
    QImage placeholder(200, 150, QImage::Format_ARGB32);
    placeholder.fill(Qt::magenta);
    {
        QPainter p(&placeholder);
        PoolCard::paintNincsKep(p, QRectF(0, 0, 200, 150));
    }
    // Compares every pixel with the placeholder drawn directly. The photo was painted just once,
    // so false means no more than that the placeholder was not shown; it does not prove that the
    // picture was.
    return shot == placeholder;
}

TEST(PoolThumb, UnreadableAndRefusedShowThePlaceholder) {
    Kvo::apply(ThemeMode::Light);
    runTask(LocalImageStore::instance().load());
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.jpg"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The store goes by the given extension and takes the file, as the next assertion shows,
        // so the trouble comes up only when the picture is decoded for painting.
        f.write("not a picture at all");
    }
    const QString stored = runTask(LocalImageStore::instance().copyIn(bad, "jpg", 9201));
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_TRUE(showsPlaceholder(loc(9201, "x")));
    // Here there is an address, but one whose scheme is refused; the location after it has no
    // source at all. Both have to look the same to the user.
    Location refused = loc(9202, "x");
    refused.kep_url = QStringLiteral("file:///etc/hosts");
    EXPECT_TRUE(showsPlaceholder(refused));
    EXPECT_TRUE(showsPlaceholder(loc(9203, "x")));
    // A readable local copy is no placeholder.
    const QString good = dir.filePath(QStringLiteral("good.png"));
    QImage(40, 30, QImage::Format_RGB32).save(good);
    runTask(LocalImageStore::instance().copyIn(good, "png", 9204));
    EXPECT_FALSE(showsPlaceholder(loc(9204, "x")));
}

// Network pictures through the shared cache: the small cover URL first, an empty one falls to
// the cover URL; a tinted box while it loads, the picture once it is there, the placeholder for
// an address that answers 404.
class PoolThumbNet : public project_fixture::SignedInProject {
protected:
    void SetUp() override {
        // The base set-up comes first; after it the shared client is pointed at the local backend,
        // so that the plain http address of an uploaded picture is accepted as the app's own.
        SignedInProject::SetUp();
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient::init(lb().url(), lb().anonKey(), options);
    }
};

TEST_F(PoolThumbNet, LoadsThroughTheCacheAndA404ShowsThePlaceholder) {
    Kvo::apply(ThemeMode::Light);
    QImage picture(300, 200, QImage::Format_RGB32);
    // One flat colour, stored as PNG without loss, lets the test compare the middle pixel exactly
    // after upload, download and scaling.
    picture.fill(QColor(30, 60, 200));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    const QString url = runTask(ImageUploadService(*client).upload(png, QStringLiteral("png")));
    ASSERT_FALSE(url.isEmpty());
    // On the backend's own address, so the source rules accept it and it fails only when it is
    // fetched.
    const QString missing =
        lb().url() + QStringLiteral("/storage/v1/object/public/public/nothing_here.jpg");

    QWidget host;
    host.resize(200, 150);
    PoolThumb thumb(&host, 640, 0);
    // Painting is what asks for the picture, so the test paints to start a load and paints again
    // to see how far it has come.
    auto paint = [&](const Location &l) {
        QImage shot(200, 150, QImage::Format_ARGB32);
        shot.fill(Qt::magenta);
        QPainter p(&shot);
        thumb.paint(p, QRectF(0, 0, 200, 150), l);
        // The painter has to let go of the image before it is returned; otherwise it would still
        // be active on it at that moment.
        p.end();
        return shot;
    };
    Location good = loc(9301, "x");
    good.kep_url_sm = QString();
    good.kep_url = url;
    EXPECT_EQ(PoolThumbSource::of(good).value, url);
    paint(good);
    EXPECT_EQ(thumb.shown(9301), PoolThumb::Shown::Loading);
    // The download finishes in the event loop, so the condition paints anew on each round until
    // the picture is there.
    ASSERT_TRUE(spinUntil([&] {
        paint(good);
        return thumb.shown(9301) == PoolThumb::Shown::Picture;
    }));
    EXPECT_EQ(paint(good).pixelColor(100, 75), QColor(30, 60, 200));

    Location gone = loc(9302, "x");
    // The full address is a working one, yet the placeholder is expected: the fallback depends on
    // the small address being empty, not on its download failing.
    gone.kep_url_sm = missing;
    gone.kep_url = url;
    paint(gone);
    ASSERT_TRUE(spinUntil([&] {
        paint(gone);
        return thumb.shown(9302) == PoolThumb::Shown::Placeholder;
    }));
    // The failure is kept in the shared cache under the address itself.
    EXPECT_TRUE(NetPictureCache::instance().failed(missing));
}

// ---- Card content

TEST(PoolCardContent, NamesSetsAndContractIcons) {
    // An app-wide setting, put back below so that later tests see the value they would have seen
    // anyway.
    const bool oldSet = poolCardElsoSet().value();
    Location l = loc(1, "Villa");
    l.set_nevek = QStringList{QStringLiteral("Konyha"), QStringLiteral("Kert")};
    poolCardElsoSet().set(true);
    EXPECT_EQ(PoolCard::setOf(l), QStringLiteral("Konyha"));
    EXPECT_TRUE(PoolCard::setOf(loc(2, "Gyár")).isEmpty());
    poolCardElsoSet().set(false);
    EXPECT_TRUE(PoolCard::setOf(l).isEmpty());
    poolCardElsoSet().set(oldSet);
    // The flag picks the Hungarian text when true and the English one when false, independent of
    // the app's current language.
    EXPECT_EQ(PoolCard::nameOf(loc(3, ""), true), QStringLiteral("Névtelen helyszín"));
    EXPECT_EQ(PoolCard::nameOf(loc(3, ""), false), QStringLiteral("Unnamed location"));
    Location coded = loc(4, "Villa");
    coded.kodnev = QStringLiteral("K-12");
    // A code name takes the place of the real name on the card, even though the real one is set.
    EXPECT_EQ(PoolCard::nameOf(coded, false), QStringLiteral("K-12"));

    Location c = loc(5, "x");
    // One value for each colour, in the order of the result: the signed contract gives green, the
    // invoice that has been asked for gives amber, and the third item, which has no entry, gives
    // red.
    c.contractStatus = QJsonObject{{"szerzodes", true}, {contractAllapotMezo("szamla"), "bekerve"}};
    const QList<QColor> colors = PoolCard::contractColors(c);
    ASSERT_EQ(colors.size(), 3);
    EXPECT_EQ(colors.at(0), QColor::fromRgba(0xFF2E9E57));
    EXPECT_EQ(colors.at(1), QColor::fromRgba(0xFFDFA047));
    EXPECT_EQ(colors.at(2), QColor::fromRgba(0xFFD24B4B));
}

// ---- Status chip against the local backend

class StatusChipTest : public ::testing::Test {
protected:
    // Each test gets a new user with a team of its own and signs in as that user, because the
    // chip's writes go through the app's client and are subject to the user's rights.
    void SetUp() override {
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
        lb().start();
        user = makeUser(QStringLiteral("chip"));
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        options.requestTimeoutMs = testing_support::kClientTimeoutMs;
        auto &client = backend::BackendClient::init(lb().url(), lb().anonKey(), options);
        runTask(client.initialize());
        runTask(client.auth().signInWithPassword(user.email, user.password));
    }
    // A failed ASSERT leaves the test early, possibly while the backend is stopped, so it is
    // started here in any case.
    void TearDown() override { lb().start(); }

    // Puts the location in the database by SQL, not through the app, and returns an object in the
    // same state. Without a status no status row is written, which is how the database holds
    // "none".
    Location add(const QString &team, std::optional<QString> status = std::nullopt,
                 std::optional<QString> label = std::nullopt,
                 std::optional<QString> color = std::nullopt) {
        Location l;
        l.id = lb().sqlValue(QStringLiteral("insert into public.locations (team_id, nev) values "
                                            "($1, 'Hely') returning id"),
                             {team})
                   .toLongLong();
        if (status) {
            // An absent label or colour is bound as an empty QVariant, so the column becomes NULL
            // and not an empty string.
            lb().sql(QStringLiteral("insert into public.location_status (location_id, status, "
                                    "custom_label, custom_color) values ($1, $2, $3, $4)"),
                     {l.id, *status, label ? QVariant(*label) : QVariant(),
                      color ? QVariant(*color) : QVariant()});
        }
        l.status = status;
        l.custom_label = label;
        l.custom_color = color;
        return l;
    }
    // Reads the stored status as one string, such as "other|Tető|#1D9E75". In SQL, joining with
    // NULL gives NULL, so the label and the colour are each replaced by 'null' first; the outer
    // coalesce turns a status row that does not exist into 'none'.
    static QString row(qint64 id) {
        return lb().sqlValue(
            QStringLiteral("select coalesce((select status || '|' || coalesce(custom_label, "
                           "'null') || '|' || coalesce(custom_color, 'null') from "
                           "public.location_status where location_id = $1), 'none')"),
            {id});
    }
    // Fills the custom dialog once it opens: the label, the swatch, then save or cancel.
    static void answerDialog(QWidget *owner, QString label, int swatch, bool save) {
        // Has to be called before the chip's set, whose task does not finish until the dialog is
        // answered. The timer looks for the dialog from inside the event loop that runs meanwhile,
        // and belongs to the chip, so it goes away with it.
        auto *timer = new QTimer(owner);
        QObject::connect(timer, &QTimer::timeout, owner, [=] {
            auto *d = owner->findChild<CustomStatusDialog *>();
            if (!d || !d->isVisible()) return;
            // Stopped before the click, so the dialog is answered once even if closing it runs the
            // event loop again.
            timer->stop();
            // The dialog opens empty and on the first swatch each time, also when the location
            // already has a label and a colour, as in the second call of the test below.
            EXPECT_TRUE(d->findChild<QLineEdit *>("customLabel")->text().isEmpty());
            EXPECT_EQ(d->color(), CustomStatusDialog::swatches().first());
            d->findChild<QLineEdit *>("customLabel")->setText(label);
            QTest::mouseClick(d->findChild<QWidget *>(QStringLiteral("swatch_%1").arg(swatch)),
                              Qt::LeftButton);
            d->findChild<QPushButton *>(save ? "customSave" : "customCancel")->click();
        });
        timer->start(20);
    }

    TestUser user;
};

TEST_F(StatusChipTest, WritesEachChoice) {
    // Counts across all the blocks: one reload for each completed choice, so 1, 2 and 3, and still
    // 3 after the cancel.
    int reloads = 0;
    QWidget window;
    window.resize(400, 300);
    window.show();
    {
        const Location l = add(user.team, QStringLiteral("maybe"));
        StatusChip chip(l, [&] { ++reloads; }, &window);
        runTask(chip.set(QStringLiteral("none")));
        // Choosing "none" removes the status row instead of storing the word; `row` reports 'none'
        // because it finds nothing.
        EXPECT_EQ(row(l.id), "none");
        EXPECT_FALSE(chip.hely().status || chip.hely().custom_label || chip.hely().custom_color);
        // Only the dot and the arrow: 7 + 12 + 16 + 6.
        EXPECT_EQ(chip.sizeHint().width(), 41);
        EXPECT_EQ(reloads, 1);
    }
    {
        // Starts from a custom status, to show that an ordinary choice also clears the label and
        // the colour that came with it.
        const Location l = add(user.team, QStringLiteral("other"), QStringLiteral("Régi"),
                               QStringLiteral("#185FA5"));
        StatusChip chip(l, [&] { ++reloads; }, &window);
        runTask(chip.set(QStringLiteral("yes")));
        EXPECT_EQ(row(l.id), "yes|null|null");
    }
    {
        const Location l = add(user.team);
        StatusChip chip(l, [&] { ++reloads; }, &window);
        // The spaces around the label are there to be trimmed: the stored value and the chip both
        // have to end up with just "Tető".
        answerDialog(&chip, QStringLiteral("  Tető  "), 2, true);
        runTask(chip.set(QStringLiteral("other")));
        EXPECT_EQ(row(l.id), "other|Tető|#1D9E75");
        EXPECT_EQ(chip.hely().custom_label, QStringLiteral("Tető"));
        EXPECT_EQ(reloads, 3);
        // Cancel: nothing changes, nothing is written, nothing reloads.
        answerDialog(&chip, QStringLiteral("Más"), 4, false);
        runTask(chip.set(QStringLiteral("other")));
        EXPECT_EQ(row(l.id), "other|Tető|#1D9E75");
        EXPECT_EQ(chip.hely().custom_color, QStringLiteral("#1D9E75"));
        EXPECT_EQ(reloads, 3);
    }
}

TEST_F(StatusChipTest, ShowsAtOnceAndGoesBackWhenTheWriteFails) {
    int reloads = 0;
    QWidget window;
    window.resize(500, 300);
    window.show();
    const Location l = add(user.team, QStringLiteral("no"));
    // Owned by the window, which deletes it at the end of the test.
    auto *chip = new StatusChip(l, [&] { ++reloads; }, &window);
    // Shown before the write completes.
    auto task = chip->set(QStringLiteral("maybe"));
    // The task has been created but not yet waited for, so this sees the value the chip sets
    // before the backend has answered.
    EXPECT_EQ(chip->hely().status, QStringLiteral("maybe"));
    runTask(std::move(task));
    EXPECT_EQ(row(l.id), "maybe|null|null");

    lb().stop();
    // The failure reaches the caller as an exception, and the chip also goes back to its last
    // stored value and shows a message in the window.
    EXPECT_ANY_THROW(runTask(chip->set(QStringLiteral("yes"))));
    EXPECT_EQ(chip->hely().status, QStringLiteral("maybe"));
    auto *snack = window.findChild<QLabel *>(QStringLiteral("snackText"));
    ASSERT_TRUE(snack);
    // Only the start is compared, since the rest is the text of the network error.
    EXPECT_TRUE(snack->text().startsWith(QStringLiteral("Save failed: "))) << snack->text().toStdString();
    EXPECT_EQ(reloads, 1);
    // The row is read through the backend's database, so it has to run again before the last
    // check.
    lb().start();
    EXPECT_EQ(row(l.id), "maybe|null|null");
}

TEST_F(StatusChipTest, AnotherTeamsLocationStaysAsItIs) {
    const TestUser other = makeUser(QStringLiteral("chip-other"));
    QWidget window;
    const Location l = add(other.team, QStringLiteral("maybe"));
    StatusChip chip(l, [] {}, &window);
    // Whether a refused write throws or simply changes no row is left open; what counts is that
    // the other team's row is unchanged.
    try {
        runTask(chip.set(QStringLiteral("yes")));
    } catch (...) {
    }
    EXPECT_EQ(row(l.id), "maybe|null|null");
    try {
        // Tried separately because "none" removes the row, while the choice above writes to it,
        // and each needs its own refusal.
        runTask(chip.set(QStringLiteral("none")));
    } catch (...) {
    }
    EXPECT_EQ(row(l.id), "maybe|null|null");
}

// ---- Pictures

TEST_F(PoolGrid, GridPicturesPng) {
    QTemporaryDir dir;
    runTask(LocalImageStore::instance().load());
    // A gradient makes scaling and cropping visible in the saved picture, which a flat colour
    // would hide.
    QImage photo(900, 600, QImage::Format_RGB32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 900; ++x) photo.setPixel(x, y, qRgb(40 + x / 6, 90 + y / 8, 120));
    photo.save(dir.filePath("p.jpg"));
    // Stored for 9101 alone, so the first card shows a photo and the other five show the
    // placeholder.
    runTask(LocalImageStore::instance().copyIn(dir.filePath("p.jpg"), "jpg", 9101));
    QList<Location> rows;
    // The empty fifth name brings the text for an unnamed location into the picture; the two null
    // statuses below give chips with nothing chosen.
    const char *names[] = {"Budai villa", "Régi malom", "Gyárudvar", "Kikötő", "", "Tetőterasz"};
    const char *statuses[] = {"yes", "maybe", "no", "other", nullptr, nullptr};
    for (int i = 0; i < 6; ++i) {
        Location l = loc(9101 + i, QString::fromUtf8(names[i]));
        if (statuses[i]) l.status = QString::fromLatin1(statuses[i]);
        if (i == 3) {
            l.custom_label = QStringLiteral("Tető");
            l.custom_color = QStringLiteral("#D4537E");
        }
        if (i == 1) l.set_nevek = QStringList{QStringLiteral("Konyha")};
        l.hely = QStringLiteral("Budapest");
        l.contractStatus = QJsonObject{{"szerzodes", true}, {contractAllapotMezo("szamla"), "bekerve"}};
        rows << l;
    }
    for (const bool dark : {false, true}) {
        // Applied before the grid is built, so that everything in it is drawn with this theme's
        // colours.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        Racs racs;
        Calls calls;
        make(racs, rows, calls);
        testing_support::savePng(&racs, "pool_grid_" + theme);
        // A hover without a drop leaves the merge mark on the third card while the picture is
        // taken. The next hover, at 10 % of the fifth card, replaces it with the mark for
        // inserting before that card.
        dropAt(racs, 9101, 2, 0.5, false);
        testing_support::savePng(&racs, "pool_grid_merge_" + theme);
        dropAt(racs, 9101, 4, 0.1, false);
        testing_support::savePng(&racs, "pool_grid_insert_" + theme);
        CustomStatusDialog d;
        d.show();
        d.setColor(CustomStatusDialog::swatches().at(2));
        QApplication::processEvents();
        testing_support::savePng(&d, "pool_custom_status_" + theme);
    }
    // The theme is shared by the whole process, so the dark one is not left behind for later
    // tests.
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
