#include "screens/recce/stop_row.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/locations/picker_texts.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"

using PickerTexts::pick;

namespace {

constexpr KvoGlyph kDragGlyph = static_cast<KvoGlyph>(0xF1DD);  // drag-vertical

// The grip a drag starts from: a plain press and move, no long press.
class DragHandle : public QLabel {
public:
    std::function<void(QPoint)> onDrag;

    explicit DragHandle(QWidget *parent) : QLabel(parent) {
        setObjectName(QStringLiteral("dragHandle"));
        setPixmap(KvoIcons::pixmap(kDragGlyph, QColor::fromRgba(Kvo::t(parent).muted), 20));
        setFixedSize(24, 24);
        setAlignment(Qt::AlignCenter);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton) pressAt_ = e->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!(e->buttons() & Qt::LeftButton) || pressAt_.x() < 0) return;
        if ((e->position().toPoint() - pressAt_).manhattanLength() <
            QApplication::startDragDistance())
            return;
        const QPoint at = pressAt_;
        pressAt_ = QPoint(-1, -1);
        if (onDrag) onDrag(at);
    }
    void mouseReleaseEvent(QMouseEvent *) override { pressAt_ = QPoint(-1, -1); }

private:
    QPoint pressAt_{-1, -1};
};

QIcon dotIcon(const QString &szervezes, const QWidget *context) {
    QPixmap pm(18 * 2, 18 * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(2, 2, 14, 14);
    if (szervezes == QLatin1String("done")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3FA34D));
        p.drawEllipse(r);
    } else if (szervezes == QLatin1String("doing")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xEFB100));
        p.drawEllipse(r);
    } else {
        p.setPen(QPen(QColor::fromRgba(Kvo::t(context).muted), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    }
    return QIcon(pm);
}

}  // namespace

StopRow::StopRow(bool hu, QWidget *parent) : QFrame(parent), hu_(hu) {
    setObjectName(QStringLiteral("stopRow"));
    setProperty(kvoRoleProperty, "card");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 8, 6);
    row->setSpacing(8);
    auto *handle = new DragHandle(this);
    handle->onDrag = [this](QPoint at) {
        if (onDragStart) onDragStart(at);
    };
    handle_ = handle;
    row->addWidget(handle);
    time_ = new QLabel(this);
    time_->setObjectName(QStringLiteral("stopTime"));
    time_->setFont(KvoFonts::font(KvoFonts::body(), 13, 700));
    time_->setMinimumWidth(86);
    row->addWidget(time_);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("stopName"));
    name_->setFont(KvoFonts::font(KvoFonts::body(), 13.5, 600));
    address_ = new QLabel(this);
    address_->setObjectName(QStringLiteral("stopAddress"));
    address_->setFont(KvoFonts::font(KvoFonts::body(), 11.5, 400));
    address_->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(Kvo::t(parent).muted).name()));
    for (QLabel *l : {name_, address_}) {
        l->setMinimumWidth(40);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(l);
    }
    row->addLayout(texts, 1);
    dot_ = new QToolButton(this);
    dot_->setObjectName(QStringLiteral("szervezesDot"));
    dot_->setIconSize(QSize(18, 18));
    connect(dot_, &QToolButton::clicked, this, [this] {
        if (onNextSzervezes) onNextSzervezes();
    });
    row->addWidget(dot_);
    edit_ = new QToolButton(this);
    edit_->setObjectName(QStringLiteral("editButton"));
    edit_->setToolTip(pick(hu, "Szerkesztés", "Edit"));
    edit_->setIcon(KvoIcons::icon(KvoGlyph::pencil, QColor::fromRgba(Kvo::t(parent).muted), 18));
    connect(edit_, &QToolButton::clicked, this, [this] {
        if (onEdit) onEdit();
    });
    row->addWidget(edit_);
    up_ = new QToolButton(this);
    up_->setObjectName(QStringLiteral("moveUpButton"));
    up_->setToolTip(pick(hu, "Fel", "Up"));
    up_->setIcon(KvoIcons::icon(KvoGlyph::chevronUp, QColor::fromRgba(Kvo::t(parent).muted), 18));
    connect(up_, &QToolButton::clicked, this, [this] {
        if (onMoveUp) onMoveUp();
    });
    row->addWidget(up_);
    down_ = new QToolButton(this);
    down_->setObjectName(QStringLiteral("moveDownButton"));
    down_->setToolTip(pick(hu, "Le", "Down"));
    down_->setIcon(
        KvoIcons::icon(KvoGlyph::chevronDown, QColor::fromRgba(Kvo::t(parent).muted), 18));
    connect(down_, &QToolButton::clicked, this, [this] {
        if (onMoveDown) onMoveDown();
    });
    row->addWidget(down_);
}

void StopRow::setInputs(const Inputs &inputs) {
    inputs_ = inputs;
    const RecceStop &s = inputs.stop;
    time_->setText(s.ido.value_or(QString()));
    const QString name = s.megnevezes.trimmed();
    name_->setText(!name.isEmpty() ? name
                   : s.locationId ? pick(hu_, "Névtelen helyszín", "Unnamed location")
                                  : pick(hu_, "Szabad bejegyzés", "Free entry"));
    address_->setText(s.cim.value_or(QString()).trimmed());
    address_->setVisible(!address_->text().isEmpty());
    dot_->setIcon(dotIcon(s.szervezes, this));
    dot_->setProperty("szervezes", s.szervezes);
    dot_->setToolTip(s.szervezes == QLatin1String("done")    ? pick(hu_, "Kész", "Done")
                     : s.szervezes == QLatin1String("doing") ? pick(hu_, "Folyamatban", "In progress")
                                                             : pick(hu_, "Szervezés", "Organising"));
    up_->setVisible(inputs.canMoveUp);
    down_->setVisible(inputs.canMoveDown);
}

void StopRow::setDragged(bool dragged) {
    if (!dragged) {
        handle_->setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(handle_);
    effect->setOpacity(0.3);
    handle_->setGraphicsEffect(effect);
}
