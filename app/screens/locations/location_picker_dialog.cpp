/*
 * Loads a list of locations in the background and lets the user narrow it by typing and pick one
 * with a click. The dialog owns the full list in all_ and a lower-cased search text for each entry
 * at the same index. A query yields the indices of matching entries, which the model uses as its
 * rows and the delegate paints. choose goes the other way, from a clicked row through those
 * indices to the location, and stores it before accepting. Typing before the list has arrived is
 * remembered and applied by loaded.
 */
#include "screens/locations/location_picker_dialog.h"

#include <QAbstractListModel>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "screens/locations/picker_icons.h"
#include "screens/locations/picker_texts.h"
#include "services/locations/location_service.h"
#include "services/session/team_context.h"
#include "theme/theme.h"
#include "theme/kvo_loader.h"
#include "services/frame/run_reported.h"

namespace {

// The same for every row, which the list view relies on through setUniformItemSizes.
constexpr int kRowHeight = 44;
// Carries the second line from the model to the delegate.
constexpr int kSubtitleRole = Qt::UserRole + 1;

QString present(const std::optional<QString> &text) {
    return text ? *text : QString();
}

// Two lines per row: the title, and below it the set name and the place.
class LocationRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return {200, kRowHeight};
    }

    // Draws one centred line when there is no subtitle, otherwise two. For a row at y 0 and 44
    // high, the title box starts at 5 and is 19 high, its text at the bottom; the subtitle box
    // starts at 23 and is 16 high, its text at the top. The two lines thus meet around the middle.
    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const KvoTokens &t = Kvo::t(option.widget);
        // The painter is shared with the other rows, so font and pen are put back at the end.
        p->save();
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
            p->fillRect(option.rect, QColor::fromRgba(t.selected));
        // Only the text is inset; the highlight above fills the full width of the row.
        const QRect r = option.rect.adjusted(12, 0, -12, 0);
        const QString title = index.data(Qt::DisplayRole).toString();
        const QString subtitle = index.data(kSubtitleRole).toString();
        QFont titleFont = option.font;
        titleFont.setPixelSize(13);
        QFont subFont = option.font;
        subFont.setPixelSize(11);
        p->setPen(QColor::fromRgba(t.text));
        p->setFont(titleFont);
        const QFontMetrics tm(titleFont);
        if (subtitle.isEmpty()) {
            p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                        tm.elidedText(title, Qt::ElideRight, r.width()));
        } else {
            const QRect top(r.left(), r.top() + 5, r.width(), r.height() / 2 - 3);
            const QRect bottom(r.left(), r.center().y() + 2, r.width(), r.height() / 2 - 6);
            p->drawText(top, Qt::AlignBottom | Qt::AlignLeft,
                        tm.elidedText(title, Qt::ElideRight, r.width()));
            p->setFont(subFont);
            p->setPen(QColor::fromRgba(t.muted));
            p->drawText(bottom, Qt::AlignTop | Qt::AlignLeft,
                        QFontMetrics(subFont).elidedText(subtitle, Qt::ElideRight, r.width()));
        }
        p->restore();
    }
};

// Turns an exception from the loader into an empty optional, so the caller needs no handler of its
// own. The loader is taken by value and so lives in this coroutine's frame: a lambda's captures
// must stay alive until the task it returned has finished.
QCoro::Task<std::optional<QList<Location>>> loadGuarded(LocationPickerDialog::Loader loader) {
    try {
        co_return co_await loader();
    } catch (...) {
        co_return std::nullopt;  // the list stays empty; nothing is shown to the user
    }
}

QCoro::Task<QList<Location>> loadCurrentTeam() {
    // Lives in the coroutine frame, so it is there until the awaited fetch is done.
    LocationService service;
    std::optional<QString> teamId;
    // Copies the id before the fetch suspends, so a later team switch does not affect this
    // request. Without a current team it stays empty.
    if (const std::optional<Team> &team = currentTeam().value()) teamId = team->id;
    LocationFetchOptions options;
    options.projectScoped = true;
    co_return co_await service.fetchAll(teamId, options);
}

}  // namespace

// The rows shown: indices into the dialog's list of every loaded location.
class LocationPickerModel : public QAbstractListModel {
public:
    LocationPickerModel(QString unnamed, QObject *parent)
        : QAbstractListModel(parent), unnamed_(std::move(unnamed)) {}

    // Keeps a pointer to the caller's list and does not own it: the list must outlive its use
    // here, and every index in rows must be valid in it. The reset makes the view drop its old
    // rows, and with them its selection.
    void setRows(const QList<Location> *all, QVector<int> rows) {
        beginResetModel();
        all_ = all;
        rows_ = std::move(rows);
        endResetModel();
    }
    const QVector<int> &rows() const { return rows_; }

    int rowCount(const QModelIndex &parent = {}) const override {
        // A flat list: rows exist under the root alone, and an item has no children.
        return parent.isValid() ? 0 : int(rows_.size());
    }

    QVariant data(const QModelIndex &index, int role) const override {
        if (!all_ || !index.isValid() || index.row() >= rows_.size()) return {};
        const Location &loc = (*all_)[rows_[index.row()]];
        if (role == Qt::DisplayRole) {
            const QString name = loc.displayNev();
            // The placeholder is for display only; the location itself keeps its empty name.
            return name.isEmpty() ? unnamed_ : name;
        }
        if (role == kSubtitleRole) {
            QStringList parts;
            // Empty parts are left out, so no stray separator appears: set "A" and place "B" give
            // "A · B", the place alone gives "B". With neither, the result is empty and the
            // delegate centres the title.
            for (const std::optional<QString> &part : {loc.set_nev, loc.hely})
                if (part && !part->isEmpty()) parts.append(*part);
            return parts.join(QStringLiteral(" · "));
        }
        return {};
    }

private:
    QString unnamed_;
    const QList<Location> *all_ = nullptr;
    QVector<int> rows_;
};

LocationPickerDialog::LocationPickerDialog(QWidget *parent)
    : LocationPickerDialog(Loader(&loadCurrentTeam), parent) {}

LocationPickerDialog::LocationPickerDialog(Loader loader, QWidget *parent) : QDialog(parent) {
    using PickerTexts::pick;
    const bool hu = PickerTexts::hungarianAt(parent ? parent : this);
    const KvoTokens &t = Kvo::t(parent ? parent : this);
    setModal(true);
    const QString titleText = pick(hu, "Válassz helyszínt", "Choose a location");
    setWindowTitle(titleText);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 16, 12);
    root->setSpacing(12);
    auto *title = new QLabel(titleText, this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    root->addWidget(title);

    auto *content = new QWidget(this);
    content->setFixedSize(440, 460);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(8);
    search_ = new QLineEdit(content);
    search_->setObjectName(QStringLiteral("locationSearch"));
    search_->setPlaceholderText(pick(hu, "Keresés…", "Search…"));
    search_->addAction(PickerIcons::icon(PickerIcons::Kind::Search, QColor::fromRgba(t.muted), 18),
                       QLineEdit::LeadingPosition);
    column->addWidget(search_);

    stack_ = new QStackedWidget(content);
    auto *loaderPage = new QWidget(stack_);
    auto *loaderLayout = new QVBoxLayout(loaderPage);
    loader_ = new KvoLoader(loaderPage, 82);
    loaderLayout->addWidget(loader_, 0, Qt::AlignCenter);
    list_ = new QListView(stack_);
    list_->setObjectName(QStringLiteral("locationList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformItemSizes(true);
    // Without tracking, the view gets mouse moves only while a button is down, and the hover
    // highlight would not follow the pointer.
    list_->setMouseTracking(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view does not take ownership of a delegate, so the list is given as its parent.
    list_->setItemDelegate(new LocationRowDelegate(list_));
    model_ = new LocationPickerModel(pick(hu, "Névtelen helyszín", "Unnamed location"), this);
    list_->setModel(model_);
    // The first page added becomes the current one, so the loader shows until loaded switches to
    // the list.
    stack_->addWidget(loaderPage);
    stack_->addWidget(list_);
    column->addWidget(stack_, 1);
    root->addWidget(content);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(pick(hu, "Mégse", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    // Keeps Enter in the search field from pressing Cancel and closing the dialog.
    cancel->setAutoDefault(false);
    actions->addWidget(cancel);
    root->addLayout(actions);

    // Connected before loading starts, so text typed meanwhile already reaches query_.
    connect(search_, &QLineEdit::textChanged, this, &LocationPickerDialog::setQuery);
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex &index) { choose(index.row()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    search_->setFocus();

    launchBound(this, QStringLiteral("location list"),
                [this, loader = std::move(loader)]() mutable -> QCoro::Task<> {
                    QPointer<LocationPickerDialog> self(this);
                    const std::optional<QList<Location>> locations =
                        co_await loadGuarded(std::move(loader));
                    // Two cases end here: the dialog was destroyed during the load, or it still
                    // exists but was closed. self has to be tested first, since closed_ is a
                    // member.
                    if (!self || closed_) co_return;
                    // A failed load is treated like an empty list, which also takes the loader off
                    // the screen.
                    loaded(locations.value_or(QList<Location>{}));
                });
}

LocationPickerDialog::~LocationPickerDialog() = default;

// The blanks between the parts keep the end of one and the start of the next from forming a false
// match: "ab" and "cd" are not found by "bc". The placeholder title of unnamed rows is not
// included.
QString LocationPickerDialog::searchText(const Location &location) {
    return (location.displayNev() + QLatin1Char(' ') + present(location.nev) + QLatin1Char(' ') +
            present(location.set_nev))
        .toLower();
}

// Lowers the query but expects the text to be lower-cased already, as searchText returns it.
// Blanks in the query count: "hall " with a trailing blank does not match a text ending in "hall".
// setQuery applies the same rule with the query lowered once, so the two must be changed together.
bool LocationPickerDialog::matches(const QString &lowerSearchText, const QString &query) {
    return query.isEmpty() || lowerSearchText.contains(query.toLower());
}

void LocationPickerDialog::loaded(const QList<Location> &locations) {
    all_ = locations;
    searchTexts_.clear();
    searchTexts_.reserve(all_.size());
    // Index i here belongs to index i in all_; setQuery and choose depend on the two lists staying
    // in step.
    for (const Location &loc : all_) searchTexts_.append(searchText(loc));
    // Must come before setQuery, which otherwise only stores the query and leaves the list without
    // rows.
    loading_ = false;
    stack_->setCurrentWidget(list_);
    setQuery(query_);
}

// Filters from the full list every time, so deleting characters brings rows back, and rows keep
// the order of all_. If texts 2 and 5 contain the query, the rows are {2, 5}. Calling this
// directly does not change the text in the search field.
void LocationPickerDialog::setQuery(const QString &query) {
    query_ = query;
    if (loading_) return;
    const QString lower = query.toLower();
    QVector<int> rows;
    rows.reserve(all_.size());
    for (int i = 0; i < searchTexts_.size(); ++i)
        if (lower.isEmpty() || searchTexts_[i].contains(lower)) rows.append(i);
    model_->setRows(&all_, std::move(rows));
}

// Returns copies in the order of the rows, which stay valid after the next query.
QList<Location> LocationPickerDialog::shown() const {
    QList<Location> out;
    for (int i : model_->rows()) out.append(all_[i]);
    return out;
}

// row counts the filtered rows, not all_: with rows {2, 5}, a click on row 1 picks all_[5]. A row
// out of range is ignored and the dialog stays open.
void LocationPickerDialog::choose(int row) {
    if (row < 0 || row >= model_->rows().size()) return;
    // Set before accept, because handlers of accepted read result right away.
    result_ = all_[model_->rows()[row]];
    accept();
}

void LocationPickerDialog::done(int code) {
    // Accept, Cancel and Escape all pass through here, so a list that arrives after closing is
    // dropped.
    closed_ = true;
    QDialog::done(code);
}
