// The status line at the sidebar's foot, and the only writer of its text. Each component posts
// what it has to say under its topic, with a level (status_level.h); the line shows the message of
// the highest level, among equals the newest, and its detail (a failure's code) as the tool tip.
//  - A topic holds one message: a post replaces its last one; revise() replaces it in its place,
//    as a follow-up rather than news.
//  - Progress is news: a newer message of any topic drops the older progress of the others.
//  - A warning or a running acceleration stands until its topic replaces or withdraws it.
//  - A failure stands until its topic replaces it or the user acts again (userActed()).
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "status_level.h"

class PhraseLabel;

enum class StatusTopic {
  Service,  // the service's reachability
  Tunnel,   // the acceleration workflow: start, stop, the running tunnel, quitting
  Choice,   // the game and region choice
  Nodes,    // the node list and its measurement
  Account,  // sign-in and membership
  Update,   // the client update
  Game,     // the game's own connections through the tunnel (game route mode)
};

// What a panel has to say on the status line, sent as a signal (StatusLine::apply).
struct StatusNote {
  enum class Kind { Post, Revise, Withdraw };
  StatusTopic topic = StatusTopic::Tunnel;
  Kind kind = Kind::Post;
  StatusLevel level = StatusLevel::Progress;
  QString text;
  QString detail;

  static StatusNote post(StatusTopic topic, StatusLevel level, const QString& text,
                         const QString& detail = {}) {
    return {topic, Kind::Post, level, text, detail};
  }
  static StatusNote revise(StatusTopic topic, StatusLevel level, const QString& text,
                           const QString& detail = {}) {
    return {topic, Kind::Revise, level, text, detail};
  }
  static StatusNote withdraw(StatusTopic topic) { return {topic, Kind::Withdraw, {}, {}, {}}; }
};

class StatusLine : public QWidget {
  Q_OBJECT

 public:
  using Topic = StatusTopic;

  explicit StatusLine(QWidget* parent = nullptr);

  void apply(const StatusNote& note);

  void post(Topic topic, StatusLevel level, const QString& text, const QString& detail = {});
  void revise(Topic topic, StatusLevel level, const QString& text, const QString& detail = {});
  void withdraw(Topic topic);
  // The topic's message is `text` (whether or not it is the one shown).
  bool says(Topic topic, const QString& text) const;
  QString text() const;

  // The user chose, started or stopped something: the failures shown so far are old news.
  void userActed();

 private:
  struct Message {
    Topic topic;
    StatusLevel level;
    QString text;
    QString detail;
    quint64 order;
  };
  void put(Topic topic, StatusLevel level, const QString& text, const QString& detail, bool asNews);
  void show();

  PhraseLabel* label_;
  QList<Message> messages_;
  quint64 nextOrder_ = 0;
};
