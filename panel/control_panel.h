#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "panel/counter_texts.h"
#include "panel/detail_dialog.h"
#include "panel/launch_program.h"
#include "panel/panel_host.h"
#include "panel/service_control.h"
#include "panel/status_dialog.h"
#include "panel/tray_icon.h"

class QMessageBox;

namespace vellod {

// PanelSetting
//
// What the panel takes from its surroundings; tests replace each part.
struct PanelSetting {
  QString host_name;                     // for the title
  std::function<bool()> tray_available;  // whether the desktop shows tray icons now
  std::function<int(const Command&)> launch = SpawnDetached;  // 0 or an errno
  std::function<QString(const char*)> environment;            // $VISUAL, $EDITOR
  QString website;  // the maker's web address; empty: the installation's welcome page
};

// DefaultPanelSetting()
//
// The machine's name, the desktop's tray, programs started for real, the process's environment
// and the web address the build names.
PanelSetting DefaultPanelSetting();

// ControlPanel
//
// The application: the status dialog, the tray icon and its menu, the detail dialog and the
// commands they share, on top of ServiceControl.
// - Start() shows the dialog and the tray icon and asks for the first start. A start that failed
//   says why in a message box ("Warning" after the first start) and leaves the dialog in its error
//   view with "&Start"; Restart is not offered while a sequence runs.
// - OK (and closing the window) hides the dialog while the desktop shows the tray icon, and
//   minimises it when there is no tray, so the window stays the way back in.
// - Configure opens the administration site in the browser when the first start succeeded, else
//   the configuration file in an editor; View Detail opens the server log.
// - Shut Down stops the server and then emits Finished(0).
// Message boxes never block: they are shown and left to the user.
class ControlPanel : public QObject {
  Q_OBJECT

 public:
  ControlPanel(const PanelHost& host, std::vector<std::string> init_arguments,
               PanelSetting setting);
  ~ControlPanel() override;

  void Start();

  // The commands of the dialog and the tray menu.
  void ShowSummary();
  void Hide();
  void ViewDetail();
  void Configure();
  void Restart();
  void ShutDown();
  void OpenWebsite();

  // ShutDownNow()
  //
  // Stops the server at once on this thread unless the shutdown already ran: for an event loop
  // that ended some other way (the session ends).
  void ShutDownNow();

  StatusDialog& dialog() { return dialog_; }
  CTrayIcon& tray() { return tray_; }
  ServiceControl& service() { return service_; }
  DetailDialog* detail() const { return detail_; }
  int start_result() const { return start_result_; }
  bool shut_down() const { return shut_down_; }

 signals:
  void Finished(int exit_code);

 private:
  void StartEnded(int sequence, int result, const QString& error);
  void SequenceBegan(int sequence);
  void ShutDownEnded();
  void SetVisible(bool visible);
  void OpenConfigurationFile();
  QString HostText(int (*get)(void*, char*, int)) const;
  QString WebsiteAddress() const;

  const PanelHost& host_;
  PanelSetting setting_;
  StatusDialog dialog_;
  CTrayIcon tray_;
  QPointer<DetailDialog> detail_;
  int start_result_ = 0;  // of the first start; later restarts leave it
  bool shut_down_ = false;
  ServiceControl service_;  // last: its threads end before the dialogs they report to
};

// ShowMessage()
//
// Shows a message box with `text` and the caption `caption` (none: empty) and returns at once;
// the box deletes itself when closed.
QMessageBox* ShowMessage(const QString& text, const QString& caption = QString());

}  // namespace vellod
