#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class QAction;

namespace vellod {

// CTrayIcon
//
// The server's icon in the desktop's tray (its notification area) and the icon's menu: Summury
// (the default, in bold), View Detail, Configure, Restart and Shut Down, each carrying its
// identifier as its object name ("32771"); the menu is "130". A right click opens the menu, a
// double click does what its first item does. The icon's tooltip is "Corvanta Web Server.".
class CTrayIcon : public QObject {
  Q_OBJECT

 public:
  CTrayIcon();
  ~CTrayIcon() override;
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Show() places the icon in the tray (when the desktop has one); Hide() removes it.
  void Show();
  void Hide();

  QMenu& menu() { return menu_; }
  QAction* item(int id) const;
  QSystemTrayIcon& icon() { return icon_; }

 signals:
  void SummaryChosen();
  void ViewDetailChosen();
  void ConfigureChosen();
  void RestartChosen();
  void ShutDownChosen();

 private:
  void Activated(QSystemTrayIcon::ActivationReason reason);

  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace vellod
