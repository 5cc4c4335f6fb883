/*
 * Shows a count and a row of tool buttons built from one table, and forwards clicks to callbacks.
 * set() replaces all fields at once, and the handlers read them when they fire, so nothing has to
 * be reconnected when the callbacks or folders change. restyle() derives the label, tooltips and
 * icons from the current fields, theme and width, and therefore runs after construction, set(), a
 * resize and a palette or style change.
 */
#include "screens/mail/selection_bar.h"

#include <QEvent>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "l10n/i18n_runtime.h"
#include "screens/mail/mail_menus.h"
#include "services/mail/mail_text.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace {

// The Hungarian text itself is what gets looked up, so rewording a string here also changes its
// key.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

struct SavGomb {
    const char *name;
    KvoGlyph glyph;
    const char *hu;
};

// The order here is the order on screen, and restyle() pairs entries with buttons by index. The
// name becomes the object name ("sel_archive") and is also what onBulk receives, so it must not be
// translated.
const SavGomb kGombok[] = {{"archive", KvoGlyph::archive, "Archiválás"},
                           {"delete", KvoGlyph::bin, "Törlés"},
                           {"read", KvoGlyph::check, "Olvasottnak jelölés"},
                           {"unread", KvoGlyph::envelope, "Olvasatlannak jelölés"},
                           {"move", KvoGlyph::folder, "Áthelyezés mappába"},
                           {"clear", KvoGlyph::close, "Kijelölés törlése"}};

}  // namespace

KijelolesSav::KijelolesSav(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kijelolesSav"));
    setFixedHeight(44);
    auto *row = new QHBoxLayout(this);
    // The bottom margin of 1 leaves free the pixel row where paintEvent() draws the hairline.
    row->setContentsMargins(12, 0, 8, 1);
    row->setSpacing(2);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("selectionCount"));
    QFont bold = count_->font();
    bold.setBold(true);
    count_->setFont(bold);
    count_->setMinimumWidth(40);
    // Ignored keeps the text from asking for width: the label takes what the buttons leave, and a
    // long count cannot widen the bar.
    count_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(count_, 1);
    for (const SavGomb &g : kGombok) {
        auto *b = new QToolButton(this);
        const QString name = QString::fromLatin1(g.name);
        b->setObjectName(QStringLiteral("sel_") + name);
        b->setAutoRaise(true);
        b->setIconSize(QSize(19, 19));
        if (name == QLatin1String("move")) {
            // The menu opens on the press itself, so this button needs no clicked handler.
            b->setPopupMode(QToolButton::InstantPopup);
            auto *menu = new QMenu(b);
            menu->setObjectName(QStringLiteral("selectionMoveMenu"));
            b->setMenu(menu);
            // Filled as it opens, from the folders of the last set().
            QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] {
                // Without this the folders of each earlier opening would pile up.
                menu->clear();
                for (const mail::MailMailbox &box : std::as_const(f_.folders)) {
                    QAction *a = menu->addAction(KvoIcons::icon(mail_menus::boxGlyph(box), KvoInk::text2(), 16), mail_text::boxNev(box));
                    a->setData(QString::fromLatin1(box.path));
                    // The folder is captured by value, so the action keeps its own even if set()
                    // replaces the list while the menu is open.
                    QObject::connect(a, &QAction::triggered, this, [this, box] {
                        if (f_.onBulkMove) f_.onBulkMove(box);
                    });
                }
            });
        } else {
            QObject::connect(b, &QToolButton::clicked, this, [this, name] {
                if (name == QLatin1String("clear")) {
                    // Callbacks may be unset, in which case the click does nothing.
                    if (f_.onClear) f_.onClear();
                } else if (f_.onBulk) {
                    f_.onBulk(name);
                }
            });
        }
        buttons_ << b;
        row->addWidget(b);
    }
    restyle();
}

void KijelolesSav::set(Fields fields) {
    f_ = std::move(fields);
    restyle();
}

QString KijelolesSav::countText() const { return count_->text(); }

// Null for a name that is not in the table.
QToolButton *KijelolesSav::button(const QString &name) const {
    for (QToolButton *b : buttons_)
        if (b->objectName() == QStringLiteral("sel_") + name) return b;
    return nullptr;
}

void KijelolesSav::restyle() {
    const QString full = QString::number(f_.count) + QLatin1Char(' ') + t("kijelölve");
    count_->setToolTip(full);
    // Cut to the present width, which is why a resize has to come back here; the tooltip keeps the
    // full text.
    count_->setText(count_->fontMetrics().elidedText(full, Qt::ElideRight, std::max(count_->width(), 40)));
    // Set on the label and not on the bar: a sheet on the bar would send it a StyleChange, and
    // changeEvent() would call restyle() again.
    count_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(Kvo::t(this).text).name()));
    for (int i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setToolTip(t(kGombok[i].hu));
        buttons_[i]->setIcon(KvoIcons::icon(kGombok[i].glyph, KvoInk::text2(), 19));
    }
}

void KijelolesSav::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    restyle();
}

void KijelolesSav::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const KvoTokens &tokens = Kvo::t(this);
    p.fillRect(rect(), QColor::fromRgba(tokens.selected));
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(tokens.hairline));
}

void KijelolesSav::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}
