/*
 * Shows the edit sheet of one to-do and writes what the user changes, without a save button. The
 * panel keeps the sheet's state in its own fields and sends it along two paths: column values go
 * through a delay timer and payload(), while subtasks and priority are queued at once. Both paths
 * end in DetailSaves, which holds the newest waiting value of each kind and writes them one after
 * another in drain(). A new to-do has no row until its first column write inserts one, so the
 * other two kinds wait for that. DetailSaves is held by shared pointer, because a write may still
 * run after the panel has gone; its signals lead back to the header.
 */
#include "screens/todos/todo_detail_panel.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "screens/pool/pool_flow_layout.h"
#include "screens/todos/todo_view_parts.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/dialog_wait.h"

namespace {

const QString kStatus = QStringLiteral("status");
// This and the next two are the kinds under which setFailed() tracks a write. Each fails and
// recovers alone: a column write that succeeds does not clear the mark of a failed subtask write.
// The kind's text also goes into the error report.
const QString kColumns = QStringLiteral("columns");
const QString kReszek = QStringLiteral("subtasks");
const QString kPrioritas = QStringLiteral("priority");



// A null, a missing key or a value of another type gives none; an empty string stays a string.
std::optional<QString> textOrNone(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// What a creation carries of the columns (the status follows with an update).
TodoDraft draftOf(const QJsonObject &c) {
    // The title is not part of the draft, since createRow() passes it to the insert by itself. A
    // date that does not parse as ISO text, the null of an undated to-do included, leaves datum
    // unset.
    TodoDraft d;
    const QDate day = QDate::fromString(c.value(QStringLiteral("datum")).toString(), Qt::ISODate);
    if (day.isValid()) d.datum = day;
    d.ido = textOrNone(c.value(QStringLiteral("ido")));
    d.kontakt = textOrNone(c.value(QStringLiteral("kontakt")));
    d.leiras = textOrNone(c.value(QStringLiteral("leiras")));
    d.assignedTo = textOrNone(c.value(QStringLiteral("assigned_to")));
    d.kategoria = textOrNone(c.value(QStringLiteral("kategoria")));
    return d;
}

QString chipCss(const QColor &line, const QColor &on) {
    // Dark ink on the light accent of the dark theme, white on the deep one of the light theme.
    const QString ink = KvoInk::isDark() ? QStringLiteral("#042C2C") : QStringLiteral("white");
    // The four-value arg() fills the places in one pass: %1 is the idle border, %2 the font rule,
    // %3 both the fill and the border of a checked chip, and %4 its text colour.
    return QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 13px; padding: 3px 10px;"
                          " %2 } QToolButton:checked { background: %3; color: %4; border-color: "
                          "%3; }")
        .arg(cssRgba(line), text_size::css(12.5), cssRgba(on), ink);
}

// A dot of the colour, for a pill's icon.
QIcon dot(const QColor &color) {
    // Drawn at twice the size for sharp edges: the pixmap has 20 by 20 pixels, but with the ratio
    // of 2 the painter works in 10 by 10 units. The circle takes 8 of them and leaves a margin of
    // 1 on each side.
    QPixmap pm(QSize(10, 10) * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(1, 1, 8, 8));
    return QIcon(pm);
}

QString dateText(const QDate &d) {
    return QStringLiteral("%1.%2.%3").arg(d.year()).arg(d.month()).arg(d.day());
}

}  // namespace

// ---- The queue of writes

DetailSaves::DetailSaves(TodoService service, QString teamId, std::optional<qint64> id,
                         ErrorReporter *reporter)
    : service_(std::move(service)),
      teamId_(std::move(teamId)),
      id_(id),
      reporter_(reporter ? reporter : &ErrorReporter::instance()) {}

// Replaces whatever still waits. Nothing gets lost by that, because the panel hands over its full
// set of columns each time, so the newer set covers the older one. statusChange is the panel's
// count of status changes at that moment; writeColumns() compares it with the count last written.
void DetailSaves::queueColumns(QJsonObject columns, int statusChange) {
    columns_ = Columns{std::move(columns), statusChange};
}

// Takes the whole list, not a single change, so several quick ticks while a write runs end in one
// further write with the last state.
void DetailSaves::queueReszfeladatok(QList<Reszfeladat> list) {
    reszek_ = std::move(list);
}

// Queueing alone writes nothing: the caller has to run drain() afterwards, as with the other two
// queues.
void DetailSaves::queuePrioritas(std::optional<QString> key) {
    prioritas_ = std::move(key);
}

// Marks or clears one kind of write. An error is reported each time it comes with a failure, but
// the signal goes out only when unsaved() changes its answer, so repeated failures do not redraw
// the header again and again.
void DetailSaves::setFailed(const QString &kind, bool failed, std::exception_ptr error) {
    const bool before = unsaved();
    if (failed) failed_.insert(kind);
    else failed_.remove(kind);
    if (failed && error && reporter_)
        reporter_->reportEscaped(error, QStringLiteral("to-do panel save (%1)").arg(kind));
    if (before != unsaved()) emit unsavedChanged(unsaved());
}

// Writes until nothing writable is left. There is one writer at a time: a second caller only waits
// for the running one to become idle, and that one also picks up what was queued in the meantime,
// because the loop looks at the queues again after each write. The object must be owned by a
// shared_ptr, otherwise shared_from_this() throws.
QCoro::Task<> DetailSaves::drain() {
    // Kept alive by this frame while it writes, whatever happens to the panel.
    const std::shared_ptr<DetailSaves> self = shared_from_this();
    if (running_) {
        co_await awaitSignal(this, &DetailSaves::idle);
        co_return;
    }
    running_ = true;
    // Each round writes one kind, with columns before subtasks and subtasks before priority. A
    // failed value is not put back into its queue, so a broken connection cannot keep the loop
    // turning; the kind stays marked until a later write of it succeeds. If creating the row fails
    // and no new columns have arrived, id_ and columns_ are both empty and the loop ends.
    while (true) {
        if (!id_) {
            // Subtasks and priority wait for the row; only the columns create it.
            if (!columns_) break;
            co_await createRow(*std::exchange(columns_, std::nullopt));
        } else if (columns_) {
            co_await writeColumns(*std::exchange(columns_, std::nullopt));
        } else if (reszek_) {
            // The queue is emptied before the wait, not after it. A list queued while this one is
            // being written then fills the empty place and is found in the next round; clearing
            // afterwards would throw it away.
            const QList<Reszfeladat> list = *std::exchange(reszek_, std::nullopt);
            try {
                co_await service_.setReszfeladatok(*id_, list);
                setFailed(kReszek, false);
            } catch (...) {
                setFailed(kReszek, true, std::current_exception());
            }
        } else if (prioritas_) {
            // Taken out before the wait for the same reason as the subtasks: a priority chosen
            // during the write must stay queued.
            const std::optional<QString> key = *std::exchange(prioritas_, std::nullopt);
            try {
                co_await service_.setPrioritas(*id_, key);
                setFailed(kPrioritas, false);
            } catch (...) {
                setFailed(kPrioritas, true, std::current_exception());
            }
        } else {
            break;
        }
    }
    // Cleared before the signal, so that whoever reacts to idle() by calling drain() starts a new
    // run instead of waiting for one that has ended. Between leaving the loop and this line
    // nothing is awaited, so no change can slip in unseen.
    running_ = false;
    emit idle();
}

// Inserts the row, finds its id and then sends what the insert could not carry. It may take more
// than one run: createdAs_ remembers that the insert went through, so a run that failed at the
// look-up continues there when the next columns arrive. Errors end in setFailed() and do not leave
// the function.
QCoro::Task<> DetailSaves::createRow(Columns c) {
    const QString cim = c.values.value(QStringLiteral("cim")).toString();
    try {
        const bool insertNow = !createdAs_;
        if (insertNow) {
            // The ids have to be read before the insert; read after it, they would already contain
            // the new row. before_ is a member because a repeated look-up in a later run needs the
            // same list.
            before_ = co_await todoIds(service_, teamId_);
            co_await service_.create(cim, teamId_, draftOf(c.values));
            // Set only once the insert has returned, so an insert that threw is tried again in
            // full. It keeps the title as inserted: if the user types a new title before the
            // look-up is repeated, the row still has to be searched by the old one.
            createdAs_ = cim;
        }
        // The row is in: from here on only a look-up is repeated, never the insert.
        const std::optional<Todo> made = co_await findCreated(service_, teamId_, before_, *createdAs_);
        if (!made) throw std::runtime_error("the new to-do was not found after its insert");
        // From here drain() takes the update branch, and the waiting subtasks and priority can be
        // written. The signal lets the panel show its delete button.
        id_ = made->id;
        createdAs_.reset();
        emit idKnown(made->id);
        if (!insertNow) {
            // Found again later: the row holds an older insert, this run's columns go over it.
            co_await writeColumns(std::move(c));
            co_return;
        }
        // What the insert does not carry: a status other than "open", and "no owner" (the insert
        // assigns the caller when none is given).
        QJsonObject follow;
        const QString status = c.values.value(kStatus).toString();
        // Example: the user picks another status once before the first save, so statusChange is 1
        // and statusSent_ is 0, and the status goes along. If the update below throws, statusSent_
        // stays at 0 and the next column write carries the status again.
        if (c.statusChange > statusSent_ && status != QLatin1String("open"))
            follow.insert(kStatus, status);
        if (c.values.value(QStringLiteral("assigned_to")).isNull() && made->assignedTo)
            follow.insert(QStringLiteral("assigned_to"), QJsonValue());
        if (!follow.isEmpty()) co_await service_.update(*id_, follow);
        statusSent_ = std::max(statusSent_, c.statusChange);
        setFailed(kColumns, false);
    } catch (...) {
        setFailed(kColumns, true, std::current_exception());
    }
}

// Overwrites the columns of an existing row. The count decides about the status: with statusChange
// 2 and statusSent_ 2, an edited note goes out without it; one more change makes it 3 and the
// status goes along, after which statusSent_ is 3. A failed update leaves statusSent_ alone, so
// the status is still due.
QCoro::Task<> DetailSaves::writeColumns(Columns c) {
    // The status goes only when it was changed here since it was last written: a stale sheet
    // must not write the linked stops' state again.
    if (c.statusChange <= statusSent_) c.values.remove(kStatus);
    try {
        co_await service_.update(*id_, c.values);
        // The larger value is kept so that the count never goes backwards.
        statusSent_ = std::max(statusSent_, c.statusChange);
        setFailed(kColumns, false);
    } catch (...) {
        setFailed(kColumns, true, std::current_exception());
    }
}

// ---- The panel

DetailPanel::DetailPanel(std::optional<Todo> todo, QList<TeamPerson> people,
                         std::optional<QString> defaultAssignee, std::optional<QDate> defaultDate,
                         TodoService service, QString teamId, QStringList categories,
                         QWidget *parent, ErrorReporter *reporter, Autosave *autosave)
    : QDialog(parent),
      people_(std::move(people)),
      teamId_(std::move(teamId)),
      categories_(std::move(categories)),
      service_(service),
      reporter_(reporter ? reporter : &ErrorReporter::instance()),
      autosave_(autosave ? autosave : &Autosave::instance()) {
    // The order in this constructor matters. The state fields are set before build(), which reads
    // them for the owner box and the first redraws. The text fields are filled after it, since
    // they do not exist earlier, and the signals of saves_ are connected last.
    setObjectName(QStringLiteral("todoDetailPanel"));
    // A sheet inside the window, not a window of its own: it slides in over the tab.
    setWindowFlags(Qt::Widget);
    // Created with make_shared because drain() takes a shared pointer to its own object. An empty
    // id means that there is no row yet.
    saves_ = std::make_shared<DetailSaves>(service_, teamId_,
                                           todo ? std::optional<qint64>(todo->id) : std::nullopt,
                                           reporter_);
    if (todo) {
        datum_ = todo->datum ? std::optional<QDate>(todo->datum->date()) : std::nullopt;
        assignedTo_ = todo->assignedTo;
        status_ = todo->status;
        kategoria_ = todo->kategoria;
        prioritas_ = todo->prioritas;
        reszek_ = todo->reszfeladatok;
    } else {
        datum_ = defaultDate;
        assignedTo_ = defaultAssignee;
    }
    // One shot per start: a pause in the typing brings one save, not a repeating one.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { save(true); });

    build();
    if (todo) {
        cim_->setPlainText(todo->cim);
        ido_->setText(todo->ido.value_or(QString()));
        kontakt_->setText(todo->kontakt.value_or(QString()));
        jegyzet_->setPlainText(todo->leiras.value_or(QString()));
    }
    // Filling the fields is no change of the user's.
    timer_.stop();
    // Setting the title and the note fires textChanged, which calls save(). Without this reset,
    // merely opening a to-do would write it back.
    pending_ = false;

    connect(saves_.get(), &DetailSaves::idKnown, this, [this] { refreshHeader(); });
    connect(saves_.get(), &DetailSaves::unsavedChanged, this, [this] { refreshHeader(); });
    refreshHeader();

    QPointer<DetailPanel> self(this);
    std::weak_ptr<DetailSaves> weak = saves_;
    // The saver holds neither object alive. While the panel exists, flush() also takes along what
    // is typed but not yet queued. When only the writer is left, kept by a running drain(), the
    // call waits for that to finish. With both gone it returns a task that is done at once.
    autosave_->registerSaver(this, QStringLiteral("Feladat"), [self, weak]() -> QCoro::Task<> {
        if (self) return self->flush();
        if (const auto saves = weak.lock()) return saves->drain();
        return []() -> QCoro::Task<> { co_return; }();
    });
    // The sheet is not in a layout of its parent, so it watches the parent's resize events to keep
    // its place; see eventFilter().
    if (parent) parent->installEventFilter(this);
    if (!todo) cim_->setFocus();
}

// Covers a panel that is destroyed without having been closed, for example together with its
// parent. After a normal close closeDown() returns at once.
DetailPanel::~DetailPanel() {
    closeDown();
}

// Reads the sheet into the full set of columns. Emptied fields go as null instead of being left
// out, so that clearing a field reaches the row too: a time of only spaces becomes null, " 9:00 "
// becomes "9:00". Subtasks and priority are missing here on purpose, as they have their own
// queues.
QJsonObject DetailPanel::payload() const {
    const auto orNull = [](const QString &text) {
        const QString t = text.trimmed();
        return t.isEmpty() ? QJsonValue() : QJsonValue(t);
    };
    QJsonObject p;
    p.insert(QStringLiteral("cim"), cim_->toPlainText().trimmed());
    p.insert(QStringLiteral("ido"), orNull(ido_->text()));
    p.insert(QStringLiteral("kontakt"), orNull(kontakt_->text()));
    p.insert(QStringLiteral("leiras"), orNull(jegyzet_->toPlainText()));
    p.insert(QStringLiteral("datum"), datum_ ? QJsonValue(TodoService::dateText(*datum_)) : QJsonValue());
    p.insert(QStringLiteral("assigned_to"), assignedTo_ ? QJsonValue(*assignedTo_) : QJsonValue());
    p.insert(kStatus, status_);
    p.insert(QStringLiteral("kategoria"), orNull(kategoria_.value_or(QString())));
    return p;
}

// With now false it only notes the change and starts the timer afresh, so a run of keystrokes ends
// in one write after the last of them. With now true it reads the fields, queues them and starts
// the writer. pending_ tells flush() and the closing paths that there are changes not yet read
// from the fields.
void DetailPanel::save(bool now) {
    timer_.stop();
    pending_ = true;
    if (!now) {
        timer_.start(saveDelayMs);
        return;
    }
    pending_ = false;
    const QJsonObject p = payload();
    // Nothing is saved while the title is empty: the stored one stays.
    if (p.value(QStringLiteral("cim")).toString().isEmpty()) return;
    saves_->queueColumns(p, statusChange_);
    runReported(saves_->drain(), QStringLiteral("to-do panel save"), reporter_);
}

// Returns when the writer has nothing more to do. The local pointer keeps the writer alive during
// the wait, even if the panel is deleted meanwhile. With pending changes, save(true) already
// starts a run, and the drain() here then waits for it; without them it still waits for a write
// under way.
QCoro::Task<> DetailPanel::flush() {
    const std::shared_ptr<DetailSaves> saves = saves_;
    if (pending_) save(true);
    co_await saves->drain();
}

// Skips the timer: a tick or a removal is a finished change, unlike a half-typed word. For a to-do
// without a row the list stays queued until the columns have created it.
void DetailPanel::mentReszek() {
    saves_->queueReszfeladatok(reszek_);
    runReported(saves_->drain(), QStringLiteral("to-do panel subtasks"), reporter_);
}

void DetailPanel::closePanel() {
    if (pending_) save(true);
    accept();
}

// The end of the panel's part in saving, reached from done() and from the destructor; closed_ lets
// only the first call through. The last write is started here but not awaited: drain() holds its
// own pointer to the writer and goes on without the panel.
void DetailPanel::closeDown() {
    if (closed_) return;
    closed_ = true;
    if (autosave_) autosave_->unregisterSaver(this);
    // The fields are read before they go.
    if (pending_) save(true);
    timer_.stop();
    if (parentWidget()) parentWidget()->removeEventFilter(this);
}

// Closing by accept() and by Escape, which rejects the dialog, both pass through done(), so the
// last changes are saved on either way.
void DetailPanel::done(int result) {
    closeDown();
    QDialog::done(result);
}

// A line edit passes Enter on after handling it. QDialog would answer it by pressing a default
// button, and the date button, a QPushButton inside a dialog, qualifies as one. Other keys keep
// their usual effect.
void DetailPanel::keyPressEvent(QKeyEvent *event) {
    // Enter belongs to the fields (a new subtask, a line of the note), never to the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Only looks at the event and never consumes it, so the parent still handles its own resize.
bool DetailPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) placeOnWindow();
    return QDialog::eventFilter(watched, event);
}

void DetailPanel::paintEvent(QPaintEvent *) {
    // The surface with its left corners rounded, its right edge on the window's.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = 16;
    // The box reaches 16 past the right edge, as far as the corner radius. On a sheet 400 wide it
    // ends at 416 and its right corners begin to curve at 400, just outside, so that side looks
    // straight. The half pixels on the other sides put the one-pixel border on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, r, -0.5);
    p.setPen(QPen(edge_, 1));
    p.setBrush(surface_);
    p.drawRoundedRect(box, r, r);
}

void DetailPanel::placeOnWindow() {
    QWidget *host = parentWidget();
    if (!host) return;
    // A window narrower than kWidth is covered completely instead of having the sheet stick out on
    // the left.
    const int w = std::min(kWidth, host->width());
    setGeometry(host->width() - w, 0, w, host->height());
}

void DetailPanel::slideIn() {
    QWidget *host = parentWidget();
    if (!host) return;
    // Placed at its final spot first, because the end of the animation is read from pos(). The
    // slide then starts with the left edge at the window's right edge, where nothing of the sheet
    // is visible.
    placeOnWindow();
    const QPoint end = pos();
    auto *slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(220);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(QPoint(host->width(), 0));
    slide->setEndValue(end);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Only a real change raises the count; a click on the status already chosen ends above. That
// matters because writeColumns() sends the status exactly when the count has grown, and writing it
// touches more than this row.
void DetailPanel::setStatus(const QString &status) {
    if (status == status_) return;
    status_ = status;
    ++statusChange_;
    refreshHeader();
    refreshStatus();
    save();
}

void DetailPanel::setDatum(std::optional<QDate> day) {
    datum_ = day;
    refreshDate();
    save();
}

void DetailPanel::setAssignee(std::optional<QString> userId) {
    assignedTo_ = std::move(userId);
    save();
}

// A blank name counts as no category. The redraw is needed even after a click on a chip: the chips
// are not in a button group, so the one chosen before would stay checked.
void DetailPanel::setKategoria(std::optional<QString> category) {
    if (category && category->trimmed().isEmpty()) category.reset();
    kategoria_ = category;
    refreshCategories();
    save();
}

void DetailPanel::setPrioritas(const QString &key) {
    prioritas_ = key;
    refreshPriorities();
    // Written at once; a to-do without a row gets it as soon as the row is there.
    saves_->queuePrioritas(prioritas_);
    runReported(saves_->drain(), QStringLiteral("to-do panel priority"), reporter_);
}

// Text of only spaces adds nothing. The list is changed first, then drawn, then queued whole.
void DetailPanel::addResz(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return;
    reszek_.append(Reszfeladat{t, false});
    refreshReszek();
    mentReszek();
}

// The click handlers run a moment later with the index their row was built with, so the list may
// have become shorter. Example: with three entries, two queued removals of index 2 leave two
// entries after the first, and the second is ignored because 2 is not below the size.
void DetailPanel::toggleResz(int index) {
    if (index < 0 || index >= reszek_.size()) return;
    reszek_[index] = reszek_.at(index).masol(!reszek_.at(index).k);
    refreshReszek();
    mentReszek();
}

void DetailPanel::removeResz(int index) {
    if (index < 0 || index >= reszek_.size()) return;
    reszek_.removeAt(index);
    refreshReszek();
    mentReszek();
}

// Everything needed after the wait is copied or guarded first, since the panel may be gone by
// then. Without a row there is nothing to delete; refreshHeader() hides the button in that case.
QCoro::Task<> DetailPanel::deleteTodo() {
    const std::optional<qint64> id = saves_->id();
    if (!id) co_return;
    QPointer<DetailPanel> self(this);
    TodoService service = service_;
    QPointer<ErrorReporter> reporter(reporter_);
    try {
        co_await service.deleteRow(*id);
    } catch (...) {
        // The sheet stays open with everything typed.
        if (reporter) reporter->reportEscaped(std::current_exception(), QStringLiteral("to-do delete"));
        co_return;
    }
    if (!self) co_return;
    // Nothing is left to save of a deleted to-do.
    self->timer_.stop();
    self->pending_ = false;
    self->accept();
}

// ---- Building

QWidget *DetailPanel::propRow(const QString &label, QWidget *control) {
    auto *row = new QWidget(this);
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 10);
    box->setSpacing(8);
    auto *l = new QLabel(label, row);
    l->setObjectName(QStringLiteral("propLabel"));
    l->setFixedWidth(80);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; %2")
                         .arg(cssRgba(KvoInk::muted()), text_size::css(12)));
    box->addWidget(l, 0, Qt::AlignTop);
    box->addWidget(control, 1);
    return row;
}

// Creates the widgets once, from top to bottom, and fills the changing parts through the refresh
// methods at the end, as those need the widgets to exist. The state fields must be set before; the
// texts of title, time, contact and note are put in by the constructor afterwards.
void DetailPanel::build() {
    const KvoTokens &tokens = Kvo::t(this);
    // The sheet draws its own surface (paintEvent): a style sheet here would restyle every
    // field and row inside it.
    surface_ = QColor::fromRgba(tokens.surface);
    edge_ = QColor::fromRgba(tokens.border);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("todoDetailScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(22, 16, 22, 18);
    col->setSpacing(0);
    scroll->setWidget(content);

    // 1. The header: the status pill, the unsaved mark, delete and close.
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    pill_ = new QLabel(content);
    pill_->setObjectName(QStringLiteral("statusPill"));
    header->addWidget(pill_);
    unsavedMark_ = new QLabel(kestrova::tr(QStringLiteral("Nincs mentve")), content);
    unsavedMark_->setObjectName(QStringLiteral("unsavedMark"));
    unsavedMark_->setStyleSheet(QStringLiteral("color: #B3261E; font-weight: 700; %1")
                                    .arg(text_size::css(12)));
    unsavedMark_->hide();
    header->addWidget(unsavedMark_);
    header->addStretch(1);
    deleteButton_ = new QToolButton(content);
    deleteButton_->setObjectName(QStringLiteral("todoDetailDelete"));
    deleteButton_->setToolTip(kestrova::tr(QStringLiteral("Törlés")));
    deleteButton_->setIcon(KvoIcons::icon(KvoGlyph::bin, KvoInk::muted(), 20));
    deleteButton_->setAutoRaise(true);
    connect(deleteButton_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("to-do delete"), [this] { return deleteTodo(); }, reporter_);
    });
    header->addWidget(deleteButton_);
    auto *close = new QToolButton(content);
    close->setObjectName(QStringLiteral("todoDetailClose"));
    close->setToolTip(kestrova::tr(QStringLiteral("Bezárás")));
    close->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 20));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &DetailPanel::closePanel);
    header->addWidget(close);
    col->addLayout(header);
    col->addSpacing(10);

    // 2. The title.
    cim_ = new QPlainTextEdit(content);
    cim_->setObjectName(QStringLiteral("todoTitleField"));
    cim_->setPlaceholderText(kestrova::tr(QStringLiteral("Feladat címe…")));
    cim_->setFrameShape(QFrame::NoFrame);
    // The field needs no scroll bar, because fitTitle() makes it grow with its text up to four
    // lines.
    cim_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cim_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next field instead of putting a tab character into the title.
    cim_->setTabChangesFocus(true);
    QFont titleFont = cim_->font();
    text_size::apply(titleFont, 20);
    titleFont.setWeight(QFont::ExtraBold);
    cim_->setFont(titleFont);
    cim_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    connect(cim_, &QPlainTextEdit::textChanged, this, [this] {
        fitTitle();
        save();
    });
    col->addWidget(cim_);
    fitTitle();
    col->addSpacing(12);

    // 3. The status.
    auto *statusBox = new QWidget(content);
    auto *statusRow = new QHBoxLayout(statusBox);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(0);
    statusGroup_ = new QButtonGroup(statusBox);
    // In an exclusive group a click on the checked segment leaves it checked, so one status is
    // shown as chosen at any time.
    statusGroup_->setExclusive(true);
    for (const StatusDef &def : statuses()) {
        auto *b = new QToolButton(statusBox);
        b->setObjectName(QStringLiteral("statusSegment_") + def.key);
        b->setProperty("statusKey", def.key);
        b->setText(def.label);
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; padding: 4px 6px; %2 }"
                                        "QToolButton:checked { background: %3; color: %4; "
                                        "border-color: %4; font-weight: 700; }")
                             .arg(cssRgba(KvoInk::line()), text_size::css(12.5), cssRgba(def.background),
                                  cssRgba(def.color)));
        statusGroup_->addButton(b);
        statusRow->addWidget(b);
        // The key is copied into the handler, since def exists only during the loop.
        connect(b, &QToolButton::clicked, this, [this, key = def.key] { setStatus(key); });
    }
    col->addWidget(propRow(kestrova::tr(QStringLiteral("Státusz")), statusBox));

    // 4. The category.
    categoryBox_ = new QWidget(content);
    categoryFlow_ = new PoolFlowLayout(categoryBox_, 6);
    categoryFlow_->setContentsMargins(0, 0, 0, 0);
    col->addWidget(propRow(kestrova::tr(QStringLiteral("Kategória")), categoryBox_));

    // 5. The date and time.
    auto *dateBox = new QWidget(content);
    auto *dateFlow = new PoolFlowLayout(dateBox, 6);
    dateFlow->setContentsMargins(0, 0, 0, 0);
    dateButton_ = new QPushButton(dateBox);
    dateButton_->setObjectName(QStringLiteral("todoDateButton"));
    dateButton_->setProperty(kvoButtonProperty, KvoButton::outlined);
    dateButton_->setIcon(KvoIcons::icon(KvoGlyph::calendar, KvoInk::text2(), 16));
    connect(dateButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("to-do date"), [this] { return pickDay(); }, reporter_);
    });
    dateFlow->addWidget(dateButton_);
    const QString quickCss = chipCss(KvoInk::line(), todoAccent());
    for (const auto &[label, days] : {std::pair{"Ma", 0}, std::pair{"Holnap", 1}, std::pair{"+7", 7}}) {
        auto *b = new QToolButton(dateBox);
        b->setObjectName(QStringLiteral("dateQuick_") + QString::number(days));
        b->setText(QString::fromUtf8(label));
        b->setStyleSheet(quickCss);
        connect(b, &QToolButton::clicked, this,
                [this, d = days] { setDatum(QDate::currentDate().addDays(d)); });
        dateFlow->addWidget(b);
    }
    clearDate_ = new QToolButton(dateBox);
    clearDate_->setObjectName(QStringLiteral("clearDate"));
    clearDate_->setToolTip(kestrova::tr(QStringLiteral("Dátum törlése")));
    clearDate_->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 16));
    clearDate_->setAutoRaise(true);
    connect(clearDate_, &QToolButton::clicked, this, [this] { setDatum(std::nullopt); });
    dateFlow->addWidget(clearDate_);
    ido_ = new QLineEdit(dateBox);
    ido_->setObjectName(QStringLiteral("todoTimeField"));
    ido_->setFixedSize(90, 34);
    ido_->setPlaceholderText(QStringLiteral("9:00"));
    // textEdited comes only from the user's typing, not from setText(), so filling this field does
    // not count as a change. The two multi-line fields have no such signal and use textChanged.
    connect(ido_, &QLineEdit::textEdited, this, [this] { save(); });
    dateFlow->addWidget(ido_);
    col->addWidget(propRow(kestrova::tr(QStringLiteral("Dátum")), dateBox));

    // 6. The owner.
    owner_ = new QComboBox(content);
    owner_->setObjectName(QStringLiteral("todoOwner"));
    // The first entry carries no user id. Its itemData() is therefore an invalid QVariant, which
    // the handler below turns into "no owner".
    owner_->addItem(kestrova::tr(QStringLiteral("Nincs gazdája")));
    for (const TeamPerson &p : people_) owner_->addItem(p.nev, p.userId);
    // The person at position i of people_ stands at entry i + 1, after the "no owner" entry. An
    // owner who is not in the list shows as entry 0, but assignedTo_ keeps the value until the
    // user picks someone.
    int shownOwner = 0;
    for (int i = 0; i < people_.size(); ++i)
        if (assignedTo_ == people_.at(i).userId) shownOwner = i + 1;
    owner_->setCurrentIndex(shownOwner);
    // activated comes from a choice by the user only; setCurrentIndex() above or elsewhere does
    // not cause a save.
    connect(owner_, &QComboBox::activated, this, [this](int index) {
        const QVariant who = owner_->itemData(index);
        setAssignee(who.isValid() ? std::optional<QString>(who.toString()) : std::nullopt);
    });
    col->addWidget(propRow(kestrova::tr(QStringLiteral("Gazdája")), owner_));

    // 7. The priority.
    auto *prioBox = new QWidget(content);
    priorityRow_ = new QHBoxLayout(prioBox);
    priorityRow_->setContentsMargins(0, 0, 0, 0);
    priorityRow_->setSpacing(6);
    col->addWidget(propRow(kestrova::tr(QStringLiteral("Prioritás")), prioBox));

    // 8. The contact.
    kontakt_ = new QLineEdit(content);
    kontakt_->setObjectName(QStringLiteral("todoContactField"));
    kontakt_->setPlaceholderText(QStringLiteral("tel / e-mail"));
    connect(kontakt_, &QLineEdit::textEdited, this, [this] { save(); });
    col->addWidget(propRow(QStringLiteral("Kontakt"), kontakt_));

    // 9.-11. The subtasks.
    auto *reszHead = new QHBoxLayout;
    auto *reszTitle = new QLabel(kestrova::tr(QStringLiteral("Részfeladatok")), content);
    reszTitle->setStyleSheet(QStringLiteral("font-weight: 700; %1").arg(text_size::css(13)));
    reszHead->addWidget(reszTitle);
    reszCount_ = new QLabel(content);
    reszCount_->setObjectName(QStringLiteral("reszCount"));
    reszCount_->setStyleSheet(QStringLiteral("color: %1; %2").arg(cssRgba(KvoInk::muted()), text_size::css(12)));
    reszHead->addWidget(reszCount_);
    reszHead->addStretch(1);
    col->addSpacing(6);
    col->addLayout(reszHead);
    col->addSpacing(4);
    reszRows_ = new QVBoxLayout;
    reszRows_->setSpacing(2);
    col->addLayout(reszRows_);
    newResz_ = new QLineEdit(content);
    newResz_->setObjectName(QStringLiteral("newReszField"));
    newResz_->setPlaceholderText(kestrova::tr(QStringLiteral("+ Új részfeladat (Enter)")));
    connect(newResz_, &QLineEdit::returnPressed, this, [this] {
        // The text is copied before the field is cleared. The focus goes back to the field so that
        // several subtasks can be typed in a row.
        const QString text = newResz_->text();
        if (text.trimmed().isEmpty()) return;
        newResz_->clear();
        addResz(text);
        newResz_->setFocus();
    });
    col->addWidget(newResz_);
    col->addSpacing(14);

    // 12. The note.
    auto *noteLabel = new QLabel(QStringLiteral("Jegyzet"), content);
    noteLabel->setStyleSheet(QStringLiteral("font-weight: 700; %1").arg(text_size::css(13)));
    col->addWidget(noteLabel);
    col->addSpacing(4);
    jegyzet_ = new QPlainTextEdit(content);
    jegyzet_->setObjectName(QStringLiteral("todoNoteField"));
    jegyzet_->setPlaceholderText(kestrova::tr(QStringLiteral("Írj ide bármit…")));
    jegyzet_->setFrameShape(QFrame::NoFrame);
    jegyzet_->setMinimumHeight(140);
    jegyzet_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border-radius: 10px; "
                                           "padding: 6px; %2 }")
                                .arg(cssRgba(QColor::fromRgba(tokens.surface2)), text_size::css(13)));
    connect(jegyzet_, &QPlainTextEdit::textChanged, this, [this] { save(); });
    col->addWidget(jegyzet_, 1);

    // Last in build(), when the widgets these methods fill are all there.
    refreshStatus();
    refreshCategories();
    refreshDate();
    refreshPriorities();
    refreshReszek();
}

void DetailPanel::fitTitle() {
    // As high as its lines, from one to four.
    const QFontMetrics fm(cim_->font());
    // For a plain text edit the document height is counted in lines, wrapped ones included, not in
    // pixels. Example: six lines are cut to 4; with a line spacing of 24 and a margin of 4 the
    // height is 4 * 24 + 2 * 4 + 4 = 108.
    const int lines = std::clamp(int(cim_->document()->documentLayout()->documentSize().height()), 1, 4);
    cim_->setFixedHeight(lines * fm.lineSpacing() + 2 * int(cim_->document()->documentMargin()) + 4);
}

// Draws the status pill and the two parts that depend on the writer: delete needs an existing row,
// and the mark shows while a change is unsaved. It therefore runs on idKnown and unsavedChanged as
// well as on a change of status. The label is escaped because the pill's text is HTML.
void DetailPanel::refreshHeader() {
    const StatusDef def = statusOf(status_);
    pill_->setText(QStringLiteral("<span style=\"color:%1\">●</span>&nbsp;%2")
                       .arg(def.color.name(), def.label.toHtmlEscaped()));
    pill_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 11px; "
                                        "padding: 3px 10px; font-weight: 700; %3 }")
                             .arg(cssRgba(def.background), cssRgba(def.color), text_size::css(12)));
    deleteButton_->setVisible(saves_->id().has_value());
    unsavedMark_->setVisible(saves_->unsaved());
}

void DetailPanel::refreshStatus() {
    // An unknown status shows as "open".
    const QString shown = statusOf(status_).key;
    for (QAbstractButton *b : statusGroup_->buttons())
        if (b->property("statusKey").toString() == shown) b->setChecked(true);
}

void DetailPanel::refreshCategories() {
    while (QLayoutItem *item = categoryFlow_->takeAt(0)) {
        // Deleted later, not at once, because this redraw can come from the click of the very chip
        // being removed. The layout item belongs to us after takeAt() and is deleted apart from
        // its widget.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    QStringList shown = categories_;
    // A category that is set but not in the list gets a chip of its own at the end, so a name
    // typed in askCategory() is visible and can be switched off again.
    if (kategoria_ && !kategoria_->isEmpty() && !shown.contains(*kategoria_)) shown << *kategoria_;
    const QString css = chipCss(KvoInk::line(), todoAccent());
    for (const QString &c : shown) {
        auto *chip = new QToolButton(categoryBox_);
        chip->setObjectName(QStringLiteral("categoryChoice"));
        chip->setProperty("category", c);
        // The program's own two categories by their marks from the icon font.
        if (c == QLatin1String("hivas")) {
            chip->setIcon(KvoIcons::icon(KvoGlyph::phone, KvoInk::text2(), 14));
            chip->setText(kestrova::tr(QStringLiteral("hívás")));
        } else if (c == QLatin1String("recce")) {
            chip->setIcon(KvoIcons::icon(KvoGlyph::truck, KvoInk::text2(), 14));
            chip->setText(QStringLiteral("recce"));
        } else {
            chip->setText(c);
        }
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setCheckable(true);
        chip->setChecked(kategoria_ == c);
        chip->setStyleSheet(css);
        // A click on the checked chip unchecks it, and the category is then removed.
        connect(chip, &QToolButton::clicked, this, [this, c](bool on) {
            setKategoria(on ? std::optional<QString>(c) : std::nullopt);
        });
        categoryFlow_->addWidget(chip);
    }
    auto *add = new QToolButton(categoryBox_);
    add->setObjectName(QStringLiteral("newCategory"));
    add->setText(kestrova::tr(QStringLiteral("+ Új…")));
    add->setStyleSheet(css);
    connect(add, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("to-do category"), [this] { return askCategory(); }, reporter_);
    });
    categoryFlow_->addWidget(add);
}

// The button that clears the date is shown only while there is one.
void DetailPanel::refreshDate() {
    dateButton_->setText(datum_ ? dateText(*datum_) : kestrova::tr(QStringLiteral("Válassz dátumot")));
    clearDate_->setVisible(datum_.has_value());
}

void DetailPanel::refreshPriorities() {
    while (QLayoutItem *item = priorityRow_->takeAt(0)) {
        // The stretch at the end of the row is a layout item without a widget, hence the test.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const TodoPriority &p : todoPriorities()) {
        auto *pill = new QToolButton(priorityRow_->parentWidget());
        pill->setObjectName(QStringLiteral("priority_") + p.key);
        pill->setText(kestrova::tr(p.label));
        pill->setIcon(dot(p.color));
        pill->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const bool selected = prioritas_ == p.key;
        QColor tint = p.color;
        tint.setAlphaF(0.18);
        pill->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 13px; "
                                           "padding: 3px 10px; background: %2; %3 }")
                                .arg(cssRgba(selected ? p.color : KvoInk::line()),
                                     selected ? cssRgba(tint) : QStringLiteral("transparent"),
                                     text_size::css(12.5)));
        pill->setCheckable(true);
        // A click toggles the pill by itself, even the selected one. The redraw in setPrioritas()
        // sets the check marks from prioritas_ again, so a priority can be changed here but not
        // switched off.
        pill->setChecked(selected);
        connect(pill, &QToolButton::clicked, this, [this, key = p.key] {
            // The pill goes with the redraw: leave its handler first.
            QTimer::singleShot(0, this, [this, key] { setPrioritas(key); });
        });
        priorityRow_->addWidget(pill);
    }
    priorityRow_->addStretch(1);
}

// Builds the rows anew after each change of the list. The handlers hold a row's index, and only a
// full rebuild keeps these indexes in step with reszek_ after a removal.
void DetailPanel::refreshReszek() {
    while (QLayoutItem *item = reszRows_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    int done = 0;
    for (const Reszfeladat &r : reszek_)
        if (r.k) ++done;
    // With two of five done the count reads "2/5"; an empty list shows nothing rather than "0/0".
    reszCount_->setText(reszek_.isEmpty() ? QString()
                                          : QStringLiteral("%1/%2").arg(done).arg(reszek_.size()));
    QWidget *owner = newResz_ ? newResz_->parentWidget() : reszCount_->parentWidget();
    // Made once for all rows: icons, fonts and colours (a style sheet per row costs most of a
    // long list's build).
    const QIcon ticked = KvoIcons::icon(KvoGlyph::checkCircle, QColor::fromRgba(0xFF2E9E57), 18);
    const QIcon open = KvoIcons::icon(KvoGlyph::radioBlank, KvoInk::muted(), 18);
    const QIcon cross = KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 14);
    QFont plain = text_size::sized(owner->font(), 13);
    QFont struck = plain;
    struck.setStrikeOut(true);
    QPalette dimmed = owner->palette();
    dimmed.setColor(QPalette::WindowText, KvoInk::faint());
    for (int i = 0; i < reszek_.size(); ++i) {
        const Reszfeladat &r = reszek_.at(i);
        auto *row = new QWidget(owner);
        row->setObjectName(QStringLiteral("reszRow"));
        auto *box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
        auto *check = new QToolButton(row);
        check->setObjectName(QStringLiteral("reszCheck"));
        check->setAutoRaise(true);
        check->setIcon(r.k ? ticked : open);
        connect(check, &QToolButton::clicked, this,
                [this, i] { QTimer::singleShot(0, this, [this, i] { toggleResz(i); }); });
        box->addWidget(check);
        auto *text = new QLabel(r.s, row);
        text->setObjectName(QStringLiteral("reszText"));
        text->setWordWrap(true);
        text->setFont(r.k ? struck : plain);
        if (r.k) text->setPalette(dimmed);
        box->addWidget(text, 1);
        auto *x = new QToolButton(row);
        x->setObjectName(QStringLiteral("reszRemove"));
        x->setAutoRaise(true);
        x->setIcon(cross);
        connect(x, &QToolButton::clicked, this,
                [this, i] { QTimer::singleShot(0, this, [this, i] { removeResz(i); }); });
        box->addWidget(x);
        reszRows_->addWidget(row);
    }
}

// Asks for a name and sets it as the category. open() returns at once, so the wait happens in the
// coroutine while the event loop runs on. Either the panel or the dialog can be destroyed during
// it, which is why both are held by QPointer.
QCoro::Task<> DetailPanel::askCategory() {
    QPointer<DetailPanel> self(this);
    QPointer<QDialog> ask = new QDialog(window());
    ask->setObjectName(QStringLiteral("newCategoryDialog"));
    ask->setWindowTitle(kestrova::tr(QStringLiteral("Új kategória")));
    auto *box = new QVBoxLayout(ask);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Új kategória")), ask);
    title->setStyleSheet(QStringLiteral("font-weight: 700; %1").arg(text_size::css(16)));
    box->addWidget(title);
    auto *field = new QLineEdit(ask);
    field->setObjectName(QStringLiteral("newCategoryField"));
    field->setPlaceholderText(kestrova::tr(QStringLiteral("pl. engedélyek")));
    field->setMinimumWidth(260);
    box->addWidget(field);
    addAnswerButtons(ask.data(), box, QStringLiteral("OK"), QStringLiteral("cancel"), QStringLiteral("ok"));
    connect(field, &QLineEdit::returnPressed, ask.data(), &QDialog::accept);
    ask->open();
    field->setFocus();
    const int code = co_await DialogFinished(ask.data());
    // The field belongs to the dialog and may be read only while that still exists.
    const QString text = ask ? field->text().trimmed() : QString();
    if (ask) ask->deleteLater();
    // Cancelling or leaving the name blank keeps the present category.
    if (!self || code != QDialog::Accepted || text.isEmpty()) co_return;
    self->setKategoria(text);
}

QCoro::Task<> DetailPanel::pickDay() {
    QPointer<DetailPanel> self(this);
    // The picker opens on the chosen day, or today when none is set, and gets 1 January 2024 and 1
    // January 2032 as its limits.
    const std::optional<QDate> picked =
        co_await ::pickDate(this, QStringLiteral("todoDatePicker"), datum_.value_or(QDate::currentDate()),
                            QDate(2024, 1, 1), QDate(2032, 1, 1));
    // No answer leaves the date as it was; removing it is the task of the clear button.
    if (!self || !picked) co_return;
    self->setDatum(*picked);
}
