#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

#include "services/files/storage_service.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QToolButton;

// The page that writes one of the program's documents (".kvodoc", a rich-text delta) in a
// folder of the project's storage: a title bar (back, the title, "Mentés"), the formatting
// toolbar, and one white sheet of text, light in both themes. Laid over the whole window; it
// closes after a successful save or through its back control.
class DocEditorScreen : public QWidget {
    Q_OBJECT
public:
    // `fileName` and `content` (the stored file's bytes) are absent for a new document.
    DocEditorScreen(QString folder, std::optional<QString> fileName,
                    std::optional<QByteArray> content, StorageService storage,
                    QWidget *parent = nullptr);

    // Lays the page over `window` and waits until it closes: true when it was saved.
    static QCoro::Task<bool> open(QWidget *window, QString folder, std::optional<QString> fileName,
                                  std::optional<QByteArray> content, StorageService storage);

    // The title field's text without a final ".kvodoc" (case-sensitive).
    static QString titleOf(const QString &fileName);
    // The file a title is saved as: trimmed, "document" when empty, then ".kvodoc".
    static QString fileNameFor(const QString &title);

    // Stores the document (asking first where it would replace another file or an unreadable
    // one); the page closes when it is done.
    QCoro::Task<> save();
    // The back control: asks to save, discard or stay when there are changes.
    QCoro::Task<> back();
    // Whether there are changes since opening or the last save.
    bool hasChanges() const;
    bool saving() const { return saving_; }
    // Why the stored content could not be read; empty when it could.
    const QString &readError() const { return readError_; }

    QTextEdit *editor() const { return edit_; }
    QLineEdit *titleField() const { return title_; }
    QPushButton *saveButton() const { return saveBtn_; }

signals:
    void closed(bool saved);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildToolbar(QWidget *bar);
    void refreshToolbar();
    void restyle();
    void finish(bool saved);
    void toggleChar(const QString &name, const QJsonValue &on);
    void toggleLine(const QString &name, const QJsonValue &value);
    QCoro::Task<> pickColour(QString name, QToolButton *button);
    QCoro::Task<> editLink();
    void find(bool backwards);
    QCoro::Task<bool> ask(QString objectName, QString question);

    QString folder_;
    std::optional<QString> fileName_;
    StorageService storage_;
    QString readError_;
    QString savedTitle_;
    bool saving_ = false;
    bool closing_ = false;

    QToolButton *backBtn_ = nullptr;
    QLineEdit *title_ = nullptr;
    QPushButton *saveBtn_ = nullptr;
    QLabel *errorBar_ = nullptr;
    QWidget *toolbar_ = nullptr;
    QComboBox *fontBox_ = nullptr, *sizeBox_ = nullptr, *headerBox_ = nullptr;
    QWidget *searchBar_ = nullptr;
    QLineEdit *searchField_ = nullptr;
    QScrollArea *surround_ = nullptr;
    QWidget *sheet_ = nullptr;
    QTextEdit *edit_ = nullptr;
};
