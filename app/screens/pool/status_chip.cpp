/*
 * Draws the status chip, offers its menu and writes the choice. A picked key goes to
 * `statusChipSet`, which asks a dialog for label and colour when the key is "other", shows the new
 * fields through `change`, writes them with `StatusService`, and on failure shows the old fields
 * again and rethrows. `StatusFields` carries the three status values of a location between these
 * steps. Dialog and write are awaited, so the owner is held by `QPointer` and checked again after
 * each wait. `StatusChipFace` measures and paints without a widget; `StatusChip` is the widget
 * around it.
 */
#include "screens/pool/status_chip.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "l10n/app_localizations.h"
#include "widgets/dialog_wait.h"
#include "platform/backend/backend_client.h"
#include "screens/locations/picker_texts.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/locations/status_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "widgets/snack_bar.h"

namespace {

QString pick2(bool hu, const char *h, const char *e) {
    return hu ? QString::fromUtf8(h) : QString::fromUtf8(e);
}

// Measuring and painting both take this font; a change in only one would misplace the text.
QFont chipFont() {
    QFont f;
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    return f;
}

const AppLocalizations &l10nFor(bool hu) {
    static const AppLocalizationsHu h;
    static const AppLocalizationsEn e;
    return hu ? static_cast<const AppLocalizations &>(h) : e;
}

// An empty string counts as no status, the same as an absent value.
bool hasStatus(const Location &l) { return l.status.has_value() && !l.status->isEmpty(); }

// One menu entry: a dot in its colour, 10 px, the text; 48 px high.
class MenuEntry : public QWidget {
public:
    MenuEntry(QRgb dot, QString text, QWidget *parent) : QWidget(parent), dot_(dot), text_(text) {
        setMinimumHeight(48);
        setMinimumWidth(170);
        setMouseTracking(true);
        // Has Qt repaint the entry as the mouse enters and leaves, which keeps the `underMouse()`
        // highlight current.
        setAttribute(Qt::WA_Hover);
    }
    std::function<void()> onPick;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) p.fillRect(rect(), palette().color(QPalette::Highlight).lighter(180));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(dot_));
        // At a height of 48 the dot spans 18 to 30 down and 16 to 28 across; 10 px further the
        // text starts at 38.
        p.drawEllipse(QRectF(16, height() / 2.0 - 6, 12, 12));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(38, 0, width() - 46, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }
    void mouseReleaseEvent(QMouseEvent *) override {
        if (onPick) onPick();
    }

private:
    QRgb dot_;
    QString text_;
};

// A round colour swatch of the custom dialog, ringed when chosen.
class Swatch : public QAbstractButton {
public:
    Swatch(QRgb color, QWidget *parent) : QAbstractButton(parent), color_(color) {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
    }
    bool chosen = false;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(color_));
        p.drawEllipse(QRectF(0, 0, 30, 30));
        if (chosen) {
            // A pen of 2.5 reaches 1.25 to each side of its path, so the ellipse is inset by 1.25
            // to keep the ring inside the 30 px widget.
            QPen ring(QColor::fromRgba(KvoInk::isDark() ? 0xFFE9F2F1 : 0xFF1A1A1A), 2.5);
            p.setPen(ring);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(1.25, 1.25, 27.5, 27.5));
        }
    }

private:
    QRgb color_;
};

}  // namespace

// ---- Fields

StatusFields StatusFields::of(const Location &l) { return {l.status, l.custom_label, l.custom_color}; }

// Replaces all three, so absent values in a `StatusFields` clear an earlier label and colour.
void StatusFields::applyTo(Location &l) const {
    l.status = status;
    l.custom_label = customLabel;
    l.custom_color = customColor;
}

// ---- Face

QSize StatusChipFace::size(const Location &l, bool hu) {
    // Left padding and dot make 19. Without a status, arrow and right padding add 22, giving 41 by
    // 24; a label 30 px wide gives 19 + 6 + 30 + 25 = 80.
    int w = 7 + 12;
    if (hasStatus(l)) {
        const QFontMetrics fm(chipFont());
        w += 6 + fm.horizontalAdvance(statusLabel(l10nFor(hu), l.status, l.custom_label));
        w += 16 + 9;
    } else {
        w += 16 + 6;
    }
    return {w, 4 + 16 + 4};
}

// Lays out by the same numbers as `size()`; the two must change together, or the arrow no longer
// fits the face.
void StatusChipFace::paint(QPainter &p, const QPoint &topLeft, const Location &l, bool hu) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QSize s = size(l, hu);
    const QRectF r(topLeft, s);
    QColor face = KvoInk::isDark() ? QColor::fromRgba(0xFF073B3B) : QColor(Qt::white);
    face.setAlphaF(0.92);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    // The horizontal radius is 20, capped at half the height: 24 gives 12, so the ends are full
    // half circles.
    p.drawRoundedRect(r, 20 > s.height() / 2 ? s.height() / 2.0 : 20, s.height() / 2.0);
    p.setBrush(statusColor(l.status, l.custom_color));
    qreal x = r.left() + 7;
    p.drawEllipse(QRectF(x, r.center().y() - 6, 12, 12));
    x += 12;
    const QColor text = KvoInk::isDark() ? QColor::fromRgba(0xFFE9F2F1) : QColor::fromRgba(0xDD000000);
    if (hasStatus(l)) {
        x += 6;
        p.setFont(chipFont());
        p.setPen(text);
        const QString label = statusLabel(l10nFor(hu), l.status, l.custom_label);
        const int tw = QFontMetrics(chipFont()).horizontalAdvance(label);
        p.drawText(QRectF(x, r.top(), tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        x += tw;
    }
    p.drawPixmap(QPointF(x, r.top() + 4), KvoIcons::pixmap(KvoGlyph::menuDown, text, 16));
    p.restore();
}

// ---- Menu

QMenu *statusChipMenu(QWidget *parent, bool hu, std::function<void(QString)> pick) {
    auto *menu = new QMenu(parent);
    // The menu deletes itself on closing, so callers must not keep the pointer beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("statusChipMenu"));
    auto item = [&](const QString &key, QRgb dot, const QString &text) {
        auto *entry = new MenuEntry(dot, text, menu);
        entry->setObjectName(QStringLiteral("status_") + key);
        auto *action = new QWidgetAction(menu);
        action->setDefaultWidget(entry);
        action->setData(key);
        action->setText(text);
        menu->addAction(action);
        // `pick` and `key` are copied, since this runs after the function has returned.
        QObject::connect(action, &QAction::triggered, menu, [pick, key] { pick(key); });
        // A click reaches the entry widget, so the entry triggers the action itself, which runs
        // `pick`, and then closes the menu.
        entry->onPick = [action, menu] {
            action->trigger();
            menu->close();
        };
    };
    item(QStringLiteral("maybe"), 0xFFEFB100, pick2(hu, "Talán", "Maybe"));
    item(QStringLiteral("yes"), 0xFF3FA34D, pick2(hu, "Igen", "Yes"));
    item(QStringLiteral("no"), 0xFFE24B4A, pick2(hu, "Nem", "No"));
    item(QStringLiteral("other"), 0xFF534AB7, pick2(hu, "Egyéni", "Custom"));
    menu->addSeparator();
    // This key stands for the absence of a status: `statusChipSet` clears the status rather than
    // storing it.
    item(QStringLiteral("none"), 0xFFBDBDBD, pick2(hu, "Nincs státusz", "No status"));
    return menu;
}

// ---- Setting a status

QCoro::Task<> statusChipSet(QPointer<QWidget> owner, qint64 id, StatusFields before, QString key,
                            std::function<void(const StatusFields &)> change,
                            std::function<void()> onChanged) {
    // Stays empty for "none", so that `change` wipes status, label and colour.
    StatusFields next;
    if (key == QLatin1String("other")) {
        if (!owner) co_return;
        auto *dialog = new CustomStatusDialog(owner.data());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog goes when it closes or its owner does, so the pointer may be null after the
        // wait.
        QPointer<CustomStatusDialog> guard(dialog);
        dialog->open();
        DialogFinished finished(dialog);
        const int code = co_await finished;
        // Cancelling leaves before `change`, so nothing is shown or written.
        if (code != QDialog::Accepted) co_return;
        if (!guard || !owner) co_return;
        const std::pair<QString, QString> answer = guard->result();
        next.status = QStringLiteral("other");
        next.customLabel = answer.first;
        next.customColor = answer.second;
    } else if (key != QLatin1String("none")) {
        // Label and colour stay absent, so a custom pair from before is dropped.
        next.status = key;
    }
    // Shown before the write, without waiting for the backend; `before` is kept to take it back.
    if (owner && change) change(next);
    const bool hu = owner && PickerTexts::hungarianAt(owner.data());
    // Holds the exception so that it is handled after `service` has been destroyed, outside the
    // `catch`.
    std::exception_ptr failure;
    {
        StatusService service(backend::BackendClient::instance());
        try {
            if (key == QLatin1String("none")) {
                QCoro::Task<> write = service.clear(id);
                co_await std::move(write);
            } else {
                const QString status = *next.status;
                const std::optional<QString> label = next.customLabel;
                const std::optional<QString> color = next.customColor;
                QCoro::Task<> write = service.setStatus(id, status, label, color);
                co_await std::move(write);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // Without an owner there is nothing to restore or to show the message on, but the
        // exception still goes on to the caller.
        if (owner) {
            if (change) change(before);
            const QString prefix =
                hu ? QStringLiteral("Mentés sikertelen: ") : QStringLiteral("Save failed: ");
            const QString text = prefix + reportText(failure);
            showSnackBar(owner->window(), text);
        }
        std::rethrow_exception(failure);
    }
    // Reached only after a successful write, a failure having left by the rethrow.
    if (owner && onChanged) onChanged();
}

// ---- Chip widget

StatusChip::StatusChip(Location hely, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent), hely_(std::move(hely)), onChanged_(std::move(onChanged)) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(hu() ? QStringLiteral("Státusz") : QStringLiteral("Status"));
}

void StatusChip::setHely(Location hely) {
    hely_ = std::move(hely);
    // The width depends on the label, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

bool StatusChip::hu() const { return PickerTexts::hungarianAt(this); }

QSize StatusChip::sizeHint() const { return StatusChipFace::size(hely_, hu()); }

QCoro::Task<> StatusChip::set(QString key) {
    QPointer<StatusChip> self(this);
    QPointer<QWidget> owner(this);
    const qint64 id = hely_.id;
    // Taken before the wait: the chip may be destroyed while the write runs, and the guarded
    // lambda and the copy of `onChanged_` avoid touching it then.
    const StatusFields before = StatusFields::of(hely_);
    std::function<void(const StatusFields &)> change = [self](const StatusFields &f) {
        if (!self) return;
        f.applyTo(self->hely_);
        self->updateGeometry();
        self->update();
    };
    std::function<void()> onChanged = onChanged_;
    QCoro::Task<> write = statusChipSet(owner, id, before, key, change, onChanged);
    co_await std::move(write);
}

void StatusChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    StatusChipFace::paint(p, QPoint(0, 0), hely_, hu());
}

void StatusChip::mousePressEvent(QMouseEvent *event) {
    event->accept();
    QPointer<StatusChip> self(this);
    QMenu *menu = statusChipMenu(this, hu(), [self](QString key) {
        if (self) runReported(self->set(key), QStringLiteral("status chip"));
    });
    menu->popup(mapToGlobal(QPoint(0, height())));
}

// ---- Custom status dialog

const QList<QRgb> &CustomStatusDialog::swatches() {
    static const QList<QRgb> s{0xFF534AB7, 0xFF185FA5, 0xFF1D9E75,
                               0xFFD4537E, 0xFFD85A30, 0xFF888780};
    return s;
}

CustomStatusDialog::CustomStatusDialog(QWidget *parent) : QDialog(parent) {
    // Without a parent the dialog itself decides the language.
    const bool hu = PickerTexts::hungarianAt(parent ? parent : this);
    setObjectName(QStringLiteral("customStatusDialog"));
    setWindowTitle(pick2(hu, "Egyéni", "Custom"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(24, 20, 24, 16);
    auto *title = new QLabel(pick2(hu, "Egyéni", "Custom"), this);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    box->addWidget(title);
    label_ = new QLineEdit(this);
    label_->setObjectName(QStringLiteral("customLabel"));
    label_->setPlaceholderText(pick2(hu, "Egyéni címke", "Custom label"));
    label_->setMinimumWidth(280);
    box->addWidget(label_);
    box->addSpacing(12);
    auto *caption = new QLabel(pick2(hu, "Szín", "Color"), this);
    QFont cf = caption->font();
    cf.setPixelSize(12);
    caption->setFont(cf);
    QPalette cp = caption->palette();
    cp.setColor(QPalette::WindowText, KvoInk::text2());
    caption->setPalette(cp);
    box->addWidget(caption, 0, Qt::AlignLeft);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    for (int i = 0; i < swatches().size(); ++i) {
        auto *s = new Swatch(swatches().at(i), this);
        s->setObjectName(QStringLiteral("swatch_%1").arg(i));
        const QRgb c = swatches().at(i);
        connect(s, &QAbstractButton::clicked, this, [this, c] { setColor(c); });
        row->addWidget(s);
    }
    row->addStretch();
    box->addLayout(row);
    box->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(pick2(hu, "Mégse", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("customCancel"));
    cancel->setFlat(true);
    auto *save = new QPushButton(pick2(hu, "Mentés", "Save"), this);
    save->setObjectName(QStringLiteral("customSave"));
    save->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    box->addLayout(buttons);
    // Needs the swatches to exist already, as it looks them up among the children; it also gives
    // the dialog a colour to return when none is clicked.
    setColor(swatches().first());
    label_->setFocus();
}

void CustomStatusDialog::setColor(QRgb color) {
    color_ = color;
    // `Swatch` has no `Q_OBJECT`, so it cannot be searched for by its own type; the search also
    // returns Cancel and Save, and the name prefix keeps the cast to real swatches.
    for (auto *s : findChildren<QAbstractButton *>()) {
        if (!s->objectName().startsWith(QLatin1String("swatch_"))) continue;
        const int i = s->objectName().mid(7).toInt();
        static_cast<Swatch *>(s)->chosen = swatches().value(i) == color;
        s->update();
    }
}

// Hides the `int result()` of `QDialog`, so the pair comes only through a pointer or reference of
// this type. The label is trimmed and may be empty.
std::pair<QString, QString> CustomStatusDialog::result() const {
    return {label_->text().trimmed(), colorToHex(QColor::fromRgba(color_))};
}
