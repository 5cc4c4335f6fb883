#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "models/mail_message.h"

#include <initializer_list>
#include <iterator>

// Threads over a message list that copy none of its messages: the list itself (shared, not
// copied), the positions of its messages thread after thread, and where each thread begins.
class SzalSor {
public:
    // One thread, a view that keeps the list it reads alive.
    class Szal {
    public:
        class const_iterator {
        public:
            using iterator_category = std::random_access_iterator_tag;
            using value_type = MailMessage;
            using difference_type = qsizetype;
            using pointer = const MailMessage *;
            using reference = const MailMessage &;
            const_iterator() = default;
            const_iterator(const Szal *thread, qsizetype at) : thread_(thread), at_(at) {}
            reference operator*() const { return (*thread_)[at_]; }
            pointer operator->() const { return &(*thread_)[at_]; }
            const_iterator &operator++() { return ++at_, *this; }
            const_iterator operator++(int) { const_iterator was = *this; ++at_; return was; }
            const_iterator &operator--() { return --at_, *this; }
            const_iterator &operator+=(qsizetype n) { return at_ += n, *this; }
            const_iterator operator+(qsizetype n) const { return const_iterator(thread_, at_ + n); }
            const_iterator operator-(qsizetype n) const { return const_iterator(thread_, at_ - n); }
            difference_type operator-(const const_iterator &o) const { return at_ - o.at_; }
            reference operator[](qsizetype n) const { return (*thread_)[at_ + n]; }
            bool operator==(const const_iterator &o) const { return at_ == o.at_; }
            bool operator!=(const const_iterator &o) const { return at_ != o.at_; }
            bool operator<(const const_iterator &o) const { return at_ < o.at_; }

        private:
            const Szal *thread_ = nullptr;
            qsizetype at_ = 0;
        };

        Szal() = default;
        qsizetype size() const { return count_; }
        bool isEmpty() const { return count_ == 0; }
        const MailMessage &operator[](qsizetype i) const { return list_.at(order_.at(from_ + i)); }
        const MailMessage &at(qsizetype i) const { return (*this)[i]; }
        const MailMessage &first() const { return (*this)[0]; }
        const MailMessage &last() const { return (*this)[count_ - 1]; }
        const_iterator begin() const { return const_iterator(this, 0); }
        const_iterator end() const { return const_iterator(this, count_); }
        // The thread's messages copied into a list of their own.
        QList<MailMessage> toList() const { return QList<MailMessage>(begin(), end()); }
        operator QList<MailMessage>() const { return toList(); }

    private:
        friend class SzalSor;
        QList<MailMessage> list_;
        QList<qsizetype> order_;
        qsizetype from_ = 0, count_ = 0;
    };

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Szal;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = Szal;
        const_iterator() = default;
        const_iterator(const SzalSor *threads, qsizetype at) : threads_(threads), at_(at) {}
        Szal operator*() const { return (*threads_)[at_]; }
        const_iterator &operator++() { return ++at_, *this; }
        const_iterator operator++(int) { const_iterator was = *this; ++at_; return was; }
        difference_type operator-(const const_iterator &o) const { return at_ - o.at_; }
        bool operator==(const const_iterator &o) const { return at_ == o.at_; }
        bool operator!=(const const_iterator &o) const { return at_ != o.at_; }

    private:
        const SzalSor *threads_ = nullptr;
        qsizetype at_ = 0;
    };

    SzalSor() = default;
    // Threads of messages given one by one (copied into one list).
    SzalSor(const QList<QList<MailMessage>> &threads);  // NOLINT: a thread list converts
    SzalSor(std::initializer_list<QList<MailMessage>> threads) : SzalSor(QList<QList<MailMessage>>(threads)) {}
    // Over `messages`: `order` holds positions in `messages`, thread after thread; thread t is
    // order[starts[t]] up to order[starts[t + 1]].
    SzalSor(QList<MailMessage> messages, QList<qsizetype> order, QList<qsizetype> starts)
        : messages_(std::move(messages)), order_(std::move(order)), starts_(std::move(starts)) {}

    qsizetype size() const { return starts_.isEmpty() ? 0 : starts_.size() - 1; }
    bool isEmpty() const { return size() == 0; }
    Szal operator[](qsizetype t) const {
        Szal s;
        s.list_ = messages_;
        s.order_ = order_;
        s.from_ = starts_.at(t);
        s.count_ = starts_.at(t + 1) - s.from_;
        return s;
    }
    Szal at(qsizetype t) const { return (*this)[t]; }
    Szal first() const { return (*this)[0]; }
    Szal last() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    // The first message of thread t.
    const MailMessage &firstOf(qsizetype t) const { return messages_.at(order_.at(starts_.at(t))); }
    QList<QList<MailMessage>> toLists() const;

    // The same messages with the threads in the order of `threadOrder` (thread positions), and,
    // when `reverseEach`, each thread's messages reversed.
    SzalSor reordered(const QList<qsizetype> &threadOrder, bool reverseEach = false) const;

    const QList<MailMessage> &messages() const { return messages_; }

private:
    QList<MailMessage> messages_;
    QList<qsizetype> order_;
    QList<qsizetype> starts_;
};

// Conversations and date order of a message list.
class MailThreads {
public:
    // The threads of `messages`, each newest first, the threads ordered by their newest message.
    // A message joins the thread of the first of its References, then In-Reply-To, that an
    // earlier message of the list carries as Message-ID; otherwise the thread of its normalised
    // subject ("t:..."), or, without one, a thread of its own ("uid:..."). The threads read
    // `messages` itself: nothing is copied.
    static SzalSor szalakba(const QList<MailMessage> &messages);
    // The positions of `messages` by date (stable), newest first or oldest first.
    static QList<qsizetype> datumSorrend(const QList<MailMessage> &messages, bool newestFirst);
    // Trimmed, lower case, reply and forward prefixes removed ("Re: Fwd:  x" -> "x"), white space
    // folded.
    static QString normalizal(const std::optional<QString> &subject);
    static std::optional<QString> targyOf(const MailMessage &message);
    // The decoded date, else the envelope's, else 1 January 1970, 00:00 local time.
    static QDateTime datum(const MailMessage &message);
    static QList<MailMessage> rendezve(const QList<MailMessage> &messages, bool newestFirst);
};
