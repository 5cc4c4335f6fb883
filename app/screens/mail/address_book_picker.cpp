/*
 * Shows a searchable list of address book entries that can be ticked, and gives back the ticked
 * ones as recipient texts. osszes_ is a snapshot of the book, talalatok() filters it by the search
 * text, and rebuild() turns the matches into list items whose roles the row delegate paints. The
 * ticks live in kijelolt_, apart from the items, so they outlast every rebuild. A caller can run
 * frissit() to load the book and take a new snapshot, and reads result() once the dialog is
 * accepted.
 */
#include "screens/mail/address_book_picker.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "services/mail/address_book.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "widgets/recipient_field.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// Custom roles start at Qt::UserRole so that they don't collide with Qt's own. The delegate paints
// from these four and leaves the display text that rebuild() also sets unused.
enum Role { EmailRole = Qt::UserRole, NameRole, SourceRole, TickedRole };

// A row: the check box, the name in bold over the address (each cut with an ellipsis), the
// source at the right end; a ticked row is tinted.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // An entry without a name has one line of text, the address, and needs less height: 34 instead
    // of 46.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const bool named = !index.data(NameRole).toString().isEmpty();
        return {option.rect.width(), named ? 46 : 34};
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const bool ticked = index.data(TickedRole).toBool();
        const QRect r = option.rect;
        p->save();
        if (ticked) {
            QColor tint = option.palette.color(QPalette::Highlight);
            tint.setAlpha(36);
            p->fillRect(r, tint);
        }
        const QColor ink = option.palette.color(QPalette::Text);
        const QPixmap box = KvoIcons::pixmap(ticked ? KvoGlyph::checkCircle : KvoGlyph::radioBlank,
                                             ticked ? option.palette.color(QPalette::Text) : KvoInk::muted(), 20);
        p->drawPixmap(r.left() + 12, r.center().y() - 10, box);
        const QString source = index.data(SourceRole).toString();
        QFont small = option.font;
        small.setPointSizeF(QFontInfo(option.font).pointSizeF() * 0.85);
        const int sourceWidth = source.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(source) + 12;
        // The text starts 44 px in, past the check box, and stops 12 px before the source. In a
        // row 400 wide with a source text of 40, sourceWidth is 52 and the text gets 400 - 56 - 52
        // = 292.
        const QRect text(r.left() + 44, r.top() + 4, r.width() - 56 - sourceWidth, r.height() - 8);
        const QString name = index.data(NameRole).toString(), email = index.data(EmailRole).toString();
        QFont bold = option.font;
        bold.setBold(true);
        if (!name.isEmpty()) {
            p->setFont(bold);
            p->setPen(ink);
            const QRect top(text.left(), text.top(), text.width(), text.height() / 2);
            p->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(bold).elidedText(name, Qt::ElideRight, top.width()));
            p->setFont(option.font);
            const QRect bottom(text.left(), top.bottom(), text.width(), text.height() / 2);
            p->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(option.font).elidedText(email, Qt::ElideRight, bottom.width()));
        } else {
            p->setFont(option.font);
            p->setPen(ink);
            p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(option.font).elidedText(email, Qt::ElideRight, text.width()));
        }
        if (!source.isEmpty()) {
            p->setFont(small);
            p->setPen(KvoInk::muted());
            p->drawText(QRect(r.right() - sourceWidth - 4, r.top(), sourceWidth, r.height()), Qt::AlignRight | Qt::AlignVCenter, source);
        }
        p->restore();
    }
};

}  // namespace

CimjegyzekValaszto::CimjegyzekValaszto(AddressBook *book, QWidget *parent)
    : QDialog(parent), book_(book ? book : &AddressBook::instance()) {
    setObjectName(QStringLiteral("cimjegyzekValaszto"));
    setWindowTitle(t("Címjegyzék"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    auto *title = new QLabel(t("Címjegyzék"), this);
    KvoInk::cimStilus(palette().color(QPalette::WindowText)).applyTo(title);
    layout->addWidget(title);
    kereso_ = new QLineEdit(this);
    kereso_->setObjectName(QStringLiteral("cimjegyzekKereso"));
    kereso_->setPlaceholderText(t("Keresés"));
    kereso_->addAction(KvoIcons::icon(KvoGlyph::search, KvoInk::muted(), 16), QLineEdit::LeadingPosition);
    connect(kereso_, &QLineEdit::textChanged, this, &CimjegyzekValaszto::rebuild);
    layout->addWidget(kereso_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("cimjegyzekLista"));
    list_->setItemDelegate(new RowDelegate(list_));
    // Row heights differ (46 or 34), so the view must ask for each row's size.
    list_->setUniformItemSizes(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    // Qt's own selection is off; a click anywhere on a row goes through valt(), which keeps the
    // ticks.
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { valt(item->data(EmailRole).toString()); });
    layout->addWidget(list_, 1);
    empty_ = new QLabel(t("Nincs találat"), this);
    empty_->setAlignment(Qt::AlignCenter);
    KvoInk::follow(empty_, &KvoInk::muted);
    // The list and this label have the same stretch and rebuild() shows one of them at a time, so
    // the visible one takes the whole middle.
    layout->addWidget(empty_, 1);
    auto *footerRow = new QHBoxLayout;
    footer_ = new QLabel(this);
    footer_->setObjectName(QStringLiteral("cimjegyzekSzamlalo"));
    KvoInk::follow(footer_, &KvoInk::muted);
    footerRow->addWidget(footer_, 1);
    auto *cancel = new QPushButton(t("Mégse"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footerRow->addWidget(cancel);
    add_ = new QPushButton(t("Hozzáadás"), this);
    add_->setObjectName(QStringLiteral("cimjegyzekHozzaadas"));
    // Enter presses this button, except while updateFooter() keeps it disabled because nothing is
    // ticked.
    add_->setDefault(true);
    connect(add_, &QPushButton::clicked, this, &QDialog::accept);
    footerRow->addWidget(add_);
    layout->addLayout(footerRow);

    QScreen *screen = parent && parent->screen() ? parent->screen() : this->screen();
    resize(460, heightFor(screen ? screen->availableGeometry().height() : 700));
    // What the book holds already is shown at once, without loading. rebuild() uses the list, both
    // labels and the add button, so it has to come after all of them are made.
    osszes_ = book_ ? book_->osszes() : QList<Cimzett>();
    rebuild();
    kereso_->setFocus();
}

// A screen height of 700 gives 540, one of 600 gives 520.
int CimjegyzekValaszto::heightFor(int screenHeight) { return std::min(540, screenHeight - 80); }

QCoro::Task<> CimjegyzekValaszto::frissit() {
    // The dialog or the book may be destroyed while the load is suspended. The guarded pointers
    // turn null then, and the check after co_await ends the coroutine before it touches a member.
    QPointer<CimjegyzekValaszto> self(this);
    QPointer<AddressBook> book = book_;
    if (!book) co_return;
    try {
        co_await book->betolt();
    } catch (const std::exception &) {
        // What the book holds already is shown.
    }
    if (!self || !book) co_return;
    osszes_ = book->osszes();
    rebuild();
}

QList<Cimzett> CimjegyzekValaszto::talalatok() const {
    // Names match in any case; addresses as they are stored (the book keeps them lower-case),
    // so an address fragment typed in upper case finds no address.
    const QString typed = kereso_->text().trimmed();
    const QString q = typed.toLower();
    if (q.isEmpty()) return osszes_;
    QList<Cimzett> out;
    for (const Cimzett &c : osszes_)
        if (c.email.contains(typed) || c.nev.toLower().contains(q)) out << c;
    return out;
}

// removeOne() returns false for an address that isn't ticked, which is then appended: with a and b
// ticked, valt(a) leaves b, and a second valt(a) gives b, a. The matching items only get a new
// role value; a rebuild here would delete the item whose click is still being handled.
void CimjegyzekValaszto::valt(const QString &email) {
    if (!kijelolt_.removeOne(email)) kijelolt_ << email;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->data(EmailRole).toString() == email) list_->item(i)->setData(TickedRole, kijelolt_.contains(email));
    updateFooter();
}

void CimjegyzekValaszto::updateFooter() {
    footer_->setText(QString::number(kijelolt_.size()) + QLatin1Char(' ') + t("kijelölve"));
    add_->setEnabled(!kijelolt_.isEmpty());
}

// Each ticked address is looked up in the whole snapshot, not in the current matches, so entries
// hidden by the search are included. An address that a reload has dropped still yields a text,
// made from the address alone; if several entries share an address, the last one is used.
QStringList CimjegyzekValaszto::result() const {
    QStringList out;
    for (const QString &email : kijelolt_) {
        Cimzett chosen{email, QString(), QString()};
        for (const Cimzett &c : osszes_)
            if (c.email == email) chosen = c;
        out << RecipientField::chipOf(chosen);
    }
    return out;
}

void CimjegyzekValaszto::rebuild() {
    const QList<Cimzett> shown = talalatok();
    const int scroll = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
    list_->clear();
    for (const Cimzett &c : shown) {
        auto *item = new QListWidgetItem(c.kijelzo(), list_);
        item->setData(EmailRole, c.email);
        item->setData(NameRole, c.nev);
        item->setData(SourceRole, c.forras.isEmpty() ? QString() : kestrova::tr(c.forras));
        // New items take their tick from kijelolt_, which is how a ticked entry comes back ticked
        // after the search had hidden it.
        item->setData(TickedRole, kijelolt_.contains(c.email));
    }
    list_->verticalScrollBar()->setValue(scroll);
    list_->setVisible(!shown.isEmpty());
    empty_->setVisible(shown.isEmpty());
    updateFooter();
}
