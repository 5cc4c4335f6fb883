#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

#include <QCoroTask>

#include "models/location.h"

class KvoLoader;
class QLineEdit;
class QListView;
class QStackedWidget;
class LocationPickerModel;

// A modal dialog that chooses one location of the current team's pool (with a project open,
// only that project's locations and those of no project) from a list filtered as the user types.
// A tapped row closes it with that location; "Cancel" closes it with nothing. Until the list has
// loaded the logo loader stands in its place; a list that cannot be loaded stays empty.
//
//     auto *picker = new LocationPickerDialog(this);
//     connect(picker, &QDialog::accepted, this, [picker] { add(*picker->result()); });
//     picker->open();
class LocationPickerDialog : public QDialog {
    Q_OBJECT
public:
    // What the dialog lists, newest first; it may throw (the list then stays empty).
    using Loader = std::function<QCoro::Task<QList<Location>>()>;

    // Lists the current team's locations through the location service.
    explicit LocationPickerDialog(QWidget *parent = nullptr);
    // Lists what `loader` gives.
    explicit LocationPickerDialog(Loader loader, QWidget *parent = nullptr);
    ~LocationPickerDialog() override;

    // The location the dialog closed with.
    std::optional<Location> result() const { return result_; }

    // Whether a location is shown for `query`: the lower-cased query, as typed, occurs in the
    // lower-cased display name, name and set name joined by blanks. Every one matches an empty
    // query.
    static QString searchText(const Location &location);
    static bool matches(const QString &lowerSearchText, const QString &query);

    // The state, for the caller and for tests.
    bool isLoading() const { return loading_; }
    const QList<Location> &locations() const { return all_; }
    // The locations shown, in their order.
    QList<Location> shown() const;
    QLineEdit *searchField() const { return search_; }
    QListView *listView() const { return list_; }
    void setQuery(const QString &query);

    void done(int code) override;

private:
    void loaded(const QList<Location> &locations);
    void choose(int row);

    QList<Location> all_;
    QVector<QString> searchTexts_;
    QString query_;
    bool loading_ = true;
    bool closed_ = false;
    std::optional<Location> result_;

    QLineEdit *search_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    KvoLoader *loader_ = nullptr;
    QListView *list_ = nullptr;
    LocationPickerModel *model_ = nullptr;
};
