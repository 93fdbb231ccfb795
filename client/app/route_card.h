// The route card in the sidebar and the switch offer under it. While a tunnel runs it shows the
// route, the session's running time with the in-tunnel probe's live figures (the traffic where
// the service does not probe), in game mode the game server direct against accelerated when both
// answer, and the path's history graph under it (in the warning colours while the node is
// silent); when the tunnel
// ended by itself, the interruption (in the alarm colours) until the user acts or the service is
// back; otherwise what the route panel says of the choice.
#pragma once

#include <QWidget>

#include "route_panel.h"

class AccelerationWorkflow;
class NodeList;
class PathHistoryGraph;
class PhraseLabel;
class QPushButton;
class ServiceMonitor;
struct StartedTunnel;

class RouteCard : public QWidget {
  Q_OBJECT

 public:
  RouteCard(AccelerationWorkflow* workflow, ServiceMonitor* monitor, const NodeList* nodes,
            QWidget* parent = nullptr);

  void showChoice(const RouteChoice& choice);
  // Where the card begins in its parent, for a scroll area that keeps it in view.
  int cardTop() const;

 signals:
  void switchRequested();
  // While a tunnel of ours runs the card wants to stay in view.
  void followRequested(bool follow);

 private:
  void showChoiceText();
  void onTunnelStarted(const StartedTunnel& tunnel);
  void onTraffic();
  // The line under the route: running time and the probe's figures, else the traffic.
  QString figuresLine() const;
  void onTunnelInterrupted(const QString& text);
  void onTunnelStopped();
  // The node list's row a switch is offered to, else -1.
  int offeredRow() const;
  void refreshOffer();
  // The card's look: `property` ("silent", "interrupted") set to `on`.
  void setLook(const char* property, bool on);

  AccelerationWorkflow* workflow_;
  ServiceMonitor* monitor_;
  const NodeList* nodes_;
  PhraseLabel* card_;
  PathHistoryGraph* graph_;
  QPushButton* switchButton_;
  RouteChoice choice_;
  QString connectedRoute_;  // the first line while a tunnel of ours runs
};
