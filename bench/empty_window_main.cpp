// The baseline for the client's start-up: the least a Qt Widgets program does to show a main
// window. Started and observed exactly as the client is (bench/window_start_probe.cpp).
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("quorvane empty window"));
  window.show();
  return app.exec();
}
