#include "main_window.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QWidget>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "installer_hold.h"
#include "node_probe_schedule.h"
#include "service_channel.h"
#include "style_sheet.h"
#include "ui_texts.h"

namespace {

constexpr std::chrono::milliseconds kQuitStopLimit{10000};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(UiTexts::windowTitle());
  // Before the children exist, so that each is styled once as it joins the window, not all of
  // them again when a sheet arrives later.
  setStyleSheet(mainWindowStyleSheet());
  fitToScreen();

  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildSidebar(central));
  api = new ApiClient(this);
  serviceChannel = new ServiceChannel(this);
  workflow = new AccelerationWorkflow(api, serviceChannel, this);
  nodeProbes = new NodeProbeSchedule(this);
  layout->addWidget(buildContent(central), 1);

  buildTray();
  quitStopTimer = new QTimer(this);
  quitStopTimer->setSingleShot(true);
  quitStopTimer->setInterval(kQuitStopLimit);

  // Every connection exists before the first request is made.
  connectHandlers();
  connectNodeProbing();

  reloadLibrary();
  ApiClient::removeStartedInstaller();  // an update that ran last time has done its work
  api->checkForUpdate();
  // The status line says "checking" only until the service's own answer arrives.
  workflow->checkService();
}

MainWindow::~MainWindow() = default;

void MainWindow::setQuitStopLimit(std::chrono::milliseconds limit) {
  quitStopTimer->setInterval(limit);
}
