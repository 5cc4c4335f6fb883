#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QJsonArray>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <memory>
#include <optional>

#include "models/email_account.h"
#include "models/mail_message.h"
#include "platform/mail/address_text.h"
#include "platform/mail/mime.h"
#include "platform/richtext/delta_reader.h"
#include "services/mail/mail_html.h"
#include "services/mail/mail_service.h"
#include "services/mail/pending_send.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class RecipientField;
class RichTextController;
class RichTextEdit;

// One header row of the composer: the label with ":" right-aligned in a 92-pixel column, the
// field, an optional trailing control; at least 34 pixels high with a line below.
class FejlecSor : public QWidget {
    Q_OBJECT
public:
    FejlecSor(const QString &label, QWidget *field, QWidget *trailing = nullptr, QWidget *parent = nullptr);
    QWidget *field() const { return field_; }
    void setField(QWidget *field);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *row_;
    QWidget *field_;
};

// Controls in one rounded frame, separated by thin vertical lines.
class PirulaCsoport : public QFrame {
    Q_OBJECT
public:
    explicit PirulaCsoport(const QList<QWidget *> &items, QWidget *parent = nullptr);
};

// A 16-pixel icon in a 30×26 box with a tooltip; highlighted when active; faint and inert
// without an action.
class SavIkon : public QToolButton {
    Q_OBJECT
public:
    SavIkon(const QIcon &icon, const QString &tooltip, std::function<void()> onTap, bool active = false, QWidget *parent = nullptr);
};

// A round 28-pixel button with a thin outline and a tooltip.
class KerekGomb : public QToolButton {
    Q_OBJECT
public:
    KerekGomb(const QIcon &icon, const QString &tooltip, std::function<void()> onTap, QWidget *parent = nullptr);
};

// A compact text button in 11.5-point type.
class MezoGomb : public QToolButton {
    Q_OBJECT
public:
    MezoGomb(const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
};

// The composer: a new message, a reply, a continued draft or a message reopened from a
// snapshot. Header rows (To with address-book chips and the picker, Cc, Bcc, Reply-To, subject
// with the priority, sender with the signature), a rich-text body (plain when the document
// cannot be made), attachments and the footer with discard. It sends through the chosen
// sender's MailService; a draft of what was typed is kept on the server.
class ComposeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kMaxAttachmentBytes = 20'971'520;
    static constexpr int kAutosaveMs = 20'000;
    static inline const QString kSignatureSeparator = QStringLiteral("\n\n-- \n");

    // What the caller opens the composer with; every field may be left out.
    struct Args {
        QPointer<MailService> svc;
        std::optional<QString> to, subject, body;
        std::optional<LevelVazlat> vazlat;
        QList<EmailAccount> fiokok;
        std::optional<EmailAccount> felado;
        std::function<QCoro::Task<MailService *>(EmailAccount)> serviceFor;
        std::optional<MailMessage> eredeti;
        QString inReplyTo, references;
        std::optional<QString> idezetHtml, idezetPlain;
        std::optional<quint32> piszkozatUid;
        QList<mail::OutgoingAttachment> atts;  // without a snapshot: a forward's attachments
    };
    // The fields of a reply to `message` from `service`: To from its Reply-To (else From),
    // "Re: " subject, In-Reply-To and References.
    static Args replyArgs(MailService *service, const MailMessage &message);

    explicit ComposeDialog(Args args, QWidget *parent = nullptr);
    // A new message from `service`, or a reply to `replyTo`.
    explicit ComposeDialog(MailService *service, std::optional<MailMessage> replyTo = std::nullopt, QWidget *parent = nullptr);
    ~ComposeDialog() override;

    // ---- The content
    LevelVazlat pillanatkep() const;
    QString bodySzoveg() const;
    std::optional<QString> bodyHtml() const;
    QString idezettelPlain(const QString &text) const;
    std::optional<QString> idezettelHtml(const LevelVazlat &snapshot) const;
    // The signature's value (trimmed, "" when off or blank) and the one handed to the service
    // ("" when the block stands in the rich body).
    QString alairasErteke() const;
    QString signatureArgument() const;
    // The message as the mail service takes it, header fields on one line each.
    MailContent content() const;
    // What a draft save compares: the header fields, the document with its formatting, the
    // priority, the sender and the attachments.
    QString fingerprint() const;

    // ---- Operations
    QCoro::Task<> send();
    QCoro::Task<> saveDraft();
    QCoro::Task<> discard();
    QCoro::Task<> cimjegyzekbol();
    // Loads the sender's signature and puts its block into the body.
    QCoro::Task<> alairasBetolt();
    void alairastFrissit();
    void setAlairassal(bool on);
    QCoro::Task<> chooseSender(QString address);
    void setPrioritas(const QString &value);
    // Attaching: the multi-file chooser, then each file of at most 20 MB (larger or unreadable
    // ones refused, with one snack bar for them all), named by its base name.
    void csatol();
    void attachFiles(const QStringList &paths);
    // The emoji picker; the chosen one goes to the cursor (rich mode) or the end (plain mode).
    QCoro::Task<> emojiBeszur();
    void insertEmoji(const QString &emoji);
    static const QStringList &emojik();
    // Shows or hides the format bar and keeps the choice under "email_format_bar".
    void formazoValt();
    bool showFormat() const { return showFormat_; }
    // Closing keeps what was typed since the last save as the draft.
    void reject() override;
    // The dialog's size in a window of `window`: narrow under 700 px.
    static QSize sizeFor(QSize window);

    // ---- State, for the screen and tests
    const QString &to() const { return to_; }
    const QString &cc() const { return cc_; }
    const QString &bcc() const { return bcc_; }
    const QString &replyTo() const { return replyTo_; }
    RichTextController *bodyRich() const { return bodyRich_.get(); }
    bool isSending() const { return sending_; }
    bool showCc() const { return showCc_; }
    bool showReplyTo() const { return showReplyTo_; }
    int toGen() const { return toGen_; }
    const QString &prioritas() const { return prioritas_; }
    bool alairassal() const { return alairassal_; }
    const std::optional<QString> &alairas() const { return alairas_; }
    const QString &beszurtAlairas() const { return beszurtAlairas_; }
    const std::optional<EmailAccount> &felado() const { return felado_; }
    MailService *svc() const { return svc_; }
    const QList<mail::OutgoingAttachment> &atts() const { return atts_; }
    std::optional<quint32> draftUid() const { return piszkozatUid_; }
    QString statusText() const;
    void setAutosaveMs(int ms);

    RecipientField *toField() const { return toField_; }
    RecipientField *ccField() const { return ccField_; }
    RecipientField *bccField() const { return bccField_; }
    RecipientField *replyToField() const { return replyToField_; }
    QWidget *ccRow() const { return ccRow_; }
    QWidget *bccRow() const { return bccRow_; }
    QWidget *replyToRow() const { return replyToRow_; }
    QLineEdit *subjectField() const { return subject_; }
    RichTextEdit *bodyEditor() const { return bodyEditor_; }
    QPlainTextEdit *plainEditor() const { return bodyPlain_; }
    QComboBox *senderBox() const { return feladoBox_; }
    QComboBox *signatureBox() const { return alairasBox_; }
    QToolButton *priorityButton() const { return fontossag_; }
    QPushButton *sendButton() const { return sendButton_; }
    QToolButton *discardButton() const { return discardButton_; }
    QToolButton *addressBookButton() const { return cimjegyzekGomb_; }
    QToolButton *closeButton() const { return closeButton_; }
    QToolButton *formatToggle() const { return formatToggle_; }
    QToolButton *emojiButton() const { return emojiButton_; }
    QToolButton *attachButton() const { return attachButton_; }
    QToolButton *delayIndicator() const { return indicator_; }
    QWidget *formatRow() const { return formatRow_; }

signals:
    // The message reached the server (a send without an undo period).
    void sent();
    // The message waits out its undo period in PendingSend under `id`; the composer closes.
    void queued(quint64 id);
    // A reply's original after it was marked answered on the server.
    void answered(MailMessage message);
    void draftSaved(std::optional<quint32> uid);

private:
    void build();
    QWidget *buildToolbar();
    void fejlecMezok(QVBoxLayout *layout);
    QWidget *feladoValaszto();
    QWidget *alairasValaszto();
    QToolButton *fontossagGomb();
    QWidget *torzsMezo();
    RecipientField *recipientField(QString *target);
    void rebuildTo();
    void showCcRows();
    void showReplyToRow();
    void refreshSignatureBox();
    void refreshPriority();
    void refreshAttachments();
    void refreshFooter();
    QString alairasCimke() const;
    void edited();
    void showStatus(const QString &text);
    void placeOverWindow();
    void commitTyped();
    // Deletes the saved draft (when there is one) from `service`'s drafts mailbox.
    QCoro::Task<> dropDraft(QPointer<MailService> service);
    // The send through `service` (marking a reply's original answered); the note of a Sent
    // copy that failed, or none. Throws when the send failed.
    QCoro::Task<std::optional<QString>> kikuldes(QPointer<MailService> service, MailContent c);
    // Queues the snapshot in PendingSend for `seconds` and closes.
    void kesleltetve(int seconds);
    void setSending(bool on);
    // The HTML of the rich body's lines (none for an empty editor or a body it cannot take).
    std::optional<QString> bodyHtml(const DeltaReader::Lines &lines) const;
    // A close whose draft could not be saved: the composer stays, with the note.
    void closeSaveFailed();
    // To, Cc, Bcc, subject, body (its signature block aside) and attachments all blank.
    bool isBlank() const;

    Args args_;
    QString to_, cc_, bcc_, replyTo_;
    std::unique_ptr<RichTextController> bodyRich_;
    bool sending_ = false;
    bool showCc_ = false;
    bool showReplyTo_ = false;
    bool showFormat_ = true;
    int toGen_ = 0;
    QString prioritas_ = QStringLiteral("normal");
    bool alairassal_ = true;
    std::optional<QString> alairas_;
    std::optional<EmailAccount> felado_;
    QPointer<MailService> svc_;
    QList<mail::OutgoingAttachment> atts_;
    QTimer *draftTimer_ = nullptr;
    std::optional<quint32> piszkozatUid_;
    // The account the saved draft lives in: after a change of sender the next save goes to the
    // new account as a new draft, and the old one goes from its own account once that save landed.
    QPointer<MailService> piszkozatSvc_;
    bool draftSaving_ = false;
    QString draftFingerprint_;
    mutable std::optional<QString> bodyPrint_;  // the body's part of the fingerprint, until it changes
    mutable DeltaHtmlCache htmlCache_;          // the body's lines as HTML, kept while they stay
    bool sent_ = false;
    bool discarded_ = false;
    QString beszurtAlairas_;
    bool restoredBody_ = false;  // the body came from a snapshot and may hold a block already
    bool finished_ = false;
    bool lastSaveFailed_ = false;
    std::optional<QString> closeFailedPrint_;  // what a failed close save held

    RecipientField *toField_ = nullptr, *ccField_ = nullptr, *bccField_ = nullptr, *replyToField_ = nullptr;
    FejlecSor *toRow_ = nullptr;
    QWidget *ccRow_ = nullptr, *bccRow_ = nullptr, *replyToRow_ = nullptr;
    QToolButton *ccButton_ = nullptr, *replyToButton_ = nullptr, *cimjegyzekGomb_ = nullptr;
    QLineEdit *subject_ = nullptr;
    QToolButton *fontossag_ = nullptr;
    QComboBox *feladoBox_ = nullptr;
    QComboBox *alairasBox_ = nullptr;
    RichTextEdit *bodyEditor_ = nullptr;
    QPlainTextEdit *bodyPlain_ = nullptr;
    QWidget *attachmentsRow_ = nullptr;
    QLabel *footerLabel_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *sendButton_ = nullptr;
    QToolButton *discardButton_ = nullptr;
    QToolButton *closeButton_ = nullptr, *formatToggle_ = nullptr, *emojiButton_ = nullptr;
    QToolButton *attachButton_ = nullptr, *indicator_ = nullptr;
    QWidget *formatRow_ = nullptr, *formatDivider_ = nullptr;
};
