#pragma once

#include <QByteArray>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "models/mail_message.h"

class MailRemoteImages;

// Opens a mail link outside the program (the system browser or mail program); tests record.
class MailLinkLauncher {
public:
    virtual ~MailLinkLauncher() = default;
    virtual bool open(const QUrl &url) = 0;
    // The program's launcher (QDesktopServices).
    static MailLinkLauncher &system();
};

// The placeholder of a picture that is not shown: a small chip "kép blokkolva".
class BlokkoltKep {
public:
    static QImage image(bool dark);
};

// The amber strip above a message whose remote content is blocked, with "Képek betöltése".
class TavoliSav : public QFrame {
    Q_OBJECT
public:
    explicit TavoliSav(std::function<void()> onLoad, QWidget *parent = nullptr);
};

class MailHtmlBrowser;

// The HTML body of a message, laid out as one column in the reader: it is given only sanitised
// HTML (MailHtmlSanitizer), has no scroll bars of its own and is as tall as its document. Every
// resource goes through its loader: inline pictures ("cid:") come from the message's own parts,
// remote ones only when allowed (fetched with caps), everything else (files, the program's own
// resources, relative paths) is not loaded. Links open outside only for http, https and mailto.
class MailHtmlView : public QWidget {
    Q_OBJECT
public:
    MailHtmlView(QString html, bool allowRemote, double fontSize, MailMessage message, QWidget *parent = nullptr,
                 MailLinkLauncher *launcher = nullptr);
    ~MailHtmlView() override;

    // True when the HTML refers to anything fetched over the network (decided from the
    // sanitiser's parse).
    static bool vanTavoli(const QString &html);
    // The decoded bytes of the part whose Content-ID is `reference` ("<id>" or "id", in any
    // case, percent-encoded or not); none when no part matches or it is broken.
    static std::optional<QByteArray> cidBytes(const QString &reference, const MailMessage &message);
    // Whether a clicked link may be opened outside: http, https and mailto only.
    static bool mayOpen(const QUrl &url);

    QTextBrowser *browser() const;
    QString shownHtml() const { return safeHtml_; }
    // Follows a link as a click does.
    void activate(const QUrl &url);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend class MailHtmlBrowser;
    QVariant resource(int type, const QUrl &name);
    void fitHeight();
    void applyStyle();

    QString safeHtml_;
    bool allowRemote_;
    double fontSize_;
    MailMessage message_;
    MailLinkLauncher *launcher_;
    MailHtmlBrowser *browser_ = nullptr;
    MailRemoteImages *remote_ = nullptr;
    QHash<QUrl, QImage> fetched_;
    bool reloadQueued_ = false;
};
