#pragma once

#include <QCoroTask>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QToolButton;

// The small self-saving controls of the petty cash tab. A text or number field has no save
// button: Enter (the focus then leaves it), a click elsewhere while it has the focus (the focus
// stays) and a move of the focus to another control save it; typing does not. A save that fails
// puts the stored value back into the field at once and tells the error in the snack bar. A new
// value from outside never overwrites a field that has the focus; it shows once the focus left.

// Calls `save` when the field's focus moves to another control and when the user presses a
// mouse button outside the field while it has the focus (the focus then stays).
class SaveOnLeave : public QObject {
public:
    SaveOnLeave(QLineEdit *field, std::function<void()> save);
    ~SaveOnLeave() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *field_;
    std::function<void()> save_;
    bool watchingApp_ = false;
};

// A borderless one-line text field that saves its text when it differs from the value (both
// trimmed). `onSave` gets the text as typed.
class MentosText : public QLineEdit {
    Q_OBJECT
public:
    using SaveFn = std::function<QCoro::Task<>(QString)>;
    MentosText(QString value, std::optional<QString> hint, bool bold, SaveFn onSave,
               QWidget *parent = nullptr);

    const QString &value() const { return value_; }
    // A new stored value: shown unless the field has the focus.
    void setValue(const QString &value);
    // Shows the stored value again, also while focused.
    void restore();
    // Saves when the text differs from the value; ends when the save has ended.
    QCoro::Task<> save();
    void setOnSave(SaveFn onSave) { onSave_ = std::move(onSave); }

private:
    void startSave();
    QString value_;
    SaveFn onSave_;
    std::optional<QString> saving_;  // the text whose save runs now
    quint64 generation_ = 0;         // counts the values set from outside
};

// A borderless right-aligned field for an amount or a small sum ("1200+300", "0,5"). A text
// that does not evaluate shows a red warning icon and is not saved: it stays, also over a new
// value from outside, until it is put right or Escape brings the stored value back. An empty
// field counts as 0. Saves when the number differs from the value.
class MentosSzam : public QLineEdit {
    Q_OBJECT
public:
    using SaveFn = std::function<QCoro::Task<>(double)>;
    MentosSzam(double value, bool emptyZero, SaveFn onSave, QWidget *parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);
    void restore();
    QCoro::Task<> save();
    void setOnSave(SaveFn onSave) { onSave_ = std::move(onSave); }
    // Whether the warning icon stands in the field.
    bool warns() const;

    // The value as the field writes it: "" for 0 with `emptyZero`, a whole number without
    // grouping or decimals, else the shortest decimal form with a point.
    static QString fmt(double value, bool emptyZero);

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void check();
    void startSave();
    double value_;
    bool emptyZero_;
    SaveFn onSave_;
    QAction *warning_ = nullptr;
    std::optional<double> saving_;
    quint64 generation_ = 0;
};

// A small framed box with a date (2026.03.07, or "—"); a click calls `onTap`, which picks and
// saves.
class DatumGomb : public QPushButton {
    Q_OBJECT
public:
    DatumGomb(std::optional<QDate> date, std::function<void()> onTap, QWidget *parent = nullptr);
    const std::optional<QDate> &date() const { return date_; }
    void setDate(std::optional<QDate> date);

private:
    std::optional<QDate> date_;
};

// A label 90 pixels wide in the secondary text colour, then a MentosText over the rest.
class MentosSor : public QWidget {
    Q_OBJECT
public:
    MentosSor(const QString &label, QString value, MentosText::SaveFn onSave,
              QWidget *parent = nullptr);
    MentosText *field() const { return field_; }
    QLabel *label() const { return label_; }

private:
    QLabel *label_ = nullptr;
    MentosText *field_ = nullptr;
};

// The person of a receipt: a MentosText taking the width, with a drop-down ("Ismert nevek") of
// the known names and, last, "— üres (én) —" for the empty name while there are names. A name
// chosen there goes to `onSave` at once, without the field.
class SzemelyMezo : public QWidget {
    Q_OBJECT
public:
    SzemelyMezo(QString value, QStringList names, QString hint, MentosText::SaveFn onSave,
                QWidget *parent = nullptr);
    MentosText *field() const { return field_; }
    QToolButton *menuButton() const { return menu_; }
    void setValue(const QString &value) { field_->setValue(value); }
    void setNames(const QStringList &names);
    const QStringList &names() const { return names_; }
    // Chooses an entry of the drop-down: a name, or "" for "— üres (én) —".
    void choose(const QString &name);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retext();
    MentosText *field_ = nullptr;
    QToolButton *menu_ = nullptr;
    QStringList names_;
    MentosText::SaveFn onSave_;
};

namespace petty_fields_detail {
// The texts of a failed save for the snack bar.
QString failureText(std::exception_ptr error);
}
