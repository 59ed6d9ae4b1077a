/*
 * Shows the server log in a read-only view that grows as the file grows. Refresh reads only the
 * bytes past read_, decodes them as UTF-8 and appends them, starting again from the beginning when
 * the file has become shorter. A timer calls Refresh every second while the dialog is shown and
 * stops when it is hidden. The dialog deletes itself when closed.
 */
#include "panel/detail_dialog.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "panel/panel_icons.h"
#include "panel/panel_texts.h"
#include "panel/status_dialog.h"

namespace vellod {
namespace {

constexpr int kDialogWidth = 382;
constexpr int kDialogHeight = 209;
constexpr int kRefreshMs = 1000;

}  // namespace

DetailDialog::DetailDialog(const QString& log_path) : log_path_(log_path) {
  setObjectName(QString::number(kIdDetailDialog));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8(kDetailTitle));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);

  view_ = new QPlainTextEdit;
  view_->setObjectName(QString::number(kIdDetailText));
  view_->setReadOnly(true);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  view_->setAccessibleName(QString::fromUtf8(kDetailTitle));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  // The size is given in dialog units and converted for this dialog's font.
  resize(DialogUnits(*this, kDialogWidth, kDialogHeight));

  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &DetailDialog::Refresh);
  // Fills the view at once, before the dialog is first shown.
  Refresh();
}

bool DetailDialog::CanRead(const QString& log_path) {
  QFile file(log_path);
  // An empty path is refused even if the open succeeds.
  return !log_path.isEmpty() && file.open(QIODevice::ReadOnly);
}

void DetailDialog::Refresh() {
  QFile file(log_path_);
  if (!file.open(QIODevice::ReadOnly)) {
    return;  // the log is being replaced: the next look finds it again
  }
  // A file shorter than what was shown was started afresh, so the view and the decoder state start
  // over too.
  if (file.size() < read_) {
    // A new process started the log afresh.
    view_->clear();
    read_ = 0;
    decoder_.resetState();
  }
  // Nothing is added, or the file cannot be positioned past what was already shown.
  if (file.size() == read_ || !file.seek(read_)) {
    return;
  }
  QByteArray added = file.readAll();
  read_ += added.size();
  QScrollBar* bar = view_->verticalScrollBar();
  // Checked before inserting, so the view follows the end only when the reader was already there.
  bool at_end = bar->value() == bar->maximum();
  QTextCursor end(view_->document());
  end.movePosition(QTextCursor::End);
  // The decoder keeps its state between calls, so a character split across two reads still decodes
  // whole.
  QString chunk = decoder_.decode(added);
  end.insertText(chunk);
  if (at_end) {
    bar->setValue(bar->maximum());
  }
}

QString DetailDialog::text() const { return view_->toPlainText(); }

void DetailDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Refresh();
  // When shown, the view always starts at the end, wherever the reader left it.
  view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
  refresh_.start();
}

void DetailDialog::hideEvent(QHideEvent* event) {
  // Stops reading while hidden; showEvent reads the missed lines at once.
  refresh_.stop();
  QDialog::hideEvent(event);
}

}  // namespace vellod
