/*
 * Builds the form for one day's start or end point and reports how it was left through the
 * dialog's result code, while the edited values stay in the fields for the caller to read through
 * the accessors. Which widgets exist depends on the constructor's flags, so the time field and the
 * checkbox may be null. The map button runs a coroutine that waits for a picker and writes the
 * chosen address back into the address field; nothing is stored outside the dialog.
 */
#include "screens/recce/endpoint_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/locations/location_address_picker.h"
#include "screens/locations/picker_texts.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

using PickerTexts::pick;

namespace {

QPushButton *button(const QString &text, const char *look, const QString &name, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, look);
    // In a QDialog, Enter pressed in a line edit clicks an auto-default button; with this off,
    // Enter in the address or time field cannot trigger one of these buttons by accident.
    b->setAutoDefault(false);
    return b;
}

QLabel *caption(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setFont(KvoFonts::font(KvoFonts::body(), 11, 500));
    // The colour is read from the theme once, when the label is made, and name() writes it as
    // #RRGGBB, so any alpha it has is dropped.
    l->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(Kvo::t(parent).muted).name()));
    return l;
}

}  // namespace

EndpointDialog::EndpointDialog(int day, bool pickup, const QString &address, const QString &time,
                               bool multiDay, bool overridden, QWidget *parent)
    : QDialog(parent) {
    const bool hu = PickerTexts::hungarianAt(parent);
    setObjectName(QStringLiteral("endpointDialog"));
    setFixedWidth(460);
    // One text serves as both window title and heading: day 2 of a pickup in English gives "Pickup
    // point (start) · Day 2".
    const QString title =
        (pickup ? pick(hu, "Indulási pont (pickup)", "Pickup point (start)")
                : pick(hu, "Érkezési pont (dropoff)", "Dropoff point (arrival)")) +
        QStringLiteral(" · ") +
        (hu ? QStringLiteral("%1. nap").arg(day) : QStringLiteral("Day %1").arg(day));
    setWindowTitle(title);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(22, 18, 22, 14);
    root->setSpacing(6);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(KvoFonts::font(KvoFonts::body(), 15, 700));
    heading->setWordWrap(true);
    root->addWidget(heading);
    root->addSpacing(4);
    root->addWidget(caption(pick(hu, "Pontos cím", "Address"), this));
    auto *row = new QHBoxLayout;
    address_ = new QLineEdit(address, this);
    address_->setObjectName(QStringLiteral("addressField"));
    row->addWidget(address_, 1);
    auto *map = new QToolButton(this);
    map->setObjectName(QStringLiteral("mapButton"));
    map->setToolTip(pick(hu, "Cím a térképről", "Address from map"));
    map->setIcon(KvoIcons::icon(KvoGlyph::place, QColor::fromRgba(Kvo::t(parent).muted), 20));
    connect(map, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("endpoint map"), [this] { return pickOnMap(); });
    });
    row->addWidget(map);
    root->addLayout(row);
    // Only a pickup has a time. For a dropoff the `time` argument is unused and timeField()
    // returns null, so a caller must check it before reading.
    if (pickup) {
        root->addWidget(caption(pick(hu, "Pickup idő", "Pickup time"), this));
        time_ = new QLineEdit(time, this);
        time_->setObjectName(QStringLiteral("timeField"));
        time_->setPlaceholderText(QStringLiteral("8:00"));
        time_->setFixedWidth(120);
        root->addWidget(time_);
    }
    if (multiDay) {
        only_ = new QCheckBox(hu ? QStringLiteral("Csak erre a napra (%1. nap)").arg(day)
                                 : QStringLiteral("Only this day (Day %1)").arg(day),
                              this);
        only_->setObjectName(QStringLiteral("onlyThisDay"));
        only_->setChecked(true);  // with several days a change is of this day unless turned off
        root->addSpacing(4);
        root->addWidget(only_);
    }
    root->addSpacing(10);
    auto *actions = new QHBoxLayout;
    if (overridden) {
        auto *back = button(pick(hu, "Vissza az alaphoz", "Back to default"), KvoButton::text,
                            QStringLiteral("backToDefaultButton"), this);
        // BackToDefault is 2, neither Accepted nor Rejected, so QDialog emits finished() but not
        // accepted() or rejected(); a caller has to look at the result code.
        connect(back, &QPushButton::clicked, this, [this] { done(BackToDefault); });
        actions->addWidget(back);
    }
    actions->addStretch(1);
    auto *cancel = button(pick(hu, "Mégse", "Cancel"), KvoButton::text,
                          QStringLiteral("cancelButton"), this);
    auto *save = button(pick(hu, "Mentés", "Save"), KvoButton::filled,
                        QStringLiteral("saveButton"), this);
    // Cancelled equals QDialog::Rejected (0), so dismissing the dialog with Escape gives the same
    // answer as this button.
    connect(cancel, &QPushButton::clicked, this, [this] { done(Cancelled); });
    connect(save, &QPushButton::clicked, this, [this] { done(Save); });
    actions->addWidget(cancel);
    actions->addWidget(save);
    root->addLayout(actions);
    address_->setFocus();
}

// Without several days there is no checkbox, and the answer is false, the same as when it is
// unticked.
bool EndpointDialog::perDay() const {
    return only_ && only_->isChecked();
}

// The dialog can be destroyed while the picker is open, so after the wait its members are reached
// only through `self`. A picker that ends without a result leaves the typed address as it was.
QCoro::Task<> EndpointDialog::pickOnMap() {
    QPointer<EndpointDialog> self(this);
    auto *picker = new LocationAddressPicker(address_->text().trimmed(), std::nullopt, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
    co_await DialogFinished(picker);
    if (!self || !picker) co_return;
    if (const std::optional<LocationAddressPicker::Result> r = picker->result())
        self->address_->setText(r->address);
}
