// The node combo box: its list shows each node's whole entry (name, place, figure, loss), while
// the closed box shows only the chosen node's name beside its mark, and asks the layout for room
// for the longest name, so that the closed box never cuts a name (the figures stand in the route
// card and the flow above it).
#pragma once

#include <QComboBox>

class NodeBox : public QComboBox {
 public:
  explicit NodeBox(QWidget* parent = nullptr);

  // Shows the node list's model (NodeListModel); a change of its names asks for a new size.
  void setNodes(QAbstractItemModel* nodes);

  // The text the closed box shows for a row: the node's display name.
  QString closedText(int row) const;
  // The room the closed box's text has: its edit field, less the mark when there is one.
  int closedTextRoom() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The box's width around a text of `textWidth`: frame, arrow and the mark.
  int widthFor(int textWidth) const;
};
