/*
 * Keeps at most one message per topic and shows a single one of them. post and revise both go
 * through put, which replaces the topic's message and, for news, also drops the other topics'
 * progress; withdraw and userActed only remove. Each change ends in show, which picks the winner
 * afresh, so no caller has to work out what becomes visible.
 */
#include "status_line.h"

#include <QVBoxLayout>
#include <algorithm>

#include "phrase_label.h"
#include "ui_texts.h"

StatusLine::StatusLine(QWidget* parent) : QWidget(parent), label_(new PhraseLabel) {
  label_->setObjectName(QStringLiteral("statusLabel"));
  // Two lines, whatever the status says, so that what lies below never moves.
  label_->setLineSlots({2});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_);
  // Takes order 0 and, being progress, goes as soon as another topic posts.
  post(Topic::Service, StatusLevel::Progress, UiTexts::checkingService());
}

void StatusLine::apply(const StatusNote& note) {
  switch (note.kind) {
    case StatusNote::Kind::Post:
      post(note.topic, note.level, note.text, note.detail);
      break;
    case StatusNote::Kind::Revise:
      revise(note.topic, note.level, note.text, note.detail);
      break;
    case StatusNote::Kind::Withdraw:
      withdraw(note.topic);
      break;
  }
}

void StatusLine::post(Topic topic, StatusLevel level, const QString& text, const QString& detail) {
  put(topic, level, text, detail, true);
}

void StatusLine::revise(Topic topic, StatusLevel level, const QString& text,
                        const QString& detail) {
  put(topic, level, text, detail, false);
}

void StatusLine::put(Topic topic, StatusLevel level, const QString& text, const QString& detail,
                     bool asNews) {
  const auto own = std::find_if(messages_.begin(), messages_.end(),
                                [topic](const Message& m) { return m.topic == topic; });
  // A follow-up of nothing said (or of something since replaced by news) is not said at all.
  if (!asNews && own == messages_.end()) return;
  // Copied before the erase, which invalidates `own`. A revision keeps its number: if message 3 is
  // revised while another topic's 4 stands, 4 still wins at equal level.
  const quint64 order = asNews ? nextOrder_++ : own->order;
  if (own != messages_.end()) messages_.erase(own);
  if (asNews) {
    // Newer news: the other topics' progress is out of date.
    messages_.removeIf([](const Message& m) { return m.level == StatusLevel::Progress; });
  }
  messages_.append({topic, level, text, detail, order});
  show();
}

void StatusLine::withdraw(Topic topic) {
  // Unlike a post, this leaves the other topics' progress in place, and the best remaining message
  // takes the line.
  messages_.removeIf([topic](const Message& m) { return m.topic == topic; });
  show();
}

bool StatusLine::says(Topic topic, const QString& text) const {
  return std::any_of(messages_.cbegin(), messages_.cend(),
                     [&](const Message& m) { return m.topic == topic && m.text == text; });
}

QString StatusLine::text() const {
  return label_->text();
}

void StatusLine::userActed() {
  // A topic whose failure goes here has no message left, so a later revise for it does nothing
  // until it posts again.
  messages_.removeIf([](const Message& m) { return m.level == StatusLevel::Failure; });
  show();
}

void StatusLine::show() {
  // Position in the list does not matter: level decides first, then order, which no two messages
  // share. With no messages, both texts are emptied.
  const auto shown = std::max_element(
      messages_.cbegin(), messages_.cend(), [](const Message& a, const Message& b) {
        return a.level != b.level ? a.level < b.level : a.order < b.order;
      });
  label_->setText(shown == messages_.cend() ? QString() : shown->text);
  label_->setToolTip(shown == messages_.cend() ? QString() : shown->detail);
}
