#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;

// A spreadsheet cell of a budget line. Selected first (a click or an arrow move of the keyboard
// grid), then edited (Enter, F2, a double click or typing); Enter or the up and down arrows save
// and move, leaving the cell saves, Escape cancels. A number cell whose text does not read shows
// the error look. The cell widget itself is the line's focus node for its column.
class ExcelCella : public QWidget {
    Q_OBJECT
public:
    ExcelCella(QString text, Qt::Alignment align, bool number, QWidget *parent = nullptr);
    ~ExcelCella() override;

    std::function<QCoro::Task<>()> onSave;
    std::function<void(int)> onMoveRow;
    std::function<void(int)> onMoveCol;
    std::function<void()> onChanged;

    QString text() const;
    // Takes a text given from outside (a reload), clearing any selection.
    void setText(const QString &text);
    bool isEditing() const { return szerkesztes_; }
    // The cell or its editor holds the focus.
    bool isSelected() const;
    bool hasError() const;
    QLineEdit *editor() const { return editor_; }

    // Enters edit mode: the whole text selected, or (with `kezdo`) the text replaced by it.
    void szerkeszt(std::optional<QString> kezdo = std::nullopt);
    // Leaves edit mode; with `ment` saves (waited for), else restores the text; with
    // `fokuszVissza` the cell is selected again.
    QCoro::Task<> lezar(bool fokuszVissza = true, bool ment = true);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool kijeloloBillentyu(QKeyEvent *event);
    void fokuszOr();
    void finish(bool fokuszVissza, bool ment, int moveAfter);
    void refreshLook();

    Qt::Alignment align_;
    bool number_;
    bool szerkesztes_ = false;
    QString eredeti_;
    QLineEdit *editor_ = nullptr;
    QMetaObject::Connection focusWatch_;
};

// Marks a widget as part of the budget grid: a click on any widget outside the marked ones
// takes the focus away from a marked control, so a click elsewhere clears the selection.
void joinBudgetGrid(QWidget *widget);
