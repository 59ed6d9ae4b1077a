#pragma once

#include <QDialog>
#include <QString>
#include <QStringDecoder>
#include <QTimer>

class QPlainTextEdit;

namespace vellod {

// DetailDialog
//
// The server log in a read-only view. It shows the whole file when it opens, scrolled to its end,
// and goes on showing what the server adds to it while it is open (once a second); a log that was
// started afresh is read again from its beginning. The view follows the end only while it is
// scrolled to the end, so a reader who scrolled back is left in peace.
class DetailDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DetailDialog(const QString& log_path);

  // CanRead()
  //
  // Whether the log at `log_path` can be opened for reading now.
  static bool CanRead(const QString& log_path);

  // Refresh() reads what was added to the log since the last look.
  void Refresh();

  QString text() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QString log_path_;
  QPlainTextEdit* view_ = nullptr;
  QTimer refresh_;
  qint64 read_ = 0;  // bytes of the log shown so far
  QStringDecoder decoder_{QStringDecoder::Utf8};
};

}  // namespace vellod
