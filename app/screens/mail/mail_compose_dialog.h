#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <optional>

#include "models/mail_message.h"
#include "services/mail/mail_service.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTextDocument;
class QTextEdit;
class QTimer;
class RecipientSuggestions;

// The delta (insert operations with the rich-text attributes, "align" included) of the
// composer's document, the form that quillDeltaToHtml reads.
QJsonArray deltaFromDocument(const QTextDocument &doc);

// The Email tab's composer: sender, To, Cc, Bcc, Reply-To, subject, priority, attachments, a
// rich-text body with bold, italic, underline, lists, links and alignment, and the signature of
// the user and project. It sends through the account's MailService, keeps a draft on the server
// (saved 10 s after typing, one copy, deleted after sending or discarding) and, for a reply,
// marks the original answered once sent.
class MailComposeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kMaxAttachmentBytes = 20'971'520;
    static constexpr int kAutosaveMs = 10'000;

    // `replyTo`: the message answered (subject, In-Reply-To and References are filled from it).
    MailComposeDialog(MailService *service, std::optional<MailMessage> replyTo = std::nullopt,
                      QWidget *parent = nullptr);
    ~MailComposeDialog() override;

    // What the fields hold, as the service takes it.
    MailContent content() const;
    // Adds the files; each above kMaxAttachmentBytes is refused and named in the status line.
    void attachFiles(const QStringList &paths);
    // Saves the draft now when something changed since the last save.
    QCoro::Task<> saveDraft();
    QCoro::Task<> send();
    QCoro::Task<> discard();
    // Closing keeps the unsaved changes as the draft.
    void reject() override;

    std::optional<quint32> draftUid() const { return draftUid_; }
    QString statusText() const;
    bool isSending() const { return sending_; }
    // Shortened by tests.
    void setAutosaveMs(int ms);

    QLineEdit *toField() const { return to_; }
    QLineEdit *ccField() const { return cc_; }
    QLineEdit *bccField() const { return bcc_; }
    QLineEdit *replyToField() const { return replyTo_; }
    QLineEdit *subjectField() const { return subject_; }
    QTextEdit *bodyEditor() const { return body_; }
    QPlainTextEdit *signatureEditor() const { return signature_; }
    QComboBox *priorityBox() const { return priority_; }
    QPushButton *sendButton() const { return sendButton_; }
    // The address book's suggestions under a recipient field (To, Cc, Bcc, Reply-To).
    RecipientSuggestions *suggestionsOf(QLineEdit *field) const { return suggestions_.value(field); }

signals:
    void sent();
    void draftSaved(std::optional<quint32> uid);

private:
    void build();
    QWidget *buildToolbar();
    void toggleChar(const QString &name);
    void setList(const QString &kind);
    void setAlignment(Qt::Alignment alignment);
    QCoro::Task<> askLink();
    QCoro::Task<> loadSignature();
    void edited();
    QString fingerprint() const;
    void showStatus(const QString &text);
    void refreshAttachments();

    QPointer<MailService> service_;
    std::optional<MailMessage> answered_;
    QList<mail::OutgoingAttachment> attachments_;
    std::optional<quint32> draftUid_;
    QString savedFingerprint_;
    bool saving_ = false;
    bool sending_ = false;
    bool finished_ = false;
    bool signatureEdited_ = false;

    QLineEdit *to_ = nullptr, *cc_ = nullptr, *bcc_ = nullptr, *replyTo_ = nullptr, *subject_ = nullptr;
    QComboBox *priority_ = nullptr;
    QTextEdit *body_ = nullptr;
    QPlainTextEdit *signature_ = nullptr;
    QListWidget *attachmentList_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *sendButton_ = nullptr;
    QTimer *autosave_ = nullptr;
    QHash<QLineEdit *, RecipientSuggestions *> suggestions_;
};
