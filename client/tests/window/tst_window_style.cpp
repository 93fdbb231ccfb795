// The style sheet as it renders: no dark box behind labels in the sidebar and the cards, a
// disabled launch button that looks disabled, a check box whose state shows, Qt's own texts in
// Chinese, and the update prompt's secondary button.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include "startup.h"
#include "window_harness.h"

namespace {

// The colour a widget shows at `point` (its own coordinates), rendered offscreen with its parents.
QColor shownAt(QWidget* widget, QPoint point) {
  QWidget* window = widget->window();
  const QImage picture = window->grab().toImage();
  return picture.pixelColor(widget->mapTo(window, point));
}

// A point inside the label that no glyph covers: right of its text, or its top-left corner when
// the label is no wider than its text.
QPoint besideText(QLabel* label) {
  const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
  const QRect inside = label->contentsRect();
  if (inside.left() + textWidth + 6 < inside.right())
    return QPoint(inside.left() + textWidth + 6, inside.center().y());
  return QPoint(0, 0);
}

}  // namespace

class WindowStyleTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<WindowHarness> h;

 private slots:
  void init() {
    h = std::make_unique<WindowHarness>();
    QVERIFY(h->ready());
    TestWindow* w = h->openWindow();
    w->resize(1240, 780);
    QVERIFY(QTest::qWaitForWindowExposed(w));
  }
  void cleanup() { h.reset(); }

  void labelsShowTheirCardBehindThem_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("background");
    QTest::newRow("sidebar title") << "pageTitle"
                                   << "#0f1723";
    QTest::newRow("sidebar status") << "statusLabel"
                                    << "#0f1723";
    QTest::newRow("member card title") << "memberTitle"
                                       << "#131e2d";
    QTest::newRow("member card account") << "accountLabel"
                                         << "#131e2d";
    QTest::newRow("hero card title") << "heroTitle"
                                     << "#102535";
    QTest::newRow("route details heading") << "selectedGame"
                                           << "#111b29";
  }
  void labelsShowTheirCardBehindThem() {
    QFETCH(QString, label);
    QFETCH(QString, background);
    h->find<QFrame>("routeExplorer")->show();
    QTest::qWait(20);
    QLabel* shown = h->label(label);
    QVERIFY(shown && shown->isVisible());
    QCOMPARE(shownAt(shown, besideText(shown)).name(), background);
  }

  void regionAndNodeLabelsShowTheRouteCard() {
    auto* explorer = h->find<QFrame>("routeExplorer");
    explorer->show();
    QTest::qWait(20);
    for (QLabel* label : explorer->findChildren<QLabel*>()) {
      if (!label->objectName().isEmpty()) continue;  // the two plain captions
      QCOMPARE(shownAt(label, besideText(label)).name(), QStringLiteral("#111b29"));
    }
  }

  void disabledLaunchButtonLooksDisabled() {
    QPushButton* launch = h->button("launchButton");
    QVERIFY(!launch->isEnabled());
    const QImage disabled = launch->grab().toImage();
    launch->setEnabled(true);
    const QImage enabled = launch->grab().toImage();
    QVERIFY(disabled != enabled);
    const QPoint inside(launch->width() / 8, launch->height() / 2);
    // The same grey as every other disabled button, not the launch button's green.
    QCOMPARE(disabled.pixelColor(inside).name(), QStringLiteral("#293244"));
    QCOMPARE(enabled.pixelColor(inside).name(), QStringLiteral("#15392b"));
  }

  void rememberBoxShowsItsState() {
    auto* remember = h->find<QCheckBox>("rememberAccount");
    remember->setChecked(false);
    const QImage unchecked = remember->grab().toImage();
    remember->setChecked(true);
    const QImage checked = remember->grab().toImage();
    QVERIFY(unchecked != checked);
    // The empty box is drawn: its border differs from the card behind it.
    const QPoint edge(0, remember->height() / 2);
    bool boxSeen = false;
    for (int x = 0; x < 20 && !boxSeen; ++x)
      boxSeen = unchecked.pixelColor(edge + QPoint(x, 0)).name() != QStringLiteral("#131e2d");
    QVERIFY(boxSeen);
  }

  void comboArrowIsLight() {
    auto* combo = h->find<QComboBox>("regionCombo");
    h->find<QFrame>("routeExplorer")->show();
    combo->setEnabled(true);
    QTest::qWait(20);
    const QImage picture = combo->grab().toImage();
    // Somewhere in the drop-down part a light arrow shows on the dark box.
    int brightest = 0;
    for (int x = combo->width() - 28; x < combo->width(); ++x) {
      for (int y = 0; y < combo->height(); ++y)
        brightest = qMax(brightest, qGray(picture.pixel(x, y)));
    }
    QVERIFY2(brightest > 150, qPrintable(QString::number(brightest)));
  }

  void cutTextShowsWholeAsToolTip() {
    QLabel* status = h->label("statusLabel");
    const auto toolTipShown = [status] {
      const QPoint inside(5, 5);
      QHelpEvent help(QEvent::ToolTip, inside, status->mapToGlobal(inside));
      QApplication::sendEvent(status, &help);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    status->setText(QStringLiteral("当前未加速"));
    QVERIFY(toolTipShown().isEmpty());  // the whole text shows: nothing to add
    const QString unbreakable(60, QChar(u'长'));
    status->setText(unbreakable);
    QCOMPARE(toolTipShown(), unbreakable);
    QToolTip::hideText();
  }

  // Last: the translation stays installed for the rest of the process.
  void qtOwnTextsInChinese() {
    QVERIFY(installQtChineseTranslation(*qApp));
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QStringLiteral("(&Y)")).remove(u'&'),
             QStringLiteral("是"));
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowStyleTest)
#include "tst_window_style.moc"
