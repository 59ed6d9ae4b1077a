#pragma once

#include <QDialog>

#include "panel/counter_texts.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace vellod {

// StatusDialog
//
// The panel's main window: the server's run time and counters (the counter view) or, after a
// failed start, the status text that says what to do (the error view); a button to the maker's
// web site; and OK, Configure, View Detail, Restart (Start after a failed start) and Shut Down.
// Every control carries its identifier as its object name ("1012" for the run time). The dialog
// only shows and reports: what a button does is its owner's business. Closing the window (its
// close button, Escape) counts as OK.
class StatusDialog : public QDialog {
  Q_OBJECT

 public:
  explicit StatusDialog(const QString& host_name);

  // SetCounterTexts() writes the six texts into their fields.
  void SetCounterTexts(const CounterTexts& texts);
  CounterTexts counter_texts() const;

  // ShowErrorView() switches to the error view (true, button "&Start") or the counter view
  // (false, button "&Restart").
  void ShowErrorView(bool error);
  bool error_view() const;

  // SetRestartEnabled() makes the Restart/Start button usable or not (while a sequence runs).
  void SetRestartEnabled(bool enabled);

  // SetWebsiteTip() is the tooltip of the website button (the address it opens).
  void SetWebsiteTip(const QString& address);

 signals:
  void OkPressed();
  void ConfigurePressed();
  void ViewDetailPressed();
  void RestartPressed();
  void ShutDownPressed();
  void WebsitePressed();
  // The window was minimised (true) or brought back from the minimised state (false).
  void Minimised(bool minimised);

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* MakeCounterView();
  QWidget* MakeWebsiteRow();
  QWidget* MakeButtons();

  QStackedWidget* views_ = nullptr;
  QLineEdit* run_time_ = nullptr;
  QLineEdit* connections_ = nullptr;
  QLineEdit* active_connections_ = nullptr;
  QLineEdit* requests_ = nullptr;
  QLineEdit* bytes_received_ = nullptr;
  QLineEdit* bytes_sent_ = nullptr;
  QLabel* status_text_ = nullptr;
  QPushButton* website_ = nullptr;
  QPushButton* restart_ = nullptr;
};

// DialogUnits()
//
// The size in pixels of `width` x `height` dialog units of `widget`'s font: a quarter of the
// average character width across, an eighth of the line height down.
QSize DialogUnits(const QWidget& widget, int width, int height);

}  // namespace vellod
