/*
 * Draws one petty cash receipt as a row of self-saving controls and lets undated receipts be
 * ordered by dragging. An edit changes the shared item in memory first, then gives the write hook
 * a function that sends the field to the service, then calls onChanged. The row does not own the
 * item: setItem points it at the current one and pushes the values into the controls, so it must
 * run again whenever the item moves or changes. A drag starts at the handle and carries the
 * receipt's id as MIME data; the row it is dropped on reports both ids to onReorder.
 */
#include "screens/budget/petty_row.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "l10n/i18n_runtime.h"
#include "screens/budget/petty_fields.h"
#include "screens/budget/petty_ledger.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/date_pick_dialog.h"

namespace {

constexpr auto kDragGlyph = KvoGlyph(0xF1DD);  // drag (six dots)
constexpr QRgb kAmberEdge = 0xFFF5A800, kAmberFill = 0xFFFDF3D9;
constexpr QRgb kGreenEdge = 0xFF2E9E57, kGreenFill = 0xFFE7F5EC;
constexpr QRgb kHoverEdge = 0xFFDFA047;

QString t(const char *hu) {
    return kestrova::tr(QString::fromUtf8(hu));
}

QColor mainInk() {
    return QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.text : kvoLightTokens.text);
}

}  // namespace

// ---- The spent switch

PettySpentSwitch::PettySpentSwitch(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    knob_.setDuration(150);
    knob_.setEasingCurve(QEasingCurve::InOutCubic);
    // at_ is the knob's place, from 0 (expected, left) to 1 (spent, right); each animation step
    // stores it and asks for a repaint.
    connect(&knob_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        at_ = v.toReal();
        update();
    });
    retext();
}

// For values from outside: the knob jumps without an animation. A running animation is stopped
// first, since its next step would overwrite at_.
void PettySpentSwitch::setSpent(bool spent) {
    knob_.stop();
    setChecked(spent);
    at_ = spent ? 1 : 0;
    retext();
    update();
}

void PettySpentSwitch::retext() {
    setToolTip(isChecked() ? t("Elköltve — kapcsold ki, ha még csak várható")
                           : t("Még csak várható — kapcsold be, ha elköltötted"));
}

// Runs on a click, before clicked is emitted. The animation starts from the knob's present place,
// so a second click halfway turns it round at, say, 0.4 instead of making it jump to an end first.
void PettySpentSwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    knob_.stop();
    knob_.setStartValue(at_);
    knob_.setEndValue(isChecked() ? 1.0 : 0.0);
    knob_.start();
    retext();
}

void PettySpentSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    p.setPen(QPen(QColor::fromRgba(on ? kGreenEdge : kAmberEdge), 1.2));
    p.setBrush(QColor::fromRgba(on ? kGreenFill : kAmberFill));
    p.drawRoundedRect(track, radius, radius);
    // The knob leaves 2.5 pixels free above and below. In a 38 by 22 widget the track is 36 by 20
    // and the knob 15 wide, so its left edge runs from 2.5 to 18.5 pixels inside the track; at_
    // 0.5 puts it at 10.5.
    const qreal d = track.height() - 5;
    const qreal left = track.left() + 2.5, right = track.right() - 2.5 - d;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(on ? kGreenEdge : kAmberEdge));
    p.drawEllipse(QRectF(left + (right - left) * at_, track.top() + 2.5, d, d));
}

// ---- The row

PettyRow::PettyRow(int index, BudgetItem *item, PettyService service, QStringList names,
                   Hooks hooks, const QList<int> &columns, QWidget *parent)
    : QFrame(parent), id_(item->id), item_(item), service_(std::move(service)),
      hooks_(std::move(hooks)) {
    // The style sheet in restyle() selects the frame by this name, so it has to be set before
    // setItem() runs and must not change later.
    setObjectName(QStringLiteral("petty_%1").arg(id_));
    setAcceptDrops(true);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(10, 0, 10, 0);
    l->setSpacing(8);

    handle_ = new QLabel(this);
    handle_->setObjectName(QStringLiteral("handle"));
    handle_->setFixedWidth(22);
    handle_->setAlignment(Qt::AlignCenter);
    handle_->setCursor(Qt::OpenHandCursor);
    handle_->installEventFilter(this);
    l->addWidget(handle_);
    number_ = new QLabel(this);
    number_->setObjectName(QStringLiteral("number"));
    number_->setFixedWidth(26);
    number_->setAlignment(Qt::AlignCenter);
    QFont nf = number_->font();
    text_size::apply(nf, 11);
    number_->setFont(nf);
    l->addWidget(number_);

    // The save callbacks reach the row through this guarded pointer, so a save that begins after
    // the row is gone does nothing.
    QPointer<PettyRow> self(this);
    auto at = [&columns](int i) { return i < columns.size() ? columns.at(i) : 0; };
    // The Ignored policy makes the layout disregard a control's own width hint, so a long text
    // cannot widen its column. Width comes from the column's minimum and the stretch alone, which
    // keeps the columns of equally wide rows aligned. A column missing from the list gets a
    // minimum of 0.
    auto place = [&](QWidget *w, int column, int stretch) {
        w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        w->setMinimumWidth(at(column));
        l->addWidget(w, stretch);
    };

    elado_ = new MentosText(item->pettyElado.value_or(QString()), t("Eladó"), false,
                            [self](QString v) -> QCoro::Task<> {
                                if (!self) co_return;
                                self->item_->pettyElado = v;
                                PettyItemFields f;
                                f.elado = v;
                                self->write(QStringLiteral("elado"), t("Eladó"), f);
                                co_return;
                            },
                            this);
    elado_->setObjectName(QStringLiteral("elado"));
    place(elado_, 0, 2);

    megnevezes_ = new MentosText(item->megnevezes, std::nullopt, true,
                                 [self](QString v) -> QCoro::Task<> {
                                     const QString name = v.trimmed();
                                     // A receipt has to keep a name: text that trims to nothing
                                     // leaves the item as it is and writes nothing.
                                     if (!self || name.isEmpty()) co_return;
                                     self->item_->megnevezes = name;
                                     PettyItemFields f;
                                     f.megnevezes = name;
                                     self->write(QStringLiteral("megnevezes"), t("Megnevezés"), f);
                                     co_return;
                                 },
                                 this);
    megnevezes_->setObjectName(QStringLiteral("megnevezes"));
    place(megnevezes_, 1, 4);

    szemely_ = new SzemelyMezo(item->pettySzemely.value_or(QString()), names, t("én"),
                               [self](QString v) -> QCoro::Task<> {
                                   if (!self) co_return;
                                   const QString person = v.trimmed();
                                   self->item_->pettySzemely = person;
                                   PettyItemFields f;
                                   f.szemely = person;
                                   self->write(QStringLiteral("szemely"), t("Költötte"), f);
                                   co_return;
                               },
                               this);
    szemely_->setObjectName(QStringLiteral("szemely"));
    place(szemely_, 2, 3);

    szamlaszam_ = new MentosText(item->pettySzamlaszam.value_or(QString()), QStringLiteral("—"),
                                 false,
                                 [self](QString v) -> QCoro::Task<> {
                                     if (!self) co_return;
                                     const QString number = v.trimmed();
                                     self->item_->pettySzamlaszam = number;
                                     PettyItemFields f;
                                     f.szamlaszam = number;
                                     self->write(QStringLiteral("szamlaszam"), t("Számlaszám"), f);
                                     co_return;
                                 },
                                 this);
    szamlaszam_->setObjectName(QStringLiteral("szamlaszam"));
    place(szamlaszam_, 3, 2);

    datum_ = new QPushButton(this);
    datum_->setObjectName(QStringLiteral("datum"));
    datum_->setFlat(true);
    datum_->setCursor(Qt::PointingHandCursor);
    datum_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; "
                                         "text-align: left; padding: 2px 4px; }"));
    QFont df = datum_->font();
    text_size::apply(df, 12.5);
    datum_->setFont(df);
    connect(datum_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("petty cash receipt date"), [this] { return pickDatum(); });
    });
    place(datum_, 4, 2);

    brutto_ = new MentosSzam(brutto(*item), false,
                             [self](double x) -> QCoro::Task<> {
                                 if (!self) co_return;
                                 BudgetItem &it = *self->item_;
                                 it.osszeg = x;
                                 // setBrutto() takes the quantity and the multiplier beside the
                                 // price; unset ones count as 1. The function given to the hook
                                 // holds copies, so running it later does not touch the item or
                                 // the row.
                                 const double qty = it.mennyiseg.value_or(1);
                                 const double mult = it.szorzo.value_or(1);
                                 const qint64 id = it.id;
                                 self->hooks_.write(id, QStringLiteral("brutto"),
                                                    t("Bruttó vételár"),
                                                    [id, x, qty, mult](PettyService &s) {
                                                        return s.setBrutto(id, x, qty, mult);
                                                    });
                                 if (self->hooks_.onChanged) self->hooks_.onChanged();
                                 co_return;
                             },
                             this);
    brutto_->setObjectName(QStringLiteral("brutto"));
    place(brutto_, 5, 3);

    netto_ = new MentosSzam(item->pettyNetto.value_or(0), true,
                            [self](double x) -> QCoro::Task<> {
                                if (!self) co_return;
                                PettyItemFields f;
                                // 0 stands for no net price, just as a missing one is put into the
                                // field as 0. The item's value is cleared and the write sets
                                // nettoTorles instead of netto, which tells it from writes of
                                // other fields, where neither is set.
                                if (x != 0) {
                                    self->item_->pettyNetto = x;
                                    f.netto = x;
                                } else {
                                    self->item_->pettyNetto.reset();
                                    f.nettoTorles = true;
                                }
                                self->write(QStringLiteral("netto"), t("Nettó vételár"), f);
                                co_return;
                            },
                            this);
    netto_->setObjectName(QStringLiteral("netto"));
    place(netto_, 6, 2);

    helyszin_ = new QLabel(this);
    helyszin_->setObjectName(QStringLiteral("helyszin"));
    QFont hf = helyszin_->font();
    text_size::apply(hf, 12.5);
    helyszin_->setFont(hf);
    place(helyszin_, 7, 2);

    switch_ = new PettySpentSwitch(this);
    switch_->setObjectName(QStringLiteral("spent"));
    // setChecked() does not emit clicked, so setSpent() during a refresh does not write the value
    // back; with toggled it would.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool spent) {
        item_->pettyElkoltve = spent;
        PettyItemFields f;
        f.elkoltve = spent;
        write(QStringLiteral("elkoltve"), t("Elköltve"), f);
    });
    l->addWidget(switch_);
    remove_ = new QPushButton(this);
    remove_->setObjectName(QStringLiteral("removeFromPetty"));
    remove_->setProperty(kvoButtonProperty, KvoButton::text);
    remove_->setFixedSize(26, 26);
    remove_->setCursor(Qt::PointingHandCursor);
    connect(remove_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("petty cash removal"), [this] { return removeFromPetty(); });
    });
    l->addWidget(remove_);

    dim_ = new QGraphicsOpacityEffect(this);
    dim_->setOpacity(1);
    setGraphicsEffect(dim_);
    retext();
    setItem(index, item, names);
}

double PettyRow::brutto(const BudgetItem &item) {
    return item.pettyValue();
}

QString PettyRow::mimeType() {
    return QStringLiteral("application/x-kestrova-petty-receipt");
}

bool PettyRow::spent() const {
    return item_->pettyElkoltve;
}

// The item must be the receipt the row was built for: id_ is fixed in the constructor and write()
// sends under it. The pointer has to stay valid until the next call.
void PettyRow::setItem(int index, BudgetItem *item, const QStringList &names) {
    item_ = item;
    number_->setText(QString::number(index));
    elado_->setValue(item->pettyElado.value_or(QString()));
    megnevezes_->setValue(item->megnevezes);
    szemely_->setValue(item->pettySzemely.value_or(QString()));
    szemely_->setNames(names);
    szamlaszam_->setValue(item->pettySzamlaszam.value_or(QString()));
    datum_->setText(PettyLedger::d(item->pettyDatum));
    brutto_->setValue(brutto(*item));
    netto_->setValue(item->pettyNetto.value_or(0));
    const QString location = item->locationNev ? *item->locationNev
                             : item->lapNev    ? *item->lapNev
                                               : QStringLiteral("—");
    helyszin_->setText(location);
    helyszin_->setToolTip(location);
    switch_->setSpent(item->pettyElkoltve);
    const bool undated = !item->pettyDatum;
    // A redraw touches only what changed: five hundred rows redraw at every change of one.
    const int handleKey = undated ? (KvoInk::isDark() ? 2 : 1) : 0;
    if (handleKey != handleKey_) {
        handleKey_ = handleKey;
        handle_->setPixmap(undated ? KvoIcons::icon(kDragGlyph, KvoInk::faint(), 16).pixmap(16, 16)
                                   : QPixmap());
        handle_->setEnabled(undated);
        handle_->setCursor(undated ? Qt::OpenHandCursor : Qt::ArrowCursor);
    }
    // Only an expected receipt is drawn through the dimming effect.
    dim_->setOpacity(item->pettyElkoltve ? 1.0 : 0.55);
    dim_->setEnabled(!item->pettyElkoltve);
    restyle();
}

void PettyRow::restyle() {
    // Bit 0 is the drag hover and bit 1 the dark theme, so a hovered row in dark colours has key
    // 3. With an unchanged key the costly style sheet is left alone. Anything else that is to
    // change the look here must join the key, or it would not show.
    const int key = (hover_ ? 1 : 0) | (KvoInk::isDark() ? 2 : 0);
    if (key == styleKey_) return;
    styleKey_ = key;
    const QColor fill =
        QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.surface : kvoLightTokens.surface);
    // The selector names this one frame. A bare QFrame would also match the labels inside, which
    // are QFrames too, and give them the border.
    setStyleSheet(QStringLiteral("QFrame#%1 { border: %2px solid %3; border-radius: 10px; "
                                 "background: %4; }")
                      .arg(objectName(), hover_ ? QStringLiteral("1.6") : QStringLiteral("1"),
                           hover_ ? QColor::fromRgba(kHoverEdge).name() : KvoInk::line().name(),
                           fill.name()));
    const QColor text2 = KvoInk::text2();
    QPalette p = number_->palette();
    p.setColor(QPalette::WindowText, KvoInk::faint());
    number_->setPalette(p);
    QPalette m = helyszin_->palette();
    m.setColor(QPalette::WindowText, KvoInk::muted());
    helyszin_->setPalette(m);
    QPalette d = datum_->palette();
    d.setColor(QPalette::ButtonText, mainInk());
    datum_->setPalette(d);
    (void)text2;
}

void PettyRow::retext() {
    remove_->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::faint(), 14));
    remove_->setToolTip(t("Kivétel a KP-elszámolásból (PC pipa ki)"));
    switch_->retext();
}

void PettyRow::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retext();
}

// The callers change item_ first, so onChanged already finds the new value there. The function
// given to the hook holds copies of the id and the fields, so it does not depend on the row when
// it runs. onChanged is called even without a write hook, and the outcome of the write is not
// looked at here.
void PettyRow::write(const QString &field, const QString &label, PettyItemFields fields) {
    const qint64 id = id_;
    if (hooks_.write)
        hooks_.write(id, field, label, [id, fields](PettyService &s) {
            return s.updateItemFields(id, fields);
        });
    if (hooks_.onChanged) hooks_.onChanged();
}

QCoro::Task<> PettyRow::pickDatum() {
    QPointer<PettyRow> self(this);
    const QString dialogName = QStringLiteral("pettyDatePick");
    const QDate start = item_->pettyDatum.value_or(QDate::currentDate());
    const QDate earliest(2020, 1, 1), latest(2035, 1, 1);
    QCoro::Task<std::optional<QDate>> asking = pickDate(this, dialogName, start, earliest, latest);
    const std::optional<QDate> picked = co_await std::move(asking);
    // The row can be deleted while the dialog is open, so self is tested before a member is used.
    // Without a picked date nothing changes.
    if (!self || !picked) co_return;
    self->item_->pettyDatum = *picked;
    PettyItemFields f;
    f.datum = *picked;
    self->write(QStringLiteral("datum"), t("Dátum"), f);
}

QCoro::Task<> PettyRow::removeFromPetty() {
    QPointer<PettyRow> self(this);
    // What is needed after the wait is copied into the coroutine first, as the row may be deleted
    // meanwhile. The item is not changed here; updating the list is left to the reload, which is
    // skipped if the service call throws.
    PettyService service = service_;
    std::function<void()> reload = hooks_.onReload;
    const qint64 id = id_;
    co_await service.removeFromPetty(id);
    if (reload) reload();
}

// ---- Dragging

bool PettyRow::accepts(qint64 dragged) const {
    // Dated receipts are no targets, as showItems() sorts them by date before it looks at
    // positions. The test concerns the target's date alone; whether a receipt can be dragged is
    // decided by the handle of its own row.
    return dragged != id_ && !item_->pettyDatum;
}

void PettyRow::dropped(qint64 dragged) {
    // Tested again because dropEvent() queues this call, and the receipt may have got a date by
    // the time it runs.
    if (accepts(dragged) && hooks_.onReorder) hooks_.onReorder(dragged, id_);
}

namespace {
// Drags of other kinds lack the MIME type and give none, as does data that is not a whole number:
// "42" gives 42, "4x" gives none.
std::optional<qint64> draggedId(const QMimeData *mime) {
    if (!mime || !mime->hasFormat(PettyRow::mimeType())) return std::nullopt;
    bool ok = false;
    const qint64 id = QString::fromLatin1(mime->data(PettyRow::mimeType())).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}
}  // namespace

void PettyRow::dragEnterEvent(QDragEnterEvent *event) {
    const std::optional<qint64> id = draggedId(event->mimeData());
    if (!id || !accepts(*id)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    hover_ = true;
    restyle();
}

void PettyRow::dragLeaveEvent(QDragLeaveEvent *event) {
    QFrame::dragLeaveEvent(event);
    hover_ = false;
    restyle();
}

void PettyRow::dropEvent(QDropEvent *event) {
    // Qt sends no drag-leave event after a drop, so the hover border is taken off here, also when
    // the drop is then refused.
    hover_ = false;
    restyle();
    const std::optional<qint64> id = draggedId(event->mimeData());
    if (!id || !accepts(*id)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The reorder redraws the tab, which may move this row: after the drop has been handled.
    const qint64 dragged = *id;
    // The row is the call's context object, so Qt discards the queued call if the row is deleted
    // before it runs.
    QMetaObject::invokeMethod(this, [this, dragged] { dropped(dragged); }, Qt::QueuedConnection);
}

bool PettyRow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == handle_ && handle_->isEnabled()) {
        if (event->type() == QEvent::MouseButtonPress) {
            pressAt_ = static_cast<QMouseEvent *>(event)->position().toPoint();
        } else if (event->type() == QEvent::MouseMove) {
            auto *move = static_cast<QMouseEvent *>(event);
            // A drag starts only once the pointer is the configured drag distance away from the
            // press, so a slightly shaky click does not start one. The distance is |dx| + |dy|:
            // with a limit of 10, a move by 6 and 4 is enough.
            if ((move->buttons() & Qt::LeftButton) &&
                (move->position().toPoint() - pressAt_).manhattanLength() >=
                    QApplication::startDragDistance()) {
                startDrag();
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

void PettyRow::startDrag() {
    // The image under the pointer: a small card with the receipt's name in bold.
    QFont f = font();
    text_size::apply(f, 12.5);
    f.setWeight(QFont::Bold);
    const QFontMetrics fm(f);
    const QString name = item_->megnevezes.isEmpty() ? QStringLiteral("—") : item_->megnevezes;
    // The width is the text's plus 14 pixels on each side, at most 320: a name 100 pixels wide
    // gives 128, one of 400 gives 320 and is elided to 292.
    const QSize size(std::min(fm.horizontalAdvance(name) + 28, 320), fm.height() + 16);
    const qreal ratio = devicePixelRatioF();
    QPixmap card(size * ratio);
    card.setDevicePixelRatio(ratio);
    card.fill(Qt::transparent);
    {
        QPainter p(&card);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0, 0, 0, 40), 1));
        p.setBrush(QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.surface : kvoLightTokens.surface));
        p.drawRoundedRect(QRectF(QPointF(0.5, 0.5), QSizeF(size) - QSizeF(1, 1)), 8, 8);
        p.setFont(f);
        p.setPen(mainInk());
        p.drawText(QRect(QPoint(14, 0), size - QSize(28, 0)), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(name, Qt::ElideRight, size.width() - 28));
    }
    auto *mime = new QMimeData;
    // The id travels as decimal text, the form draggedId() reads back. The drag takes ownership of
    // mime in setMimeData().
    mime->setData(mimeType(), QByteArray::number(id_));
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(card);
    drag->setHotSpot(QPoint(12, size.height() / 2));
    // exec() returns only when the drag has ended, so events, the drop among them, are handled
    // during this call. Its result is not used, because the target row asks for the reordering.
    drag->exec(Qt::MoveAction);
}
