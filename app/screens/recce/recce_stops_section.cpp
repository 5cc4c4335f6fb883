/*
 * Lays out a recce's stops day by day: header, pick-up line, drop gaps, drive chips, stop rows,
 * drop-off line and add button. refresh() builds this layout from the editor's state and has to
 * run again before a change in that state shows. Widgets are reused between runs by key, so
 * travelChip and endpointLine finish by calling the same setter that later updates a kept widget.
 * User actions flow the other way: rows, chips and gaps call back into the state or the editor,
 * and nothing here edits the stop list itself.
 */
#include "screens/recce/recce_stops_section.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "screens/locations/picker_texts.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/stop_row.h"
#include <QToolButton>
#include "platform/backend/backend_client.h"
#include "services/frame/autosave.h"
#include "services/frame/run_reported.h"
#include "services/recce/recce_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using PickerTexts::pick;

namespace {

constexpr KvoGlyph kCar = static_cast<KvoGlyph>(0xF10B);
constexpr KvoGlyph kArrowDown = static_cast<KvoGlyph>(0xF045);
constexpr KvoGlyph kPencilOutline = static_cast<KvoGlyph>(0xF3ED);
constexpr KvoGlyph kTripOrigin = static_cast<KvoGlyph>(0xF442);
constexpr KvoGlyph kFlag = static_cast<KvoGlyph>(0xF23B);
// Opaque ARGB, read with fromRgba(); a QColor made from the number directly would ignore its
// alpha.
constexpr QRgb kDropAccent = 0xFF0E7C7B;

// A place between two rows that takes a dragged stop: 10 px idle, 40 px with its box when the
// day has no stop, 26 px with the accent bar while a stop hovers over it; 1 px above and below.
class DropGap : public QWidget {
public:
    // `position` counts the day's stops that lie above the gap: a day with three stops has gaps 0
    // to 3, where 0 is before the first and 3 after the last.
    DropGap(int day, int position, bool tall, std::function<void(qint64, int, int)> onDrop,
            QWidget *parent)
        : QWidget(parent), day_(day), position_(position), tall_(tall), onDrop_(std::move(onDrop)) {
        setObjectName(tall ? QStringLiteral("tallDropGap") : QStringLiteral("dropGap"));
        setProperty("day", day);
        setProperty("position", position);
        setAcceptDrops(true);
        setContentsMargins(0, 1, 0, 1);
        fit();
    }
    bool hovered() const { return hovered_; }

protected:
    // Unless the enter event is accepted, Qt sends this widget no move or drop events for the
    // drag, so foreign data leaves the gap at its idle size.
    void dragEnterEvent(QDragEnterEvent *e) override {
        if (!e->mimeData()->hasFormat(QString::fromLatin1(RecceStopsSection::kStopMime))) return;
        e->acceptProposedAction();
        hovered_ = true;
        fit();
    }
    void dragMoveEvent(QDragMoveEvent *e) override {
        if (e->mimeData()->hasFormat(QString::fromLatin1(RecceStopsSection::kStopMime)))
            e->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override {
        hovered_ = false;
        fit();
    }
    // A drop comes without a leave event, so the hover look is taken back here as well. The data
    // must be the stop id as decimal text; empty or other text fails the conversion and the drop
    // stays unaccepted.
    void dropEvent(QDropEvent *e) override {
        hovered_ = false;
        fit();
        bool ok = false;
        const qint64 id =
            QString::fromLatin1(e->mimeData()->data(QString::fromLatin1(RecceStopsSection::kStopMime)))
                .toLongLong(&ok);
        if (!ok) return;
        e->acceptProposedAction();
        // The section lays itself out anew on the move, deleting this gap: act after the event.
        auto onDrop = onDrop_;
        const int day = day_, position = position_;
        // The parent is the timer's context object: the call works on copied values and so
        // outlives this gap, but it is dropped if the section itself is destroyed first.
        QTimer::singleShot(0, parentWidget(), [onDrop, id, day, position] { onDrop(id, day, position); });
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // contentsRect() leaves out the 1 px margins. In the 40 px that remain of a tall gap the
        // 32 px box has 4 px above and below, and the half pixel in x puts its 1 px sides on whole
        // pixels.
        const QRectF r = QRectF(contentsRect());
        if (hovered_) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kDropAccent));
            p.drawRoundedRect(QRectF(r.left(), r.center().y() - 2, r.width(), 4), 2, 2);
        } else if (tall_) {
            const QRectF box(r.left() + 0.5, r.center().y() - 16, r.width() - 1, 32);
            p.setPen(QPen(KvoInk::line(), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 10, 10);
            const QPixmap arrow = KvoIcons::pixmap(kArrowDown, KvoInk::faint(), 14);
            p.drawPixmap(QPointF(box.center().x() - 7, box.center().y() - 7), arrow);
        }
    }

private:
    // The extra 2 px are the margins, giving 28, 42 or 12 in all. Hover is tested first, so an
    // empty day's gap shrinks from 42 to 28 while a stop is over it and grows back when the stop
    // leaves.
    void fit() { setFixedHeight((hovered_ ? 26 : tall_ ? 40 : 10) + 2); update(); }

    int day_, position_;
    bool tall_;
    bool hovered_ = false;
    std::function<void(qint64, int, int)> onDrop_;
};

// The drive chip's box: its fill tells a value typed by hand from a computed one.
class Chip : public QFrame {
public:
    // Left empty on a chip that cannot be edited; a tap then does nothing.
    std::function<void()> onTap;
    // A plain field: whoever changes it must call update() for the new colour to be painted.
    QColor fill;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // It counts as a tap only when the left button is released inside the chip, so sliding off
        // before letting go cancels it.
        if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            onTap();
    }
};

QLabel *icon(KvoGlyph glyph, const QColor &color, int px, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setPixmap(KvoIcons::pixmap(glyph, color, px));
    l->setFixedSize(px, px);
    return l;
}

}  // namespace

RecceStopsSection::RecceStopsSection(RecceEditor &editor, RecceEditorState &state, bool hu,
                                     QWidget *parent)
    : QWidget(parent), editor_(editor), state_(state), hu_(hu) {
    setObjectName(QStringLiteral("stopsSection"));
    // The layout starts empty and the first refresh() fills it. Spacing is zero because the gaps,
    // chips and lines bring their own margins.
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

QString RecceStopsSection::travelText(bool hu, std::optional<double> km, double minutes) {
    const long long m = std::llround(minutes);
    QString text = hu ? QStringLiteral("%1 perc autóval").arg(m)
                      : QStringLiteral("%1 min drive").arg(m);
    if (km && *km > 0) {
        const QString k = *km >= 10 ? QString::number(std::llround(*km))
                                    : QString::number(std::round(*km * 10) / 10, 'f', 1);
        text += QStringLiteral(" · ") + k + QStringLiteral(" km");
    }
    return text;
}

// Draws `kept_` and `headers_` down as it goes: what a key finds moves to `next`, what is left at
// the end is out of date and is removed, and `next` then becomes the new stock. Emptying the
// layout deletes only the layout items, not their widgets, which is what lets them be placed
// again.
void RecceStopsSection::refresh() {
    // Every widget is kept under a key (the row and the chip of a stop by its id, the rest by
    // day and place) and laid out again; only what is new is made and only what is gone goes.
    while (QLayoutItem *item = layout_->takeAt(0)) delete item;
    QMap<QString, QWidget *> next;
    // `make` has to return a widget that is already filled in, since `update` runs only on a kept
    // one. Pieces whose key fixes all they show, such as gaps, pass no `update`.
    auto place = [&](const QString &key, const std::function<QWidget *()> &make,
                     const std::function<void(QWidget *)> &update = {}) {
        QWidget *w = kept_.take(key);
        if (!w) {
            w = make();
        } else if (update) {
            update(w);
        }
        next.insert(key, w);
        layout_->addWidget(w);
        // A child added to a parent that is already visible stays hidden until it is shown.
        w->show();
        return w;
    };

    const int days = state_.napokSzama();
    const QList<RecceStop> &stops = state_.stops;
    QSet<qint64> shown;
    // These two look at the typed fields alone, and a field of blanks counts as empty.
    const bool ownPickup = !state_.pickupCtrl.text().trimmed().isEmpty();
    const bool ownDropoff = !state_.dropoffCtrl.text().trimmed().isEmpty();
    for (int d = 1; d <= days; ++d) {
        const QString day = QString::number(d);
        // Places in the full list of this day's stops, in list order. Below, `i` is the place
        // within the day and `indices[i]` the place in the list: with stops on days 1, 2, 1 the
        // second stop of day 1 has i = 1 and index 2.
        QList<int> indices;
        for (int i = 0; i < stops.size(); ++i)
            if (stops[i].nap == d) indices << i;
        const int n = int(indices.size());
        if (days > 1) {
            // Headers have a map of their own because they are updated through their own type.
            // With a single day none is taken, so those left from a longer plan are removed
            // further down.
            RecceDayHeader *header = headers_.take(d);
            if (!header)
                header = editor_.dayHeader(d, n, this);
            else
                header->set(state_, d, n, editor_.dayRouteLink(d));
            next.insert(QStringLiteral("head:") + day, header);
            layout_->addWidget(header);
            header->show();
        }
        // A day without stops gets neither a pick-up nor a drop-off line, whatever the fields
        // hold.
        if (n >= 1 && (ownPickup || !state_.pickupOf(d).isEmpty())) {
            const QString text = state_.pickupOf(d), time = state_.pickupIdoOf(d);
            place(QStringLiteral("pick:") + day, [&] { return endpointLine(d, true, text, time); },
                  [&](QWidget *w) { setEndpoint(w, text, time); });
        }
        for (int i = 0; i < n; ++i) {
            const RecceStop &s = stops[indices[i]];
            place(QStringLiteral("gap:%1:%2").arg(d).arg(i), [&] { return dropGap(d, i, false); });
            // The drive that leads to this stop. Missing or zero minutes give no chip, and the
            // first stop of a day gets one only when the pick-up field has text.
            if (s.travelPerc.value_or(0) > 0 && (i > 0 || ownPickup)) {
                // A kept chip keeps the handler it was made with while the list changes under it,
                // so the tap goes by id and looks the stop up again. If the stop is gone, the tap
                // does nothing.
                const qint64 id = s.id;
                place(QStringLiteral("chip:%1").arg(id),
                      [&] {
                          return travelChip(s.travelKm, *s.travelPerc, s.travelManual, [this, id] {
                              for (const RecceStop &stop : state_.stops)
                                  if (stop.id == id) editor_.editTravel(stop);
                          });
                      },
                      [&](QWidget *w) { setChip(w, s.travelKm, *s.travelPerc, s.travelManual); });
            }
            // The flags keep moves within the day: of three stops the first can go down, the
            // middle one both ways and the last up. The row is found by stop id and not by day, so
            // a stop that changes day keeps its widget.
            StopRow *row = stopRowAt(indices[i], i < n - 1, i > 0);
            layout_->addWidget(row);
            shown << s.id;
        }
        // The gap after the last stop. The `t` gives a tall gap a key of its own, because its
        // tallness is fixed when it is made: an empty day 2 has gap:2:0t, and once it has a stop
        // it gets gap:2:0 and gap:2:1 instead.
        place(QStringLiteral("gap:%1:%2%3").arg(d).arg(n).arg(n == 0 ? "t" : ""),
              [&] { return dropGap(d, n, n == 0); });
        if (n >= 1 && (ownDropoff || !state_.dropoffOf(d).isEmpty())) {
            // A recorded arrival decides the time shown. Without one, only the last day falls back
            // to the typed drop-off time, and only if the point was located; in the other cases
            // the time is empty and setEndpoint() hides its label.
            const auto arrive = state_.dropoffArrive.constFind(d);
            const bool recorded = arrive != state_.dropoffArrive.constEnd();
            if (recorded && arrive->min > 0) {
                const auto a = *arrive;
                // The empty handler makes a chip without pencil or tap, so this drive cannot be
                // edited from here.
                place(QStringLiteral("dchip:") + day,
                      [&] { return travelChip(a.km, a.min, false, {}); },
                      [&](QWidget *w) { setChip(w, a.km, a.min, false); });
            }
            // A drop-off the route went without has no arrival time to show.
            const QString time = recorded ? arrive->arrive
                                 : d == days && !state_.endpointUnlocated(d, false)
                                     ? state_.dropoffIdoCtrl.text().trimmed()
                                     : QString();
            const QString text = state_.dropoffOf(d);
            place(QStringLiteral("drop:") + day, [&] { return endpointLine(d, false, text, time); },
                  [&](QWidget *w) { setEndpoint(w, text, time); });
        }
        if (n == 0)
            place(QStringLiteral("none:") + day, [&]() -> QWidget * {
                auto *none = new QLabel(
                    pick(hu_, "Nincs megálló ezen a napon.", "No stops on this day."), this);
                none->setObjectName(QStringLiteral("noStops"));
                QFont f = KvoFonts::font(KvoFonts::body(), 12.5, 400);
                f.setItalic(true);
                none->setFont(f);
                none->setStyleSheet(QStringLiteral("color: %1; padding: 2px 4px;")
                                        .arg(KvoInk::faint().name(QColor::HexArgb)));
                return none;
            });
        if (days > 1)
            place(QStringLiteral("add:") + day, [&]() -> QWidget * {
                auto *add = new QPushButton(pick(hu_, "Megálló ide", "Add stop here"), this);
                add->setObjectName(QStringLiteral("addStopHereButton"));
                add->setProperty("day", d);
                add->setProperty(kvoButtonProperty, KvoButton::text);
                add->setIcon(KvoIcons::icon(KvoGlyph::plus, QColor(0x9C6B22), 16));
                add->setAutoDefault(false);
                connect(add, &QPushButton::clicked, this, [this, d] {
                    runReported(editor_.addStop(d), QStringLiteral("recce add stop"));
                });
                // The line, not the button, is what is kept under the key; its stretch leaves the
                // button at its natural width.
                auto *line = new QWidget(this);
                auto *ll = new QHBoxLayout(line);
                ll->setContentsMargins(0, 0, 0, 10);
                ll->addWidget(add);
                ll->addStretch(1);
                return line;
            });
    }
    // What is no longer shown goes: rows of stops that are gone, headers of days that are gone,
    // and the rest.
    for (auto it = rows_.begin(); it != rows_.end();) {
        // A row that goes is hidden at once but deleted only later, so one whose own handler led
        // to this refresh can still finish. erase() returns the next entry, which is why only the
        // branch for shown rows steps on.
        if (shown.contains(it.key())) {
            ++it;
            continue;
        }
        (*it)->hide();
        (*it)->deleteLater();
        it = rows_.erase(it);
    }
    // Only headers that no day took are still in the map here.
    for (RecceDayHeader *h : std::as_const(headers_)) {
        h->hide();
        h->deleteLater();
    }
    headers_.clear();
    // Splits `next` into the two stocks. The prefix has 5 characters, so mid(5) of "head:3" is day
    // 3, and the cast holds because only headers are stored under that prefix.
    for (auto it = next.begin(); it != next.end(); ++it)
        if (it.key().startsWith(QLatin1String("head:")))
            headers_.insert(it.key().mid(5).toInt(), static_cast<RecceDayHeader *>(*it));
    for (QWidget *w : std::as_const(kept_)) {
        w->hide();
        w->deleteLater();
    }
    kept_.clear();
    for (auto it = next.begin(); it != next.end(); ++it)
        if (!it.key().startsWith(QLatin1String("head:"))) kept_.insert(it.key(), *it);
}

void RecceStopsSection::setCompact(bool compact) {
    // Remembered so that rows made later start in the same mode.
    compact_ = compact;
    for (StopRow *row : std::as_const(rows_)) row->setCompact(compact);
}

// Finds or makes the row of one stop. The handlers are wired once, when the row is made, while the
// inputs are passed anew on each call, so a handler must not rely on values from the time of
// creation. `index` has to be valid in the state's list, as it is read unchecked.
StopRow *RecceStopsSection::stopRowAt(int index, bool canMoveDown, bool canMoveUp) {
    const RecceStop &s = state_.stops[index];
    StopRow *row = rows_.value(s.id);
    if (!row) {
        row = new StopRow(hu_, state_.autosave(), this);
        row->setCompact(compact_);
        rows_.insert(s.id, row);
        const qint64 id = s.id;
        // Guarded pointers, because a row can still call back after the state or the editor has
        // gone; the handlers test them before use. The client is held on its own so that visit
        // minutes can be written without the state.
        QPointer<RecceEditorState> state(&state_);
        QPointer<RecceEditor> editor(&editor_);
        QPointer<backend::BackendClient> client(&state_.client());
        // The row acts on its stop as listed at the time of the action.
        auto indexOf = [state, id] {
            if (state)
                for (int i = 0; i < state->stops.size(); ++i)
                    if (state->stops[i].id == id) return i;
            // A stop that is no longer listed gives -1, and move() is then called with that.
            return -1;
        };
        row->onMoveUp = [state, indexOf] {
            if (state) runReported(state->move(indexOf(), -1), QStringLiteral("recce move up"));
        };
        row->onMoveDown = [state, indexOf] {
            if (state) runReported(state->move(indexOf(), 1), QStringLiteral("recce move down"));
        };
        // `row->stop()` is the stop of the latest setInputs(), whereas a copy of `s` taken here
        // would stay as it was when the row was made.
        row->onNextSzervezes = [state, row] {
            if (state)
                runReported(state->cycleSzervezes(row->stop()), QStringLiteral("recce organising"));
        };
        row->onDragStart = [editor, row](QPoint hotSpot) {
            if (editor) editor->startStopDrag(row, hotSpot);
        };
        row->onEdit = [editor, row] {
            if (editor)
                runReported(editor->editStopDetails(row->stop()), QStringLiteral("recce details"));
        };
        row->onDayChange = [state, row](int day) {
            if (state) runReported(state->setDay(row->stop(), day), QStringLiteral("recce day"));
        };
        // Also called when the row goes with an edit pending, after the editor's state: then
        // the minutes are written without a recalculation.
        row->onVisit = [state, client, id](std::optional<int> minutes) {
            // With the state alive the write is handed to autosave; with only the client left it
            // goes straight to the service, and with neither nothing is written.
            if (state)
                state->autosave()->keep(state->setVisit(id, minutes),
                                        QStringLiteral("recce visit minutes"));
            else if (client)
                runReported(RecceService(*client).setStopVisit(id, minutes),
                            QStringLiteral("recce visit minutes"));
        };
        row->onDelete = [state, row] {
            if (state) runReported(state->deleteStop(row->stop()), QStringLiteral("recce delete stop"));
        };
        row->onGallery = [state, editor, row] {
            // The pictures offered are those of the stop's location, so a stop without one does
            // nothing. They are looked up at the click, not when the row is made.
            if (!state || !editor || !row->stop().locationId) return;
            runReported(editor->pickStopImage(row->stop(),
                                              state->locPhotos.value(*row->stop().locationId)),
                        QStringLiteral("recce picture"));
        };
        row->onUpload = [editor, row] {
            if (editor)
                runReported(editor->uploadStopImage(row->stop()), QStringLiteral("recce upload"));
        };
        row->onNotesRow = [state, row](bool iroSor) {
            // Only a stop without a location takes this setting, and the fill below follows the
            // same rule. It is tested at the call, since a kept row may have been given changed
            // data since it was made.
            if (state && !row->stop().locationId)
                runReported(state->setStopNotesRow(row->stop(), iroSor), QStringLiteral("recce style"));
        };
        row->onFill = [state, row](std::optional<QString> key) {
            if (state && !row->stop().locationId)
                runReported(state->setStopFill(row->stop(), key), QStringLiteral("recce fill"));
        };
    }
    // Built from scratch on each call, so what is not set below stays at its default instead of
    // carrying over from the last refresh.
    StopRow::Inputs inputs;
    inputs.stop = s;
    inputs.canMoveUp = canMoveUp;
    inputs.canMoveDown = canMoveDown;
    inputs.napokSzama = state_.napokSzama();
    // The stop's own picture wins over its location's thumbnail, and an empty address counts as no
    // picture.
    if (s.kepUrl && !s.kepUrl->isEmpty())
        inputs.pictureUrl = *s.kepUrl;
    else if (s.locationId && state_.locThumb.contains(*s.locationId))
        inputs.pictureUrl = state_.locThumb.value(*s.locationId);
    // Choosing takes at least two pictures. The id is tested first because the second half
    // dereferences it.
    inputs.hasGallery = s.locationId && state_.locPhotos.value(*s.locationId).size() >= 2;
    inputs.baseFillHex = state_.stopFillHex;
    inputs.uploading = state_.uploadingStopId == s.id;
    row->setInputs(inputs);
    row->show();
    return row;
}

// The position handed to moveStopTo() counts the stops as laid out, the dragged one included:
// dragging the first of three stops to the end of its day gives position 3, not 2.
QWidget *RecceStopsSection::dropGap(int day, int position, bool tall) {
    QPointer<RecceStopsSection> self(this);
    return new DropGap(day, position, tall,
                       [self](qint64 id, int d, int p) {
                           if (self)
                               runReported(self->state_.moveStopTo(id, d, p),
                                           QStringLiteral("recce drop"));
                       },
                       this);
}

// Builds the parts once and leaves text and fill to setChip(), which finds them again by object
// name, so those names must stay in step. An empty `onTap` leaves out the pencil and the hand
// cursor.
QWidget *RecceStopsSection::travelChip(std::optional<double> km, double minutes, bool manual,
                                       std::function<void()> onTap) {
    auto *line = new QWidget(this);
    line->setObjectName(QStringLiteral("travelChip"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(26, 0, 0, 10);
    row->setSpacing(0);
    row->addWidget(icon(kArrowDown, KvoInk::faint(), 15, line));
    row->addSpacing(8);
    auto *chip = new Chip;
    chip->setParent(line);
    chip->setObjectName(QStringLiteral("chip"));
    auto *cl = new QHBoxLayout(chip);
    cl->setContentsMargins(9, 3, 9, 3);
    cl->setSpacing(6);
    cl->addWidget(icon(kCar, KvoInk::text2(), 13, chip));
    auto *text = new QLabel(chip);
    text->setObjectName(QStringLiteral("chipText"));
    text->setFont(KvoFonts::font(KvoFonts::body(), 11.5, 600));
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, KvoInk::text2());
    text->setPalette(pal);
    cl->addWidget(text);
    if (onTap) {
        auto *pencil = icon(manual ? KvoGlyph::pencil : kPencilOutline, KvoInk::text2(), 11, chip);
        pencil->setObjectName(QStringLiteral("pencil"));
        cl->addWidget(pencil);
        chip->setCursor(Qt::PointingHandCursor);
        chip->onTap = std::move(onTap);
    }
    row->addWidget(chip);
    row->addStretch(1);
    setChip(line, km, minutes, manual);
    return line;
}

void RecceStopsSection::setChip(QWidget *line, std::optional<double> km, double minutes,
                                bool manual) {
    // Chip declares no Q_OBJECT, so it is looked up as a QFrame by name and then cast. That holds
    // only for lines made by travelChip().
    auto *chip = static_cast<Chip *>(line->findChild<QFrame *>(QStringLiteral("chip")));
    const bool dark = Kvo::isDarkAt(this);
    chip->setProperty("manual", manual);
    // Four fills: typed by hand or computed, each for the dark and the light theme. The theme is
    // asked on each call, so the fill follows a switch at the next refresh.
    chip->fill = QColor::fromRgba(manual ? (dark ? 0xFF3E3419 : 0xFFFFF3D6)
                                         : (dark ? 0xFF0A4040 : 0xFFF4F0E5));
    const QString text = travelText(hu_, km, minutes);
    auto *label = chip->findChild<QLabel *>(QStringLiteral("chipText"));
    if (label->text() != text) label->setText(text);
    if (auto *pencil = chip->findChild<QLabel *>(QStringLiteral("pencil"))) {
        // On a new pencil the property is unset and equals neither true nor false, so the first
        // call sets the pixmap in any case; later calls do so only when `manual` flips.
        if (pencil->property("manual") != QVariant(manual)) {
            pencil->setPixmap(
                KvoIcons::pixmap(manual ? KvoGlyph::pencil : kPencilOutline, KvoInk::text2(), 11));
            pencil->setProperty("manual", manual);
        }
    }
    chip->update();
}

// Builds the line for either end of a day. Its object name and its "day" property are more than
// labels: setEndpoint() reads from them which end and which day it is updating.
QWidget *RecceStopsSection::endpointLine(int day, bool pickup, const QString &text,
                                         const QString &time) {
    auto *line = new QFrame(this);
    line->setObjectName(pickup ? QStringLiteral("pickupRow") : QStringLiteral("dropoffRow"));
    line->setProperty("day", day);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(8, 2, 6, pickup ? 6 : 2);
    row->setSpacing(8);
    row->addWidget(icon(pickup ? kTripOrigin : kFlag, KvoInk::text2(), 16, line));
    auto *t = new QLabel(line);
    t->setObjectName(QStringLiteral("endpointTime"));
    t->setFont(KvoFonts::font(KvoFonts::body(), 13, 700));
    row->addWidget(t);
    auto *label = new QLabel(pickup ? QStringLiteral("PICK UP") : QStringLiteral("ARRIVE"), line);
    label->setFont(KvoFonts::font(KvoFonts::body(), 11, 700));
    row->addWidget(label);
    auto *address = new QLabel(line);
    address->setObjectName(QStringLiteral("endpointText"));
    address->setFont(KvoFonts::font(KvoFonts::body(), 12.5, 400));
    // The Ignored policy keeps a long address from widening the section: the label takes the space
    // left over, down to 40 px, and the text is shortened to fit.
    address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    address->setMinimumWidth(40);
    address->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::text2().name(QColor::HexArgb)));
    row->addWidget(address, 1);
    // Said when the last route went without this point because the map could not find it.
    auto *unlocated = new QLabel(pick(hu_, "nem található a térképen", "not found on the map"),
                                 line);
    unlocated->setObjectName(QStringLiteral("unlocatedMark"));
    unlocated->setFont(KvoFonts::font(KvoFonts::body(), 11, 600));
    unlocated->setStyleSheet(QStringLiteral("color: %1;").arg(
        Kvo::isDarkAt(this) ? QStringLiteral("#FF8A80") : QStringLiteral("#C62828")));
    row->addWidget(unlocated);
    auto *chip = new QLabel(QStringLiteral("egyedi"), line);
    chip->setObjectName(QStringLiteral("overrideChip"));
    chip->setFont(KvoFonts::font(KvoFonts::body(), 10.5, 600));
    chip->setStyleSheet(QStringLiteral("background-color: %1; color: %2; border-radius: 8px; "
                                       "padding: 1px 7px;")
                            .arg(QColor::fromRgba(Kvo::accent).name(),
                                 QColor::fromRgba(Kvo::deepTeal).name()));
    row->addWidget(chip);
    auto *swatch = new QToolButton(line);
    swatch->setObjectName(QStringLiteral("fillSwatch"));
    swatch->setFixedSize(20, 16);
    swatch->setToolTip(pick(hu_, "Színezett sor a PDF-ben", "Colored row in the PDF"));
    // The fill is chosen per kind of endpoint and not per day, so one choice colours the pick-up
    // lines of all days; the edit button below passes the day as well.
    connect(swatch, &QToolButton::clicked, this, [this, pickup] {
        runReported(editor_.pickEndpointFill(pickup), QStringLiteral("recce endpoint fill"));
    });
    row->addWidget(swatch);
    auto *edit = new QToolButton(line);
    edit->setObjectName(QStringLiteral("editEndpointButton"));
    edit->setToolTip(pick(hu_, "Szerkesztés", "Edit"));
    edit->setIcon(KvoIcons::icon(KvoGlyph::pencil, KvoInk::muted(), 16));
    edit->setAutoRaise(true);
    connect(edit, &QToolButton::clicked, this, [this, day, pickup] {
        runReported(editor_.editEndpoint(day, pickup), QStringLiteral("recce endpoint"));
    });
    row->addWidget(edit);
    setEndpoint(line, text, time);
    return line;
}

// Works for new and kept lines alike, so it sets each changing part in both directions, for
// instance hiding the time label again once the time is empty.
void RecceStopsSection::setEndpoint(QWidget *line, const QString &text, const QString &time) {
    const bool pickup = line->objectName() == QLatin1String("pickupRow");
    const int day = line->property("day").toInt();
    auto *t = line->findChild<QLabel *>(QStringLiteral("endpointTime"));
    if (t->text() != time) t->setText(time);
    t->setVisible(!time.isEmpty());
    auto *a = line->findChild<QLabel *>(QStringLiteral("endpointText"));
    // Shortened to the label's present width, but not below 40 px. The label then holds only the
    // cut text, so the whole address is kept in the property and the tooltip.
    const QString shown = a->fontMetrics().elidedText(text, Qt::ElideRight, std::max(40, a->width()));
    a->setProperty("fullText", text);
    if (a->text() != shown) a->setText(shown);
    a->setToolTip(text);
    line->findChild<QLabel *>(QStringLiteral("overrideChip"))->setVisible(state_.hasOverride(day));
    line->findChild<QLabel *>(QStringLiteral("unlocatedMark"))
        ->setVisible(state_.endpointUnlocated(day, pickup));
    const std::optional<QString> key = pickup ? state_.pickupSzin : state_.dropoffSzin;
    const QColor base = StopRow::hexToColor(state_.stopFillHex);
    // An unset key compares unequal to any string, so it ends at the base colour, as does a key
    // other than the two named here. "none" shows the theme's surface colour together with an
    // icon, "darker" a darkened base.
    const bool none = key == QStringLiteral("none");
    const QColor fill = key == QStringLiteral("darker") ? StopRow::darken(base)
                        : none                          ? QColor::fromRgba(Kvo::t(this).surface)
                                                        : base;
    auto *swatch = line->findChild<QToolButton *>(QStringLiteral("fillSwatch"));
    swatch->setProperty("fill", fill.name());
    const QString css = QStringLiteral("QToolButton { background-color: %1; border: 1px solid %2; "
                                       "border-radius: 3px; }")
                            .arg(fill.name(), KvoInk::faint().name());
    // Setting a style sheet makes Qt style the widget again even when the text is the same, so it
    // is done only on a change.
    if (swatch->styleSheet() != css) swatch->setStyleSheet(css);
    // The property is unset on a new swatch, so the first call sets the icon or clears it; after
    // that only a switch to or from "none" does.
    if (swatch->property("none") != QVariant(none)) {
        swatch->setIcon(none ? KvoIcons::icon(static_cast<KvoGlyph>(0xF1C0), KvoInk::muted(), 11)
                             : QIcon());
        swatch->setProperty("none", none);
    }
}
