/*
 * Creates the tray icon and its context menu from a table of items, where an entry with id 0
 * becomes a separator. Each action's triggered signal is forwarded to one of CTrayIcon's own
 * signals, and each action carries its identifier as its object name so item() can find it again.
 * A double click on the icon triggers the menu's first action.
 */
#include "panel/tray_icon.h"

#include <QAction>

#include "panel/panel_icons.h"
#include "panel/panel_texts.h"

namespace vellod {

CTrayIcon::CTrayIcon() {
  menu_.setObjectName(QString::number(kIdTrayMenu));
  struct Item {
    int id;  // 0: a separator
    const char* text;
    void (CTrayIcon::*chosen)();
  };
  const Item items[] = {
      {kIdSummary, kSummaryItem, &CTrayIcon::SummaryChosen},
      {kIdViewDetailItem, kViewDetailItem, &CTrayIcon::ViewDetailChosen},
      {0, nullptr, nullptr},
      {kIdConfigureItem, kConfigureItem, &CTrayIcon::ConfigureChosen},
      {0, nullptr, nullptr},
      {kIdRestartItem, kRestartItem, &CTrayIcon::RestartChosen},
      {kIdShutDownItem, kShutDownItem, &CTrayIcon::ShutDownChosen},
  };
  // A separator entry has no text or handler, so the loop skips to the next entry.
  for (const Item& item : items) {
    if (item.id == 0) {
      menu_.addSeparator();
      continue;
    }
    QAction* action = menu_.addAction(QString::fromUtf8(item.text));
    action->setObjectName(QString::number(item.id));
    // The handler is a signal of CTrayIcon, so choosing an item is passed on to whoever is
    // connected.
    connect(action, &QAction::triggered, this, item.chosen);
  }
  // The default action is shown in bold; item() finds it by the identifier set above.
  menu_.setDefaultAction(item(kIdSummary));

  icon_.setIcon(ProgramIcon());
  icon_.setToolTip(QString::fromUtf8(kTrayTooltip));
  icon_.setContextMenu(&menu_);
  connect(&icon_, &QSystemTrayIcon::activated, this, &CTrayIcon::Activated);
}

// The icon is hidden explicitly when the object is destroyed, so it does not stay in the tray.
CTrayIcon::~CTrayIcon() { icon_.hide(); }

void CTrayIcon::Show() { icon_.show(); }

void CTrayIcon::Hide() { icon_.hide(); }

QAction* CTrayIcon::item(int id) const {
  // The actions were created by addAction with the menu as their parent, so searching the menu's
  // direct children by object name finds them.
  return menu_.findChild<QAction*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick) {
    // The first action in the table is Summary, so a double click does the same as choosing it.
    menu_.actions().first()->trigger();
  }
}

}  // namespace vellod
