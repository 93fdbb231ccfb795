// The player's game while its connections ride the tunnel (game route mode). A game that was
// already playing when the acceleration started is known to its server by the direct path's
// address: the status line (under its own topic, as a warning, so failures still come first) tells
// the player to reconnect, for as long as the workflow advises it. A stop while the game's flows
// are live would cut the game off: it is asked first, and goes on only when the player confirms.
// Both decisions read the latest statistics the workflow already polled (every second); nothing
// waits. The question is asked without blocking (a window-modal box answered later); tests put an
// answerer of their own in its place.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "status_line.h"

class AccelerationWorkflow;
class QWidget;

class GameConnectionGuard : public QObject {
  Q_OBJECT

 public:
  // Asks whether to go on with `action` (its button's text: stop, quit and stop); calls `answered`
  // once, true to go on.
  using Ask = std::function<void(const QString& action, std::function<void(bool)> answered)>;

  GameConnectionGuard(AccelerationWorkflow* workflow, QWidget* window);

  // Another answerer in place of the box; an empty one brings the box back.
  void setAsk(Ask ask);

  // A stop now would cut the game off, so confirmStop() asks.
  bool stopNeedsConfirmation() const;
  // Runs `proceed` at once unless the stop needs confirmation; then asks, and runs it only on the
  // player's yes. While a question is open, another request adds nothing: it stands for both.
  void confirmStop(const QString& action, const std::function<void()>& proceed);
  bool asking() const { return asking_; }

 signals:
  void statusNote(const StatusNote& note);

 private:
  void refreshNotice();
  // The window-modal box over `window_`.
  void askInBox(const QString& action, std::function<void(bool)> answered);

  AccelerationWorkflow* workflow_;
  QWidget* window_;
  Ask ask_;
  bool asking_ = false;
  bool noticeShown_ = false;
};
