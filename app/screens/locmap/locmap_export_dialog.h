#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <functional>

class KvoSwitch;
class QBuffer;
class QLabel;
class QLineEdit;
class QPdfDocument;
class QPushButton;
class QHBoxLayout;
class LocmapEditorState;

// The locmap PDF's export settings ("PDF-export beállítások", object name "locmapExportDialog"):
// theme chips, the cover switch, the logo, and the header title, SET and LOC texts. It edits a
// working copy of the document's `export_meta`; the caller reads previewMeta() / exportMeta().
class LocmapExportDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kLogoLimit = 1048576;

    explicit LocmapExportDialog(const QJsonObject &exportMeta, QWidget *parent = nullptr);

    QString theme() const { return theme_; }
    bool cover() const { return cover_; }
    bool hasLogo() const;
    void setTheme(const QString &key);
    void setCover(bool on);
    // Takes the file as the logo when it is at most kLogoLimit bytes and decodes as a picture;
    // false (the logo unchanged) otherwise.
    bool logoFromFile(const QString &path);
    void removeLogo();
    // The working copy with the chosen theme, cover and trimmed texts written in.
    QJsonObject previewMeta() const;
    // Exactly "theme", "cover", "h1", "set", "loc" and "logo", in that order.
    QJsonObject exportMeta() const;

    // Run by the "Előnézet" button with previewMeta(); the dialog stays open.
    std::function<void(QJsonObject)> onPreview;

private:
    void build();
    void refresh();
    void chooseLogo();

    QJsonObject work_;
    QString theme_;
    bool cover_ = true;
    QHBoxLayout *chips_ = nullptr;
    KvoSwitch *coverSwitch_ = nullptr;
    QLabel *logoState_ = nullptr;
    QPushButton *logoRemove_ = nullptr;
    QLineEdit *h1_ = nullptr;
    QLineEdit *set_ = nullptr;
    QLineEdit *loc_ = nullptr;
};

// The PDF preview ("locmapPdfPreview"): a dark bar with the title and a close button over the
// pages of the bytes, 28 px inside the window it opens over.
class LocmapPdfPreviewDialog : public QDialog {
    Q_OBJECT
public:
    LocmapPdfPreviewDialog(QByteArray bytes, QWidget *window, QWidget *parent);
    ~LocmapPdfPreviewDialog() override;
    QPdfDocument *document() const { return document_; }

private:
    QByteArray bytes_;
    QBuffer *buffer_ = nullptr;
    QPdfDocument *document_ = nullptr;
};

// The top bar's "PDF export": the settings dialog, then the export with the chosen settings
// (stored first; a failed store is ignored) and a snack bar with the file's path, the pages left
// out and any failure.
QCoro::Task<> exportLocmapPdf(QPointer<LocmapEditorState> state);
// The preview of the document with its in-memory settings, shown over `over`.
QCoro::Task<> previewLocmapPdf(QPointer<LocmapEditorState> state, QPointer<QWidget> over);
