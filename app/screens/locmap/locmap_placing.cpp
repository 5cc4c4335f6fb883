/*
 * Turns tool choices, drags, drops and taps into annotations on a map page and keeps the stored
 * rows in step with them. A new annotation goes through place, which shows it at once under a
 * temporary id, and on to store and insert, which swaps in the stored id when the service answers.
 * Until then the selection, the undo list and other annotations' links use the temporary id, so
 * insert renames it there. Running, failed and meanwhile deleted inserts are tracked by that same
 * id. Undo, putting back and page changes work on the same editor state.
 */
#include "screens/locmap/locmap_placing.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QScopeGuard>
#include <cmath>
#include <exception>

#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_draw_lists.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "screens/locmap/locmap_page_panes.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace lj = locmap_json;
using AnnPtr = LocmapEditorState::AnnPtr;

namespace {

const QString kSep = QStringLiteral(" \u2013 ");

// Builds the annotation in memory only; place is what shows and stores it. The object is shared on
// purpose: lists and pending inserts hold the same one, so the id that insert writes into it is
// seen by each holder.
AnnPtr newAnn(const QString &id, const QString &kind, std::optional<QString> category,
              QJsonObject geometry, std::optional<QJsonObject> content = std::nullopt,
              QStringList links = {}) {
    auto a = std::make_shared<LocmapEditorState::Ann>();
    a->id = id;
    a->kind = kind;
    a->category = std::move(category);
    a->geometry = std::move(geometry);
    a->labelContent = std::move(content);
    a->linkIds = std::move(links);
    return a;
}

QJsonObject coordOf(LatLng p) {
    return lj::coord(p.lat, p.lng);
}

QJsonArray polygonOf(const QList<LatLng> &pts) {
    QJsonArray out;
    for (const LatLng &p : pts) out.append(coordOf(p));
    return out;
}

// Every position of a geometry moved by (dLat, dLng); other keys as they are.
QJsonObject shifted(QJsonObject g, double dLat, double dLng) {
    // A value that does not read as a coordinate is handed back unchanged, so a list keeps its
    // length and order.
    auto move = [&](const QJsonValue &v) -> QJsonValue {
        const auto c = lj::readCoord(v);
        if (!c) return v;
        return lj::coord(c->lat + dLat, c->lng + dLng);
    };
    // The contains test matters: an insert without it would add an empty point or anchor to a
    // geometry that has none. g is a copy, so the source geometry stays as it was.
    for (const QString &key : {lj::kPoint, lj::kAnchor}) {
        if (g.contains(key)) g.insert(key, move(g.value(key)));
    }
    for (const QString &key : {lj::kPolygon, lj::kPoints}) {
        if (!g.value(key).isArray()) continue;
        QJsonArray list;
        for (const QJsonValue &v : g.value(key).toArray()) list.append(move(v));
        g.insert(key, list);
    }
    return g;
}

// A free coroutine with its arguments by value, so the delete does not depend on the editor or its
// state once it has started. linkRow is built the same way.
QCoro::Task<> deleteRow(LocmapService svc, QString id) {
    co_await svc.deleteAnnotation(id);
}

QCoro::Task<> linkRow(LocmapService svc, QString id, QStringList links) {
    co_await svc.linkLabel(id, links);
}

// Drawn around the origin, as pathIcon expects. With s = 20 the tip lies at (-5, -8).
QPainterPath cursorArrow(double s) {
    QPainterPath p;
    p.moveTo(-s * 0.25, -s * 0.4);
    p.lineTo(s * 0.3, s * 0.1);
    p.lineTo(s * 0.02, s * 0.12);
    p.lineTo(s * 0.16, s * 0.4);
    p.lineTo(s * 0.05, s * 0.45);
    p.lineTo(-s * 0.08, s * 0.17);
    p.lineTo(-s * 0.25, s * 0.32);
    p.closeSubpath();
    return p;
}

// Takes a path centred on 0, 0. The pixmap has twice the pixels at a device ratio of 2, so
// painting stays in logical units: px = 20 gives 40 × 40 pixels with the centre at (10, 10), and a
// stroked path gets a pen 20 * 0.11 = 2.2 wide.
QIcon pathIcon(const QPainterPath &path, const QColor &c, int px, bool stroke) {
    QPixmap pm(px * 2, px * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(px / 2.0, px / 2.0);
    if (stroke)
        p.strokePath(path, QPen(c, px * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    else
        p.fillPath(path, c);
    return QIcon(pm);
}

}  // namespace

// Hooks itself into the actions of the editor and of its canvas, then builds the palette. The
// editor is the parent and its state and canvas are used here at once, so both must exist before
// this runs.
LocmapPlacing::LocmapPlacing(LocmapEditor *editor)
    : QObject(editor), editor_(editor), state_(&editor->state()) {
    // The state keeps this callback, so it holds a QPointer: called after this object is gone, it
    // does nothing.
    state_->retryNew = [self = QPointer<LocmapPlacing>(this)] {
        if (self) self->retryUnsaved();
    };
    LocmapFrameActions &fa = editor->actions();
    fa.eszkoz = [this](const QString &key) { eszkoz(key); };
    fa.undoLast = [this] { undoLast(); };
    fa.finishRoute = [this] { finishRoute(); };
    fa.teruletIde = [this](const Location &l, const QString &c, LatLng at) { teruletIde(l, c, at); };
    // Adding and deleting pages are coroutines that wait on the service, so the arguments are
    // captured by value instead of by the caller's reference.
    fa.addPageOfType = [this](const QString &t) {
        launchBound(this, QStringLiteral("Map Planner page"), [this, t] { return addPageOfType(t); });
    };
    fa.deletePageConfirm = [this](const LocmapPage &p) {
        launchBound(this, QStringLiteral("Map Planner page"), [this, p] { return deletePageConfirm(p); });
    };
    LocmapCanvasActions &ca = editor->canvas()->actions();
    ca.finishDraw = [this] { finishDraw(); };
    ca.dropLocationAt = [this](const Location &l, QPointF g) { dropLocationAt(l, g); };
    ca.deleteAnn = [this](const QString &id) {
        if (state_) deleteAnn(state_->annById(id));
    };
    // Map taps of the placing tools (selecting arrives with the selection layer).
    ca.tapSelect = [this](LatLng at) {
        if (!state_) return;
        // With the rect tool a tap does nothing here, because areas come from a drag through
        // finishDraw. A route tap just collects a point; finishRoute makes the annotation from
        // them.
        if (state_->tool == QLatin1String("route")) {
            state_->routePts << at;
            state_->notify();
        } else if (state_->tool == QLatin1String("text")) {
            launchBound(this, QStringLiteral("Map Planner text"), [this, at] { return placePlainText(at); });
        } else if (state_->tool == QLatin1String("offarrow")) {
            launchBound(this, QStringLiteral("Map Planner arrow"), [this, at] { return placeOffArrow(at); });
        }
    };

    palette_ = new QWidget(editor->canvas());
    palette_->setObjectName(QStringLiteral("locmapPalette"));
    palette_->setAttribute(Qt::WA_StyledBackground);
    auto *col = new QVBoxLayout(palette_);
    col->setContentsMargins(5, 5, 5, 5);
    col->setSpacing(4);
    editor->canvas()->setToolPalette(palette_);
    // The palette keeps no state of its own and is built anew on each change signal, so code that
    // alters the tool or the target must call notify() for the buttons to follow.
    connect(state_, &LocmapEditorState::changed, this, &LocmapPlacing::rebuildPalette);
    rebuildPalette();
}

// ---- Palette and tools.

void LocmapPlacing::rebuildPalette() {
    if (!state_) return;
    auto *col = static_cast<QVBoxLayout *>(palette_->layout());
    // takeAt gives up the layout item but not its widget, so both are disposed of. The button
    // whose click caused this rebuild may be among them, hence deleteLater: a direct delete would
    // destroy the sender inside its own signal. Hiding takes it off the screen at once.
    while (col->count() > 0) {
        QLayoutItem *item = col->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const bool dark = KvoInk::isDark();
    palette_->setStyleSheet(QStringLiteral("#locmapPalette { background: %1; border-radius: 10px; }")
                                .arg(dark ? QStringLiteral("#073B3B") : QStringLiteral("white")));
    // Selecting and drawing an area share the tool name rect. Whether both target parts are set is
    // what tells them apart, and it decides which of the two buttons is lit.
    const bool complete = state_->targetLoc && state_->targetCat;
    const QColor accent = QColor::fromRgba(0xFF0E7C7B);
    const QColor ink = dark ? QColor::fromRgba(0xFFE9F2F1) : QColor::fromRgba(0xDE000000);
    // What one button needs. stroke makes pathIcon outline the path instead of filling it; on
    // marks the active tool.
    struct Tool {
        const char *key;
        QPainterPath icon;
        bool stroke;
        QString tip;
        bool on;
    };
    QPainterPath square;
    square.addRect(QRectF(-7, -6, 14, 12));
    QPainterPath route;
    route.moveTo(-7, 7);
    route.cubicTo(-7, -2, 7, 2, 7, -7);
    QPainterPath tee;
    tee.moveTo(-7, -7);
    tee.lineTo(7, -7);
    tee.moveTo(0, -7);
    tee.lineTo(0, 8);
    const QList<Tool> tools{
        {"select", cursorArrow(20), false,
         kestrova::tr(QStringLiteral("Kijelölés / mozgatás")) + QStringLiteral(" (V · Esc)"),
         state_->tool == QLatin1String("rect") && !complete},
        {"rect", square, true, kestrova::tr(QStringLiteral("Terület rajzolása")) + QStringLiteral(" (T)"),
         state_->tool == QLatin1String("rect") && complete},
        {"route", route, true, kestrova::tr(QStringLiteral("Útvonal-nyíl rajzolása")) + QStringLiteral(" (U)"),
         state_->tool == QLatin1String("route")},
        {"offarrow", locmap_draw::doubleChevronPath(18), false,
         kestrova::tr(QStringLiteral("Kimutató nyíl lerakása")) + QStringLiteral(" (N)"),
         state_->tool == QLatin1String("offarrow")},
        {"text", tee, true, kestrova::tr(QStringLiteral("Szöveg-felirat lerakása")) + QStringLiteral(" (S)"),
         state_->tool == QLatin1String("text")},
    };
    for (const Tool &t : tools) {
        auto *b = new QToolButton(palette_);
        b->setObjectName(QStringLiteral("tool_") + QLatin1String(t.key));
        b->setFixedSize(38, 38);
        b->setIconSize(QSize(20, 20));
        b->setIcon(pathIcon(t.icon, t.on ? QColor(Qt::white) : ink, 20, t.stroke));
        b->setToolTip(t.tip);
        b->setAccessibleName(t.tip);
        b->setProperty("highlighted", t.on);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; background: %1; }")
                             .arg(t.on ? accent.name() : QStringLiteral("transparent")));
        // t refers into the local tools list, so the slot gets its own copy of the key.
        const QString key = QString::fromLatin1(t.key);
        connect(b, &QToolButton::clicked, this, [this, key] { eszkoz(key); });
        col->addWidget(b);
    }
    if (complete) {
        auto *line = new QWidget(palette_);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name()));
        col->addWidget(line);
        for (const LocmapEditorState::CatChip &chip : LocmapEditorState::catChips()) {
            auto *c = new QToolButton(palette_);
            c->setObjectName(QStringLiteral("paletteChip_") + chip.key);
            c->setFixedSize(38, 26);
            const bool active = state_->targetCat == chip.key;
            c->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
            // 44 pixels at a ratio of 2 make a 22 × 22 icon. The ring is 2.4 wide in the ink
            // colour for the active category and 1.4 in white for the others. The inner block ends
            // the painter before QIcon takes the pixmap.
            QPixmap pm(44, 44);
            pm.setDevicePixelRatio(2);
            pm.fill(Qt::transparent);
            {
                QPainter p(&pm);
                p.setRenderHint(QPainter::Antialiasing);
                p.setBrush(LocmapEditorState::color(chip.key));
                p.setPen(QPen(active ? ink : QColor(Qt::white), active ? 2.4 : 1.4));
                p.drawEllipse(QRectF(1.5, 1.5, 19, 19));
            }
            c->setIcon(QIcon(pm));
            c->setIconSize(QSize(22, 22));
            c->setToolTip(chip.label);
            const QString key = chip.key;
            // Changes the category alone; the target location stays, so the next area is drawn for
            // the same place.
            connect(c, &QToolButton::clicked, this, [this, key] {
                if (!state_) return;
                state_->targetCat = key;
                state_->notify();
            });
            col->addWidget(c, 0, Qt::AlignHCenter);
        }
    }
    // A layout leaves hidden widgets out of its size, and new buttons count as hidden until shown.
    // They are shown first, so that adjustSize measures the full palette.
    for (int i = 0; i < col->count(); ++i)
        if (QWidget *w = col->itemAt(i)->widget()) w->show();
    palette_->adjustSize();
    editor_->canvas()->layoutPalette();
}

// Picks a tool by key. "select" has no tool name of its own: it is stored as rect with no target,
// while "rect" makes sure that both target parts are set. Once past the first check, points of an
// unfinished route are dropped, even when route is picked again.
void LocmapPlacing::eszkoz(const QString &key) {
    if (!state_) return;
    // An area has to belong to a location, and locs.first() below needs a list that is not empty.
    if (key == QLatin1String("rect") && state_->locs.isEmpty()) {
        showSnackBar(editor_->window(),
                     kestrova::tr(QStringLiteral("Előbb adj hozzá helyszínt a bal paneles + gombbal.")));
        return;
    }
    state_->routePts.clear();
    if (key == QLatin1String("select")) {
        state_->tool = QStringLiteral("rect");
        state_->targetLoc.reset();
        state_->targetCat.reset();
    } else if (key == QLatin1String("rect")) {
        state_->tool = QStringLiteral("rect");
        // Just the gaps are filled, so a location or category chosen earlier stays.
        if (!state_->targetLoc) state_->targetLoc = state_->locs.first().id;
        if (!state_->targetCat) state_->targetCat = lj::kCatSet;
    } else {
        state_->tool = key;
    }
    state_->notify();
}

// ---- Storing.

void LocmapPlacing::persistNew(const AnnPtr &ann) {
    if (!state_ || !state_->aktivPageId) return;
    store(ann, *state_->aktivPageId);
}

// Starts one insert for ann on the given page. Its entry in unstored stays until forget, so a
// failed insert can be run again on its own page even after a page switch; the retry finds the
// entry and adds no second one.
void LocmapPlacing::store(const AnnPtr &ann, const QString &pageId) {
    if (inserting_.contains(ann->id)) return;  // its insert is on its way already
    bool known = false;
    for (const LocmapEditorState::NewAnn &n : state_->unstored)
        if (n.ann == ann) known = true;
    if (!known) state_->unstored << LocmapEditorState::NewAnn{ann, pageId};
    // Marked before the coroutine starts, so a second call for the same id turns back at the top
    // and cannot create a second row.
    inserting_.insert(ann->id);
    runReported(insert(ann, pageId), QStringLiteral("Map Planner insert"));
}

// Ends the tracking, either after a successful insert or when the annotation is given up. Call it
// while ann still has its temporary id: failed_ is keyed by that id, whereas the unstored entry is
// found by pointer.
void LocmapPlacing::forget(const AnnPtr &ann) {
    failed_.remove(ann->id);
    if (state_) state_->unstored.removeIf([&ann](const LocmapEditorState::NewAnn &n) { return n.ann == ann; });
}

// Takes one annotation from its temporary id to the stored one. After the wait the cases are told
// apart in this order: this object gone, editor closed, insert failed, annotation deleted
// meanwhile, and stored. The order matters, because the later cases use the state and the earlier
// ones must not.
QCoro::Task<> LocmapPlacing::insert(AnnPtr ann, QString pageId) {
    QPointer<LocmapPlacing> self(this);
    LocmapService svc = state_->svc;
    const QString temp = ann->id;
    std::optional<qint64> locationId;
    if (ann->labelContent) {
        const QJsonValue v = ann->labelContent->value(lj::kLocationId);
        // JSON numbers are doubles, so the id is turned back into an integer here. Routes, arrows
        // and plain texts carry no location id and are stored without one.
        if (v.isDouble()) locationId = qint64(std::trunc(v.toDouble()));
    }
    QString stored;
    bool failed = false;
    try {
        stored = co_await svc.addAnnotation(pageId, ann->category, ann->geometry, ann->kind,
                                            ann->labelContent, locationId);
    } catch (...) {
        // Just a flag is set, so that success and failure share the cleanup of inserting_ below.
        failed = true;
    }
    if (!self) co_return;
    // Taken out before the guard is made, since the guard tests for an empty set on the ways out
    // that follow. It goes by temp because ann->id is overwritten further down.
    inserting_.remove(temp);
    // Whoever waits for the inserts to end (the editor's close) hears of each.
    const auto settle = qScopeGuard([self] {
        if (self && self->inserting_.isEmpty()) emit self->insertsSettled();
    });
    if (!state_ || !state_->isOpen()) co_return;
    if (failed) {
        // Kept in memory, marked unsaved, and stored again on the next change, a page switch
        // and the editor's close.
        if (removed_.remove(temp)) {
            forget(ann);
            co_return;
        }
        failed_.insert(temp);
        showSnackBar(editor_->window(), kestrova::tr(QStringLiteral("Az elem mentése nem sikerült.")),
                     8000, kestrova::tr(QStringLiteral("Újra")), [self] {
                         if (self) self->retryUnsaved();
                     });
        co_return;
    }
    forget(ann);
    // Here the row does exist although the user has already deleted the annotation, so the row is
    // deleted under the id that has just arrived.
    if (removed_.remove(temp)) {
        runReported(deleteRow(svc, stored), QStringLiteral("Map Planner delete"));
        co_return;
    }
    // From here on the temporary id must disappear wherever it was handed out. If the service
    // returned A7 for a target, the selection, the undo entry and a label's links that held the
    // temporary id now hold A7.
    ann->id = stored;
    if (state_->selId == temp) state_->selId = stored;
    const qsizetype at = state_->undoIds.indexOf(temp);
    if (at >= 0) state_->undoIds[at] = stored;
    for (const AnnPtr &other : state_->anns) {
        if (!other->linkIds.contains(temp)) continue;
        for (QString &l : other->linkIds)
            if (l == temp) l = stored;
        // A label that is still temporary gets no link row yet, because its own insert writes the
        // links below when it ends. Target first or label first, the one that finishes last stores
        // the link.
        if (!other->isTemp())
            runReported(linkRow(svc, other->id, other->linkIds), QStringLiteral("Map Planner link"));
    }
    // A link that still starts with "tmp-" has no stored row behind it. In that case nothing is
    // written here, and the insert of that other annotation writes the links instead.
    bool allStored = !ann->linkIds.isEmpty();
    for (const QString &l : ann->linkIds)
        if (l.startsWith(QLatin1String("tmp-"))) allStored = false;
    if (allStored) runReported(linkRow(svc, stored, ann->linkIds), QStringLiteral("Map Planner link"));
    state_->annStored(ann);
    state_->notify();
}

// Stays true while a retry is running, because the id leaves failed_ in forget and not when the
// new attempt starts.
bool LocmapPlacing::isUnsaved(const AnnPtr &ann) const {
    return ann && failed_.contains(ann->id);
}

void LocmapPlacing::dropTemp(const AnnPtr &ann) {
    // One whose insert runs is deleted once its id is in; a failed one is simply let go.
    if (inserting_.contains(ann->id)) removed_.insert(ann->id);
    else forget(ann);
}

// Null for only means that all failed ones are tried; otherwise just the given ids. Entries whose
// first insert is still running are not in failed_ and are passed over.
void LocmapPlacing::retryUnsaved(const QSet<QString> *only) {
    if (!state_ || failed_.isEmpty()) return;
    // A copy, because store starts inserts that may change unstored while this loop is still
    // running.
    const QList<LocmapEditorState::NewAnn> pending = state_->unstored;
    for (const LocmapEditorState::NewAnn &n : pending)
        if (failed_.contains(n.ann->id) && (!only || only->contains(n.ann->id))) store(n.ann, n.pageId);
}

// Shows the new annotations and makes them undoable before they are stored. A target and its label
// must come in together, since undoLast looks for the pair in neighbouring undo entries. All are
// in anns before the first insert starts, so whichever insert ends first can find the annotations
// that link to it.
void LocmapPlacing::place(const QList<AnnPtr> &added) {
    for (const AnnPtr &a : added) {
        state_->anns << a;
        state_->undoIds << a->id;
    }
    state_->notify();
    retryUnsaved();  // a change: what failed before is tried again
    for (const AnnPtr &a : added) persistNew(a);
}

// Sends no signal itself, so callers go on to place or notify.
void LocmapPlacing::toolRect() {
    state_->tool = QStringLiteral("rect");
}

// ---- Location targets.

LocmapPlacing::LabelText LocmapPlacing::labelText(const LocmapEditorState &s, const Location &loc,
                                                  const QString &category, const QString &setName) {
    // The number in the title is the location's position in the list, counted from 1; it stays 0
    // for a location that is not in the list.
    int n = 0;
    for (int i = 0; i < s.locs.size(); ++i)
        if (s.locs[i].id == loc.id) n = i + 1;
    // A category without a chip is shown as its key in upper case.
    QString c = category.toUpper();
    for (const LocmapEditorState::CatChip &chip : LocmapEditorState::catChips())
        if (chip.key == category) c = chip.label;
    // Counts the labels that this location already has in this category. With none the title gets
    // no number; with one (k = 1) the new label becomes number 2.
    int k = 0;
    for (const AnnPtr &a : s.anns) {
        if (a->kind != lj::kKindLabel || a->category != category || !a->labelContent) continue;
        const QJsonValue v = a->labelContent->value(lj::kLocationId);
        if (v.isDouble() && qint64(v.toDouble()) == loc.id) ++k;
    }
    const QString cn = k == 0 ? c : c + QLatin1Char(' ') + QString::number(k + 1);
    const QString head = QStringLiteral("LOC ") + QString::number(n) + kSep;
    // An empty exact address counts as missing, so the place name steps in.
    const QString placeAddress = loc.pontos_cim && !loc.pontos_cim->isEmpty() ? *loc.pontos_cim
                                 : loc.hely ? *loc.hely
                                            : QString();
    LabelText out;
    if (category == lj::kCatSet) {
        QString name = loc.displayNev();
        // What follows the first dash is used as the name: "12-Villa" gives "VILLA" and "A-B-C"
        // gives "B-C". A name without a dash is used whole.
        const qsizetype dash = name.indexOf(QLatin1Char('-'));
        if (dash >= 0) name = name.mid(dash + 1);
        name = name.trimmed().toUpper();
        // For the second location in the list, named "12-Villa", with a chip label of "SET", one
        // earlier label and the set name "Kitchen", the title becomes "LOC 2 – VILLA – SET 2 –
        // KITCHEN".
        out.title = head + name + kSep + cn;
        if (!setName.isEmpty()) out.title += kSep + setName.toUpper();
        out.address = placeAddress;
    } else if (category == lj::kCatCustom) {
        out.title = head + cn + kSep + loc.displayNev().toUpper();
        out.address = placeAddress;
    } else {
        // The remaining categories describe an annex of the location, so name and address come
        // from the annex. If there is none, the address stays empty and the location's own is not
        // used in its place.
        const std::optional<LocationAnnex> annex = s.annexOf(loc, category);
        const QString b = annex ? annex->nev.trimmed() : QString();
        const QString suffix = k == 0 ? QString() : QLatin1Char(' ') + QString::number(k + 1);
        if (!b.isEmpty()) {
            // The category is not repeated when the annex name already contains it. For a first
            // label with the category label "PARKING", the annex "North parking" gives "LOC 2 –
            // NORTH PARKING", while "Yard" gives "LOC 2 – PARKING – YARD".
            out.title = b.toUpper().contains(c) ? head + b.toUpper() + suffix
                                                : head + cn + kSep + b.toUpper() + suffix;
        } else {
            out.title = head + cn;
        }
        out.address = annex ? annex->cim.value_or(QString()).trimmed() : QString();
    }
    return out;
}

// Adds a target together with its label. If the location has several sets, the user is asked which
// one is meant, and nothing is on the map until that question closes. Dismissing it keeps the
// first set and still places both. The arguments are copies because they are used after that wait.
QCoro::Task<> LocmapPlacing::targetPlusCimke(Location loc, QString category, AnnPtr target) {
    QPointer<LocmapPlacing> self(this);
    QString setName = loc.elsoSet();
    if (category == lj::kCatSet && LocmapEditorState::setNames(loc).size() > 1) {
        const std::optional<QString> chosen = co_await state_->setValaszto(loc);
        if (!self || !state_ || !state_->isOpen()) co_return;
        if (chosen) setName = *chosen;
    }
    const QString labelId = QStringLiteral("tmp-l") + QString::number(state_->tmpSeq);
    LatLng anchor;
    const QList<lj::Coord> corners = lj::readCoords(target->geometry.value(lj::kPolygon));
    if (!corners.isEmpty()) {
        // The label sits above the middle of the area, at the highest latitude and the mean
        // longitude of the corners. Corners at latitudes 47.1 and 47.2 and longitudes 19.0 and
        // 19.4 give the anchor 47.2, 19.2.
        double top = corners.first().lat, lng = 0;
        for (const lj::Coord &c : corners) {
            top = std::max(top, c.lat);
            lng += c.lng;
        }
        anchor = LatLng{top, lng / corners.size()};
    } else if (const auto p = lj::readCoord(target->geometry.value(lj::kPoint))) {
        // A marker has no polygon, so its label is anchored on the point itself.
        anchor = LatLng{p->lat, p->lng};
    }
    // Worked out before the label is in anns, so that it does not count itself.
    const LabelText text = labelText(*state_, loc, category, setName);
    // The location id goes in as a double, the number type of JSON. insert reads it from here for
    // the stored row, and labelText reads it to number later labels.
    const QJsonObject content{{lj::kLocationId, double(loc.id)},
                              {lj::kTitle, text.title},
                              {lj::kAddress, text.address},
                              {lj::kW3w, QString()},
                              {lj::kGmaps, LocmapEditorState::gmapsOf(target->geometry).value_or(QString())}};
    const AnnPtr label = newAnn(labelId, lj::kKindLabel, category,
                                QJsonObject{{lj::kAnchor, coordOf(anchor)}}, content, {target->id});
    place({target, label});
}

// Turns a finished drag into a target. It needs both target parts and a drag start, otherwise
// nothing happens. Category, location and geometry are read before the reset below, which clears
// the drag and sends the rect tool back to selecting.
void LocmapPlacing::finishDraw() {
    if (!state_) return;
    if (!(state_->targetLoc && state_->targetCat) || !state_->dragStart) return;
    const LatLng start = *state_->dragStart;
    const LatLng end = state_->dragEnd.value_or(start);
    bool marker = false;
    // A drag shorter than 6 pixels counts as a click and gives a marker: 3 across and 4 down is a
    // distance of 5, so a marker, while 6 across gives an area. If a pixel position is missing,
    // the result is an area.
    if (state_->dragStartPx && state_->dragEndPx) {
        const QPointF d = *state_->dragEndPx - *state_->dragStartPx;
        marker = std::hypot(d.x(), d.y()) < 6.0;
    }
    const QString id = state_->nextTmpId(QLatin1Char('t'));
    QJsonObject geometry;
    if (marker) {
        geometry.insert(lj::kPoint, coordOf(start));
    } else {
        // If the state gives no corners, the rectangle is spanned between the two ends of the
        // drag, with sides along latitude and longitude.
        const std::optional<QList<LatLng>> corners = state_->dragCorners();
        geometry.insert(lj::kPolygon,
                        polygonOf(corners ? *corners
                                          : QList<LatLng>{start, LatLng{start.lat, end.lng}, end,
                                                          LatLng{end.lat, start.lng}}));
    }
    const QString category = *state_->targetCat;
    const std::optional<Location> loc = state_->locById(*state_->targetLoc);
    const AnnPtr target = newAnn(id, marker ? lj::kKindMarker : lj::kKindArea, category, geometry);
    state_->dragStart.reset();
    state_->dragEnd.reset();
    state_->dragStartPx.reset();
    state_->dragEndPx.reset();
    state_->targetLoc.reset();
    state_->targetCat.reset();
    state_->notify();
    Location l;
    if (loc) l = *loc;
    runReported(targetPlusCimke(l, category, target), QStringLiteral("Map Planner target"));
}

// The corners of a box around at that keeps about the same size on screen at different zoom
// levels: 40 pixels up and down, 55 to either side. m is the ground resolution of Web Mercator, in
// metres per pixel, for this latitude and zoom. One zoom step further in halves the box in
// degrees.
QList<LatLng> LocmapPlacing::areaAround(LatLng at, double zoom) {
    const double c = std::cos(at.lat * M_PI / 180.0);
    const double m = 156543.03392 * c / std::pow(2.0, zoom);
    const double dLat = 40 * m / 111320.0;
    // The cosine in m cancels against the one here, so the width in degrees depends on the zoom
    // alone, while the height also shrinks with distance from the equator. At the equator and zoom
    // 16, m is about 2.39, which makes dLat about 0.00086 and dLng about 0.00118.
    const double dLng = 55 * m / (111320.0 * c);
    return {LatLng{at.lat + dLat, at.lng - dLng}, LatLng{at.lat + dLat, at.lng + dLng},
            LatLng{at.lat - dLat, at.lng + dLng}, LatLng{at.lat - dLat, at.lng - dLng}};
}

// Places an area without a drag. Its size depends on the current zoom, so nothing happens without
// a map controller.
void LocmapPlacing::teruletIde(const Location &loc, const QString &category, LatLng at) {
    if (!state_ || !state_->mapCtrl) return;
    const QString id = state_->nextTmpId(QLatin1Char('t'));
    const AnnPtr target = newAnn(id, lj::kKindArea, category,
                                 QJsonObject{{lj::kPolygon, polygonOf(areaAround(at, state_->mapCtrl->zoom()))}});
    runReported(targetPlusCimke(loc, category, target), QStringLiteral("Map Planner target"));
    // The selection refers to the target by id, so it can be set even while the set chooser is
    // open and the target is not yet in anns.
    state_->selId = id;
    state_->notify();
}

// Handles a location dragged onto the canvas. Travel and notes pages take no drops, and a position
// that does not convert to map coordinates is ignored. What is dropped enters as a set area.
void LocmapPlacing::dropLocationAt(const Location &loc, QPointF global) {
    if (!state_) return;
    const std::optional<LocmapPage> page = state_->aktivPage();
    if (page && page->pageType != lj::kPageMap) return;
    const std::optional<LatLng> at = state_->offsetToLatLng(global);
    if (!at) return;
    teruletIde(loc, lj::kCatSet, *at);
}

// ---- Routes, arrows, texts, duplicates.

void LocmapPlacing::finishRoute() {
    if (!state_) return;
    // A line needs two points, so with fewer the taps are discarded. The tool goes back to rect,
    // as it does after a finished route.
    if (state_->routePts.size() < 2) {
        state_->routePts.clear();
        toolRect();
        state_->notify();
        return;
    }
    const QString id = state_->nextTmpId(QLatin1Char('r'));
    const AnnPtr route = newAnn(id, lj::kKindRouteLine, lj::kCatRoute,
                                QJsonObject{{lj::kPoints, polygonOf(state_->routePts)},
                                            {lj::kDashed, state_->dashed}});
    state_->routePts.clear();
    toolRect();
    place({route});
}

// The arrow is created after the direction has been chosen, at the tapped position that the
// coroutine kept. Cancelling leaves the arrow tool active, because toolRect is reached only with
// an answer.
QCoro::Task<> LocmapPlacing::placeOffArrow(LatLng at) {
    QPointer<LocmapPlacing> self(this);
    auto *dialog = new QDialog(editor_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("offArrowDialog"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Merre mutasson a nyíl?")));
    auto *col = new QVBoxLayout(dialog);
    auto *heading = new QLabel(kestrova::tr(QStringLiteral("Merre mutasson a nyíl?")), dialog);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    auto *grid = new QGridLayout;
    grid->setSpacing(6);
    // Degrees run clockwise from 0 at the right, so 90 points down and 270 up. The grid takes four
    // to a row: index 5, which is 225 and points up and left, lands in row 1, column 1.
    const QList<std::pair<QString, int>> dirs{{"→", 0},   {"↘", 45},  {"↓", 90},  {"↙", 135},
                                              {"←", 180}, {"↖", 225}, {"↑", 270}, {"↗", 315}};
    int chosen = -1;
    for (int i = 0; i < dirs.size(); ++i) {
        auto *b = new QPushButton(dirs[i].first, dialog);
        b->setObjectName(QStringLiteral("dir_%1").arg(dirs[i].second));
        b->setFixedSize(40, 40);
        const int deg = dirs[i].second;
        connect(b, &QPushButton::clicked, dialog, [dialog, &chosen, deg] {
            chosen = deg;
            dialog->accept();
        });
        grid->addWidget(b, i / 4, i % 4);
    }
    col->addLayout(grid);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || !state_ || !state_->isOpen() || code != QDialog::Accepted || chosen < 0) co_return;
    const QString id = state_->nextTmpId(QLatin1Char('o'));
    const AnnPtr arrow = newAnn(id, lj::kKindOffArrow, lj::kCatRoute,
                                QJsonObject{{lj::kPoint, coordOf(at)}, {lj::kDir, chosen}});
    toolRect();
    place({arrow});
}

// Places a label that has no target and no location. Since its content lacks a location id,
// labelText leaves it out when it numbers a location's labels.
QCoro::Task<> LocmapPlacing::placePlainText(LatLng at) {
    QPointer<LocmapPlacing> self(this);
    auto *dialog = new QDialog(editor_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("plainTextDialog"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Felirat a térképre")));
    dialog->setMinimumWidth(340);
    auto *col = new QVBoxLayout(dialog);
    auto *heading = new QLabel(kestrova::tr(QStringLiteral("Felirat a térképre")), dialog);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("textField"));
    const bool hu = kestrova::appLang().value() == QLatin1String("hu");
    field->setPlaceholderText((hu ? QStringLiteral("pl. ") : QStringLiteral("e.g. ")) +
                              QStringLiteral("KOSSUTH UTCA"));
    col->addWidget(field);
    addAnswerButtons(dialog, col, kestrova::tr(QStringLiteral("Lerakás")), QStringLiteral("cancelButton"),
                     QStringLiteral("placeButton"));
    QString text;
    // Read in the accepted slot, because the field may be deleted with the dialog before the
    // coroutine resumes.
    connect(dialog, &QDialog::accepted, dialog, [&text, field] { text = field->text(); });
    dialog->open();
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (!self || !state_ || !state_->isOpen() || code != QDialog::Accepted) co_return;
    // Blank input ends here, before toolRect, so the text tool stays active for another tap;
    // cancelling does the same.
    const QString title = text.trimmed().toUpper();
    if (title.isEmpty()) co_return;
    const QString id = state_->nextTmpId(QLatin1Char('t'));
    const AnnPtr label = newAnn(id, lj::kKindLabel, lj::kCatCustom,
                                QJsonObject{{lj::kAnchor, coordOf(at)}},
                                QJsonObject{{lj::kTitle, title}, {lj::kStyle, lj::kStylePlain}});
    toolRect();
    place({label});
}

// The copy lies a little to the north-east, so that it does not cover the original. Content and
// links are carried over unchanged, so a copied label keeps its title and points at the same
// target.
void LocmapPlacing::duplicateAnn(const AnnPtr &ann) {
    if (!state_ || !ann) return;
    const QString id = state_->nextTmpId(QLatin1Char('d'));
    const AnnPtr copy = newAnn(id, ann->kind, ann->category, shifted(ann->geometry, 0.00025, 0.00035),
                               ann->labelContent, ann->linkIds);
    // Set before place, whose notification then already shows the copy as selected.
    state_->selId = id;
    place({copy});
}

// Takes the annotation off the map first and out of storage afterwards. It is looked up by
// pointer, and one that is no longer in the list ends the call, so a second delete of the same
// annotation does nothing.
void LocmapPlacing::deleteAnn(const AnnPtr &ann) {
    if (!state_ || !ann) return;
    const qsizetype at = state_->anns.indexOf(ann);
    if (at < 0) return;
    state_->anns.removeAt(at);
    if (state_->selId == ann->id) state_->selId.reset();
    for (const AnnPtr &other : state_->anns) other->linkIds.removeAll(ann->id);
    state_->notify();
    if (ann->isTemp()) {
        dropTemp(ann);
        return;
    }
    // A refused delete puts the annotation back, and says so.
    QPointer<LocmapPlacing> self(this);
    LocmapService svc = state_->svc;
    const QString id = ann->id;
    // Remembered for a refused delete: the annotation is put back only if this page is still the
    // one shown.
    const QString pageId = state_->aktivPageId.value_or(QString());
    launchBound(this, QStringLiteral("Map Planner delete"), [self, svc, id, ann, at, pageId]() -> QCoro::Task<> {
        LocmapService writer = svc;
        bool failed = false;
        try {
            co_await writer.deleteAnnotation(id);
        } catch (...) {
            failed = true;
        }
        if (!failed || !self || !self->state_ || !self->state_->isOpen()) co_return;
        LocmapEditorState &s = *self->state_;
        // The list may have become shorter during the wait, so the old position is capped:
        // position 5 in a list of 3 becomes 3, the end.
        if (s.aktivPageId == pageId && !s.anns.contains(ann))
            s.anns.insert(std::min<qsizetype>(at, s.anns.size()), ann);
        s.notify();
        showSnackBar(self->editor_->window(),
                     kestrova::tr(QStringLiteral("Az elem törlése nem sikerült, visszakerült a térképre.")));
    });
}

// ---- Undo and put back.

void LocmapPlacing::undoLast() {
    // Takes back the latest addition, where a target and its label count as one step. Undo entries
    // are not removed when an annotation is deleted by other means, so an id may no longer lead to
    // one; such ids are skipped below.
    if (!state_ || state_->undoIds.isEmpty()) return;
    QStringList taken{state_->undoIds.takeLast()};
    if (!state_->undoIds.isEmpty()) {
        const QString prev = state_->undoIds.last();
        const AnnPtr a = state_->annById(taken.first());
        const AnnPtr b = state_->annById(prev);
        // A pair is a label that links to the other annotation. It is tested both ways round,
        // since either may be the later entry. The test also works after storing, because insert
        // renames the ids in the undo list and in the links alike.
        auto pairs = [](const AnnPtr &label, const AnnPtr &target) {
            return label && target && label->kind == lj::kKindLabel && label->linkIds.contains(target->id);
        };
        if (pairs(a, b) || pairs(b, a)) taken << state_->undoIds.takeLast();
    }
    QList<AnnPtr> removed;
    for (const QString &id : taken) {
        const AnnPtr a = state_->annById(id);
        if (!a) continue;
        state_->anns.removeAll(a);
        if (state_->selId == a->id) state_->selId.reset();
        if (a->isTemp()) {
            dropTemp(a);
        } else {
            runReported(deleteRow(state_->svc, a->id), QStringLiteral("Map Planner undo"));
        }
        removed << a;
    }
    state_->notify();
    // When the ids led to nothing, no message is shown, as there would be nothing to put back.
    if (removed.isEmpty()) return;
    const std::optional<QString> page = state_->aktivPageId;
    QPointer<LocmapPlacing> self(this);
    showSnackBar(editor_->window(), kestrova::tr(QStringLiteral("Elem visszavonva.")), 6000,
                 kestrova::tr(QStringLiteral("Mégis")), [self, removed, page] {
                     if (self) self->visszarak(removed, page);
                 });
}

// Brings annotations back as new ones with fresh temporary ids, since their old rows are deleted
// or about to be. If a page id is given and another page is active by now, nothing happens,
// because the annotations belong to the page they were taken from.
void LocmapPlacing::visszarak(QList<AnnPtr> removed, std::optional<QString> pageId,
                              QList<AnnPtr> linkedFrom) {
    if (!state_) return;
    if (pageId && state_->aktivPageId != pageId) return;
    QHash<QString, QString> renamed;
    QList<AnnPtr> back;
    for (const AnnPtr &a : removed) {
        const QString id = state_->nextTmpId(QLatin1Char('r'));
        renamed.insert(a->id, id);
        back << newAnn(id, a->kind, a->category, a->geometry, a->labelContent, a->linkIds);
    }
    // A second pass is needed because undoLast puts a label ahead of its target, whose new id is
    // not known while the label is being copied. Links within the group move to the new ids; a
    // link to something outside it keeps its id.
    for (const AnnPtr &b : back)
        for (QString &l : b->linkIds) l = renamed.value(l, l);
    // The labels that pointed at what comes back point at it again: their stored links follow
    // once its insert returns its id.
    if (removed.size() == 1 && !back.isEmpty())
        for (const AnnPtr &label : linkedFrom)
            if (state_->anns.contains(label) && !label->linkIds.contains(back.first()->id))
                label->linkIds << back.first()->id;
    place(back);
}

// ---- Pages.

QString LocmapPlacing::nextMapTitle(const QList<LocmapPage> &pages) {
    // The next number is one more than the highest "MAP n" or the count of map pages, whichever is
    // greater. "MAP 1", "MAP 5" and "Centre" give max(5, 3) + 1 = 6, and two untitled maps give
    // "MAP 3". Other page types do not count.
    int highest = 0, maps = 0;
    for (const LocmapPage &p : pages) {
        if (p.pageType != lj::kPageMap) continue;
        ++maps;
        const QString t = p.title.value_or(QString()).trimmed();
        if (t.startsWith(QLatin1String("MAP "))) {
            bool ok = false;
            // A title such as "MAP 3b" does not parse as a number, so it adds to the count but not
            // to the highest.
            const int n = t.mid(4).toInt(&ok);
            if (ok) highest = std::max(highest, n);
        }
    }
    return QStringLiteral("MAP ") + QString::number(std::max(highest, maps) + 1);
}

// Creates the page, reads the list again and makes the new page the active one. If either service
// call throws, the coroutine ends before the page list or the active page has been changed.
QCoro::Task<> LocmapPlacing::addPageOfType(QString pageType) {
    QPointer<LocmapPlacing> self(this);
    if (!state_) co_return;
    // The new page is shown next: the pending notes of this one go out now.
    state_->flushNotes();
    const QString title = pageType == lj::kPageTravel ? QStringLiteral("TRAVEL")
                          : pageType == lj::kPageNotes ? QStringLiteral("NOTES")
                                                       : nextMapTitle(state_->pages);
    // Both service calls run on local copies, so the editor needs checking only after the second
    // one.
    LocmapService svc = state_->svc;
    const QString docId = state_->doc.id;
    const QString id = co_await svc.addPage(docId, pageType, title);
    const QList<LocmapPage> pages = co_await svc.fetchPagesSettled(docId);
    if (!self || !state_ || !state_->isOpen()) co_return;
    // The list and the active id change together before notify, so listeners can find the new page
    // in the list.
    state_->pages = pages;
    state_->aktivPageId = id;
    state_->notify();
    co_await state_->loadAnns();
    if (!self || !state_ || !state_->isOpen()) co_return;
    // A new travel page has no route yet, so its editor opens right away. It works on whichever
    // page is active at that moment, which is why the active id has to be set first.
    if (pageType == lj::kPageTravel) co_await locmap_panes::travelSzerkeszt(editor_);
}

// Asks first, then deletes the page and moves to the first one left. The page is a copy, since its
// id is needed after the dialog has closed.
QCoro::Task<> LocmapPlacing::deletePageConfirm(LocmapPage page) {
    QPointer<LocmapPlacing> self(this);
    auto *dialog = new QDialog(editor_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("deletePageDialog"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Lap törlése?")));
    auto *col = new QVBoxLayout(dialog);
    auto *heading = new QLabel(kestrova::tr(QStringLiteral("Lap törlése?")), dialog);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    // A page without a title is named by its type in the question.
    const QString name = page.title && !page.title->isEmpty() ? *page.title : page.pageType;
    auto *body = new QLabel(QStringLiteral("„") + name + QStringLiteral("\" ") +
                                kestrova::tr(QStringLiteral("véglegesen törlődik.")),
                            dialog);
    body->setObjectName(QStringLiteral("body"));
    col->addWidget(body);
    AnswerButtons answer = addAnswerButtons(dialog, col, kestrova::tr(QStringLiteral("Törlés")),
                                            QStringLiteral("cancelButton"), QStringLiteral("deleteButton"));
    kvoDangerButton(answer.accept);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || !state_ || !state_->isOpen() || code != QDialog::Accepted) co_return;
    LocmapService svc = state_->svc;
    const QString docId = state_->doc.id;
    co_await svc.deletePage(page.id);
    const QList<LocmapPage> pages = co_await svc.fetchPagesSettled(docId);
    if (!self || !state_ || !state_->isOpen()) co_return;
    state_->pages = pages;
    // Deleting the last page leaves no active page; persistNew then stores nothing.
    state_->aktivPageId = pages.isEmpty() ? std::nullopt : std::optional<QString>(pages.first().id);
    // Emptied before notify, so the deleted page's annotations are not shown on the next page
    // while loadAnns is still running.
    state_->anns.clear();
    state_->notify();
    co_await state_->loadAnns();
}
