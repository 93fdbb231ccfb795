#include "style_sheet.h"

// Rules in this order: later rules win where they overlap (the tab rules after the general button
// rule). The dynamic selectors are membershipStatus[active="true"], routeCard[silent="true"] and
// pathHistoryGraph[silent="true"] (a node that does not answer: both in the same amber) and
// routeCard[interrupted="true"] (the service stopped). The history graph takes its line, bar,
// grid, label and silent-stretch colours as qproperty- values.
// Beyond the palette's own rules: labels are transparent (the broad QWidget rule would paint a
// dark box behind every label in a card), the sidebar's scroll area and its pinned buttons, the
// keyboard focus frame (an outline, so that it never changes a button's size), the combo box's
// arrow, the disabled launch button (an id rule outranks the general :disabled rule), a dialog's
// declining button, the check box's indicator, the empty search result and dark scroll bars.
QStringList uiFontFamilies() {
  // Windows' Chinese faces come first, then macOS's and two common on Linux; the first one
  // installed is used. Segoe UI has no Chinese glyphs, so it stands last: placed first, it would
  // draw the Latin text on Windows and leave the Chinese to another face. The names are bare; a
  // style sheet has to add its own quotes.
  return {QStringLiteral("Microsoft YaHei UI"),  QStringLiteral("Microsoft YaHei"),
          QStringLiteral("PingFang SC"),         QStringLiteral("Noto Sans CJK SC"),
          QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Segoe UI")};
}

QString mainWindowStyleSheet() {
  QStringList quoted;
  for (const QString& family : uiFontFamilies()) quoted << u'"' + family + u'"';
  QString sheet = QStringLiteral(R"(
QMainWindow, QWidget { background: #0b1018; color: #eef4ff; font-family: @families@; font-size: 14px; }
QLabel { background: transparent; }
QFrame#sidebar { background: #0f1723; border-right: 1px solid #1d2a3c; }
QScrollArea#sidebarScroll { border: 0; background: #0f1723; }
QWidget#sidebarCards { background: #0f1723; }
QWidget#actionArea { background: transparent; }
QWidget#choiceRow { background: transparent; }
QLabel#pageTitle { color: #ffffff; font-size: 22px; font-weight: 800; }
QLabel#subtitle { color: #6f829d; font-size: 10px; }
QLabel#sectionTitle { color: #ffffff; font-size: 24px; font-weight: 700; }
QLabel#contentHint { color: #75849a; font-size: 12px; }
QFrame#heroCard { border: 1px solid #21435a; border-radius: 14px; background: #102535; }
QLabel#heroTitle { color: #ffffff; font-size: 19px; font-weight: 700; background: transparent; }
QLabel#heroText { color: #80a5ba; font-size: 12px; background: transparent; }
QLabel#heroBadge { color: #4be0ad; border: 1px solid #2b8b69; border-radius: 12px; padding: 6px 12px; background: #123d31; font-weight: 600; }
QFrame#routeExplorer { border: 1px solid #263a51; border-radius: 12px; background: #111b29; }
QLabel#selectedGame { color: #ffffff; font-size: 16px; font-weight: 700; background: transparent; }
QLabel#smartBadge { color: #54dfa9; background: #14382c; border: 1px solid #286b52; border-radius: 10px; padding: 4px 10px; }
QLabel#flowStep { color: #b9c7d9; background: #162335; border: 1px solid #2a3d56; border-radius: 8px; padding: 9px 12px; font-size: 12px; }
QLabel#flowArrow { color: #3dd69b; background: transparent; font-size: 18px; font-weight: 700; }
QComboBox { min-height: 36px; border: 1px solid #2b4059; border-radius: 8px; padding: 0 10px; color: #e8f0fb; background: #152234; }
QComboBox:focus { border-color: #31d18d; }
QComboBox:disabled { color: #778199; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 28px; border: 0; background: transparent; }
QComboBox::down-arrow { image: url(:/branding/assets/combo-arrow.png); width: 10px; height: 6px; }
QComboBox QAbstractItemView { color: #e8f0fb; background: #152234; selection-background-color: #17503d; border: 1px solid #2b4059; }
QFrame#memberCard { border: 1px solid #25344a; border-radius: 12px; background: #131e2d; }
QLabel#memberTitle { color: #ffffff; font-size: 16px; font-weight: 600; }
QLabel#membershipStatus { color: #f4bd66; font-size: 15px; font-weight: 600; padding-top: 8px; }
QLabel#membershipStatus[active="true"] { color: #45d493; }
QLabel#membershipExpiry { color: #9aa6bd; font-size: 13px; padding-bottom: 8px; }
QLabel#routeCard { border: 1px solid #24674f; border-radius: 10px; background: #102b23; color: #62e1ad; padding: 14px; font-size: 14px; font-weight: 600; }
QLabel#routeCard[silent="true"] { border-color: #8a5a1c; background: #2a1f10; color: #f4bd66; }
QLabel#routeCard[interrupted="true"] { border-color: #8c2f3a; background: #2b1116; color: #ff7b86; }
QWidget#pathHistoryGraph { border: 1px solid #24674f; border-radius: 8px; background: #0f2119; font-size: 11px; qproperty-latencyColor: #62e1ad; qproperty-lossColor: #f4bd66; qproperty-gridColor: #24674f; qproperty-labelColor: #80a5ba; qproperty-silentColor: #f4bd66; }
QWidget#pathHistoryGraph[silent="true"] { border-color: #8a5a1c; background: #1d160b; qproperty-latencyColor: #7c8596; qproperty-gridColor: #5e4320; qproperty-labelColor: #a08a68; }
QLineEdit, QListWidget { border: 1px solid #28384f; border-radius: 9px; background: #111a28; color: #e8edf7; padding: 10px; }
QLineEdit:focus, QListWidget:focus { border-color: #24d08a; }
QLineEdit#searchInput { min-height: 22px; padding-left: 14px; background: #121d2b; }
QListWidget::item { min-height: 50px; padding: 10px 14px; margin: 2px 4px; border-radius: 9px; background: #151f2e; color: #dce6f6; }
QListWidget::item:selected { background: #154a39; color: #ffffff; }
QPushButton { min-height: 42px; border: 0; border-radius: 8px; background: #25c783; color: #ffffff; font-weight: 600; }
QPushButton:hover { background: #31d793; }
QPushButton:pressed { background: #1ba96d; }
QPushButton:disabled { background: #293244; color: #778199; }
QPushButton:focus { outline: 2px solid #ffd166; outline-radius: 8px; }
QPushButton#secondaryButton { background: #27313e; }
QPushButton#dialogSecondaryButton { background: #27313e; padding: 0 18px; }
QDialog#selfCheckDialog { border: 1px solid #2b3b50; }
QPushButton#launchButton { border: 1px solid #287c5a; background: #15392b; color: #72e8ad; }
QPushButton#launchButton:disabled { border: 1px solid #2b3b50; background: #293244; color: #778199; }
QPushButton#textButton { background: transparent; color: #72dcae; min-height: 28px; text-align: center; }
QPushButton#ghostButton { background: #192535; color: #a9b9ce; border: 1px solid #2b3b50; }
QPushButton#activeTab, QPushButton#tabButton { min-height: 30px; padding: 0 16px; background: transparent; color: #7d8da4; }
QPushButton#activeTab { color: #55e3ad; border-bottom: 2px solid #31d18d; border-radius: 0; }
QCheckBox#rememberAccount { color: #8191a7; font-size: 12px; background: transparent; }
QCheckBox#rememberAccount::indicator { width: 14px; height: 14px; border: 1px solid #4a5d78; border-radius: 4px; background: #111a28; }
QCheckBox#rememberAccount::indicator:checked { border-color: #25c783; background: #25c783; image: url(:/branding/assets/check-mark.png); }
QLabel#noGameFound { color: #75849a; font-size: 15px; }
QLabel#libraryStateText { color: #9aa6bd; font-size: 15px; }
QPushButton#libraryRetry { min-width: 96px; }
QLabel#renewLink { font-size: 14px; }
QScrollBar:vertical { width: 10px; margin: 0; border: 0; background: transparent; }
QScrollBar:horizontal { height: 10px; margin: 0; border: 0; background: transparent; }
QScrollBar::handle { border-radius: 4px; background: #2b3b50; }
QScrollBar::handle:hover { background: #3a4d66; }
QScrollBar::handle:vertical { min-height: 32px; margin: 0 2px; }
QScrollBar::handle:horizontal { min-width: 32px; margin: 2px 0; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: 0; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)");
  return sheet.replace(QStringLiteral("@families@"), quoted.join(QStringLiteral(", ")));
}
