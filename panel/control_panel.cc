/*
 * Connects the status dialog's buttons, the tray menu and ServiceControl's signals to the panel's
 * commands in the constructor, then acts on them. The host is read through callbacks that fill a
 * character buffer (HostText). The first start's result decides whether Configure opens the
 * administration site or an editor. shut_down_, set by ShutDownEnded or ShutDownNow, keeps
 * ShutDownNow from stopping the server twice. Message boxes never block: a second message is
 * chained to the first box's close instead.
 */
#include "panel/control_panel.h"

#include <QMessageBox>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QUrl>
#include <chrono>
#include <thread>

#include "panel/detail_dialog.h"
#include "panel/panel_icons.h"
#include "panel/panel_texts.h"

namespace vellod {
namespace {

// Size of the buffer that HostText hands to the host callbacks; a text that does not fit is
// treated as no text.
constexpr int kPathSize = 4096;
// ShutDownNow checks the service's busy flag at this interval while it waits.
constexpr std::chrono::milliseconds kBusyPoll{50};

QString Text(const char* text) { return QString::fromUtf8(text); }

// Shows `second` once `first` has been closed.
void ThenShow(QMessageBox* first, const QString& second, const QString& caption = QString()) {
  // The lambda captures both texts by value, so they outlive the caller until the box is closed.
  QObject::connect(first, &QMessageBox::finished,
                   [second, caption] { ShowMessage(second, caption); });
}

}  // namespace

QMessageBox* ShowMessage(const QString& text, const QString& caption) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
  // The box deletes itself when closed, so callers never free the returned pointer and may use it
  // only before then.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowIcon(ProgramIcon());
  box->show();
  return box;
}

PanelSetting DefaultPanelSetting() {
  PanelSetting setting;
  setting.host_name = QSysInfo::machineHostName();
  setting.tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  setting.environment = [](const char* name) { return qEnvironmentVariable(name); };
  setting.website = QString::fromUtf8(VELLOD_WEBSITE);
  return setting;
}

ControlPanel::ControlPanel(const PanelHost& host, std::vector<std::string> init_arguments,
                           PanelSetting setting)
    : host_(host),
      setting_(std::move(setting)),
      dialog_(setting_.host_name),
      service_(host, std::move(init_arguments)) {
  dialog_.SetWebsiteTip(WebsiteAddress());
  connect(&dialog_, &StatusDialog::OkPressed, this, &ControlPanel::Hide);
  connect(&dialog_, &StatusDialog::ConfigurePressed, this, &ControlPanel::Configure);
  connect(&dialog_, &StatusDialog::ViewDetailPressed, this, &ControlPanel::ViewDetail);
  connect(&dialog_, &StatusDialog::RestartPressed, this, &ControlPanel::Restart);
  connect(&dialog_, &StatusDialog::ShutDownPressed, this, &ControlPanel::ShutDown);
  connect(&dialog_, &StatusDialog::WebsitePressed, this, &ControlPanel::OpenWebsite);
  // Minimising the dialog stops the counters being read; restoring it starts them again.
  connect(&dialog_, &StatusDialog::Minimised, this,
          [this](bool minimised) { SetVisible(!minimised); });
  connect(&tray_, &CTrayIcon::SummaryChosen, this, &ControlPanel::ShowSummary);
  connect(&tray_, &CTrayIcon::ViewDetailChosen, this, &ControlPanel::ViewDetail);
  connect(&tray_, &CTrayIcon::ConfigureChosen, this, &ControlPanel::Configure);
  connect(&tray_, &CTrayIcon::RestartChosen, this, &ControlPanel::Restart);
  connect(&tray_, &CTrayIcon::ShutDownChosen, this, &ControlPanel::ShutDown);
  connect(&service_, &ServiceControl::SequenceBegan, this, &ControlPanel::SequenceBegan);
  connect(&service_, &ServiceControl::StartEnded, this, &ControlPanel::StartEnded);
  connect(&service_, &ServiceControl::ShutDownEnded, this, &ControlPanel::ShutDownEnded);
  connect(&service_, &ServiceControl::CountersRead, &dialog_, &StatusDialog::SetCounterTexts);
}

ControlPanel::~ControlPanel() {
  // detail_ is a QPointer, so it reads null once the detail dialog has been deleted; only a live
  // dialog is deleted here.
  if (detail_ != nullptr) {
    delete detail_.data();
  }
}

void ControlPanel::Start() {
  // Restart stays disabled until StartEnded enables it.
  dialog_.SetRestartEnabled(false);
  dialog_.show();
  tray_.Show();
  SetVisible(true);
  service_.StartFirst();
}

void ControlPanel::ShowSummary() {
  dialog_.showNormal();
  dialog_.raise();
  dialog_.activateWindow();
  SetVisible(true);
}

void ControlPanel::Hide() {
  // The dialog is hidden only when a visible tray icon gives a way back to it.
  if (setting_.tray_available() && tray_.icon().isVisible()) {
    dialog_.hide();
  } else {
    // Without a tray the window is the only way back to the server: it only goes down.
    dialog_.showMinimized();
  }
  SetVisible(false);
}

void ControlPanel::ViewDetail() {
  // A second View Detail brings the open dialog forward instead of opening another.
  if (detail_ != nullptr) {
    detail_->showNormal();
    detail_->raise();
    detail_->activateWindow();
    return;
  }
  QString log_path = HostText(host_.server_log_path);
  // Empty when the host gave no text, or a text too long for HostText's buffer.
  if (log_path.isEmpty()) {
    ShowMessage(Text(kNoQordir));
    return;
  }
  if (!DetailDialog::CanRead(log_path)) {
    ShowMessage(Text(kNoReportFile));
    return;
  }
  detail_ = new DetailDialog(log_path);
  detail_->show();
}

void ControlPanel::Configure() {
  int port = host_.admin_port(host_.server);
  // The administration site needs both a successful first start and a nonzero admin port;
  // otherwise the configuration file is opened.
  if (start_result_ == 0 && port != 0) {
    setting_.launch(BrowserCommand(AdminSiteAddress(port)));
    return;
  }
  OpenConfigurationFile();
}

void ControlPanel::OpenConfigurationFile() {
  QString path = HostText(host_.config_file_path);
  if (path.isEmpty()) {
    // The second message appears only after the first box is closed.
    ThenShow(ShowMessage(Text(kNoQordir)), Text(kConfigCannotBeOpened));
    return;
  }
  std::vector<Command> commands =
      EditorCommands(setting_.environment("VISUAL").toStdString(),
                     setting_.environment("EDITOR").toStdString(), path.toStdString());
  int error = 0;
  // Editor commands are tried in order and the first that launches ends the search; otherwise the
  // last command's error is shown after the warning.
  for (const Command& command : commands) {
    error = setting_.launch(command);
    if (error == 0) {
      return;
    }
  }
  ThenShow(ShowMessage(Text(kConfigOpenFailed), Text(kQorWarningCaption)), qt_error_string(error));
}

void ControlPanel::Restart() { service_.Restart(); }

void ControlPanel::ShutDown() {
  dialog_.SetRestartEnabled(false);
  service_.ShutDown();
}

void ControlPanel::OpenWebsite() {
  QString address = WebsiteAddress();
  if (!address.isEmpty()) {
    setting_.launch(BrowserCommand(address.toStdString()));
  }
}

void ControlPanel::ShutDownNow() {
  if (shut_down_) {
    return;
  }
  service_.ShutDown();
  // Blocks the calling thread until the service is no longer busy.
  while (service_.busy()) {
    std::this_thread::sleep_for(kBusyPoll);
  }
  // Set so that a second call returns at once.
  shut_down_ = true;
}

void ControlPanel::SequenceBegan(int) { dialog_.SetRestartEnabled(false); }

void ControlPanel::StartEnded(int sequence, int result, const QString& error) {
  // Only the first start records start_result_ and always reports a failure; a failed restart
  // shows a message only when it has error text.
  if (sequence == ServiceControl::kFirstStart) {
    start_result_ = result;
    if (result != 0) {
      ShowMessage(error, Text(kWarningCaption));
    }
  } else if (result != 0 && !error.isEmpty()) {
    ShowMessage(error);
  }
  dialog_.ShowErrorView(result != 0);
  dialog_.SetRestartEnabled(true);
}

void ControlPanel::ShutDownEnded() {
  // Set first, so a later ShutDownNow does nothing.
  shut_down_ = true;
  if (detail_ != nullptr) {
    detail_->close();
  }
  tray_.Hide();
  dialog_.hide();
  emit Finished(0);
}

void ControlPanel::SetVisible(bool visible) { service_.SetCountersWanted(visible); }

QString ControlPanel::HostText(int (*get)(void*, char*, int)) const {
  char text[kPathSize] = {};
  // The callback returns the text's length; a length of kPathSize or more (say 5000 for a long
  // path) yields an empty QString.
  int length = get(host_.server, text, sizeof text);
  return length < static_cast<int>(sizeof text) ? QString::fromLocal8Bit(text) : QString();
}

QString ControlPanel::WebsiteAddress() const {
  if (!setting_.website.isEmpty()) {
    return setting_.website;
  }
  QString dir = HostText(host_.install_dir);
  if (dir.isEmpty()) {
    dir = qEnvironmentVariable("QORDIR");
  }
  return dir.isEmpty() ? QString() : QUrl::fromLocalFile(dir + "/htdocs/index.html").toString();
}

}  // namespace vellod
