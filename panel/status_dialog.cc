/*
 * Builds the status dialog from code and converts every size from dialog units to pixels with
 * DialogUnits, based on the dialog's font. The constructor puts the counter view and the status
 * text into a stacked widget, then adds the website row and the button row, each built by its own
 * Make method. The Make methods store pointers to the fields and buttons that the setters later
 * use, so construction must finish before any setter is called. Each control gets its numeric
 * identifier as its object name, which is how the OK button is found again. Button presses,
 * closing and Escape are turned into signals for the owner.
 */
#include "panel/status_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "panel/panel_icons.h"
#include "panel/panel_texts.h"

namespace vellod {
namespace {

// The dialog's measures in dialog units.
constexpr int kDialogWidth = 248;
// A dialog unit is a quarter of the average letter width across and an eighth of the line height
// down, so these sizes follow the font.
constexpr int kDialogHeight = 130;
constexpr int kEditWidth = 112;
constexpr int kLabelWidth = 74;
constexpr int kButtonWidth = 42;
constexpr int kButtonHeight = 15;
constexpr int kWebsiteWidth = 97;
constexpr int kWebsiteHeight = 12;
constexpr int kMargin = 11;

// Object names are the decimal identifier, so findChild<...>(Id(n)) finds a control by its number.
QString Id(int id) { return QString::number(id); }

template <typename Widget>
Widget* Named(Widget* widget, int id) {
  widget->setObjectName(Id(id));
  return widget;
}

QLabel* Label(const char* text, int id) { return Named(new QLabel(QString::fromUtf8(text)), id); }

// The separators and the website label have no identifier of their own.
QLabel* Separator(int id) {
  QLabel* label = new QLabel(QString::fromUtf8(kSeparator));
  // Passing 0 leaves the label without an object name.
  if (id != 0) {
    label->setObjectName(Id(id));
  }
  return label;
}

}  // namespace

QSize DialogUnits(const QWidget& widget, int width, int height) {
  QFontMetrics metrics(widget.font());
  // The average width of the letters, as dialog units are reckoned.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  qreal average = metrics.horizontalAdvance(letters) / static_cast<qreal>(letters.size());
  // For example, an average letter width of 7 px and a line height of 16 px turn 248 x 130 units
  // into 434 x 260 px.
  return QSize(qRound(width * average / 4), qRound(height * metrics.height() / 8.0));
}

StatusDialog::StatusDialog(const QString& host_name) {
  setObjectName(Id(kIdStatusDialog));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // The prefix and host name are joined first, then cut to kTitleLimit characters, so a long host
  // name is shortened from its end.
  setWindowTitle((QString::fromUtf8(kTitlePrefix) + host_name).left(kTitleLimit));
  setWindowIcon(ProgramIcon());

  views_ = new QStackedWidget;
  views_->addWidget(MakeCounterView());
  status_text_ = Label(kStartErrorView, kIdStatusText);
  status_text_->setWordWrap(true);
  status_text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The counter view is index 0 and the status text index 1; ShowErrorView switches between them.
  views_->addWidget(status_text_);

  auto* layout = new QVBoxLayout(this);
  // kMargin / 2 is integer division, so the vertical margin is 5 units against 11 across.
  QSize margin = DialogUnits(*this, kMargin, kMargin / 2);
  layout->setContentsMargins(margin.width(), margin.height(), margin.width(), margin.height());
  layout->addWidget(views_);
  layout->addWidget(MakeWebsiteRow());
  layout->addSpacing(margin.height());
  layout->addWidget(MakeButtons());
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setMinimumSize(DialogUnits(*this, kDialogWidth, kDialogHeight));

  // A default button is one of its dialog's: it is made so once it is inside.
  findChild<QPushButton*>(Id(kIdOk))->setDefault(true);
  // Both calls need the fields and restart_, which the Make methods above filled in.
  SetCounterTexts(InitialCounterTexts());
  ShowErrorView(false);
}

QWidget* StatusDialog::MakeCounterView() {
  auto* view = new QWidget;
  auto* grid = new QGridLayout(view);
  grid->setContentsMargins(0, 0, 0, 0);
  struct Row {
    const char* label;
    int label_id;
    int edit_id;
    QLineEdit** edit;
  };
  // Each row holds the address of its member pointer, so the loop can store the created edit into
  // the matching field.
  const Row rows[] = {
      {kRunTimeLabel, kIdRunTimeLabel, kIdRunTime, &run_time_},
      {kConnectionsLabel, kIdConnectionsLabel, kIdConnections, &connections_},
      {kActiveConnectionsLabel, kIdActiveConnectionsLabel, kIdActiveConnections,
       &active_connections_},
      {kRequestsLabel, kIdRequestsLabel, kIdRequests, &requests_},
      {kBytesReceivedLabel, kIdBytesReceivedLabel, kIdBytesReceived, &bytes_received_},
      {kBytesSentLabel, kIdBytesSentLabel, kIdBytesSent, &bytes_sent_},
  };
  int row = 0;
  for (const Row& r : rows) {
    QLabel* label = Label(r.label, r.label_id);
    label->setMinimumWidth(DialogUnits(*this, kLabelWidth, 0).width());
    auto* edit = Named(new QLineEdit, r.edit_id);
    edit->setReadOnly(true);
    // The fields are read-only but can still be clicked and focused, so their text can be selected
    // and copied.
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setMinimumWidth(DialogUnits(*this, kEditWidth, 0).width());
    edit->setAccessibleName(QString::fromUtf8(r.label));
    // The buddy lets the label's mnemonic move focus to its field.
    label->setBuddy(edit);
    *r.edit = edit;
    grid->addWidget(label, row, 0);
    // Separators in this view get consecutive identifiers from kIdFirstSeparator, one for each
    // row.
    grid->addWidget(Separator(kIdFirstSeparator + row), row, 1);
    grid->addWidget(edit, row, 2);
    ++row;
  }
  // Only the field column stretches, so widening the dialog widens the fields and leaves the
  // labels alone.
  grid->setColumnStretch(2, 1);
  return view;
}

QWidget* StatusDialog::MakeWebsiteRow() {
  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 0, 0, 0);
  QLabel* label = new QLabel(QString::fromUtf8(kWebsiteLabel));
  label->setMinimumWidth(DialogUnits(*this, kLabelWidth, 0).width());
  website_ = Named(new QPushButton, kIdWebsite);
  website_->setFlat(true);
  website_->setIcon(WebsiteIcon());
  QSize size = DialogUnits(*this, kWebsiteWidth, kWebsiteHeight);
  website_->setIconSize(size);
  website_->setMinimumSize(size);
  website_->setAccessibleName(QString::fromUtf8(kWebsiteLabel));
  website_->setCursor(Qt::PointingHandCursor);
  connect(website_, &QPushButton::clicked, this, &StatusDialog::WebsitePressed);
  grid->addWidget(label, 0, 0);
  // Passing 0 gives this separator no identifier.
  grid->addWidget(Separator(0), 0, 1);
  grid->addWidget(website_, 0, 2, Qt::AlignLeft);
  grid->setColumnStretch(2, 1);
  return row;
}

QWidget* StatusDialog::MakeButtons() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  QSize size = DialogUnits(*this, kButtonWidth, kButtonHeight);
  auto add = [&](const char* text, int id, void (StatusDialog::*pressed)()) {
    auto* button = Named(new QPushButton(QString::fromUtf8(text)), id);
    button->setMinimumSize(size);
    // With auto-default off, Enter does not follow keyboard focus; only OK, made the default in
    // the constructor, answers it.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, pressed);
    layout->addWidget(button);
    return button;
  };
  add(kOkButton, kIdOk, &StatusDialog::OkPressed);
  add(kConfigureButton, kIdConfigure, &StatusDialog::ConfigurePressed);
  add(kViewDetailButton, kIdViewDetail, &StatusDialog::ViewDetailPressed);
  restart_ = add(kRestartButton, kIdRestart, &StatusDialog::RestartPressed);
  add(kShutDownButton, kIdShutDown, &StatusDialog::ShutDownPressed);
  return row;
}

void StatusDialog::SetCounterTexts(const CounterTexts& texts) {
  run_time_->setText(QString::fromStdString(texts.run_time));
  connections_->setText(QString::fromStdString(texts.connections));
  active_connections_->setText(QString::fromStdString(texts.active_connections));
  requests_->setText(QString::fromStdString(texts.requests));
  bytes_received_->setText(QString::fromStdString(texts.bytes_received));
  bytes_sent_->setText(QString::fromStdString(texts.bytes_sent));
}

CounterTexts StatusDialog::counter_texts() const {
  // The order of the fields must match the member order of CounterTexts.
  return {run_time_->text().toStdString(),           connections_->text().toStdString(),
          active_connections_->text().toStdString(), requests_->text().toStdString(),
          bytes_received_->text().toStdString(),     bytes_sent_->text().toStdString()};
}

void StatusDialog::ShowErrorView(bool error) {
  // widget(0) is the counter view added first in the constructor.
  views_->setCurrentWidget(error ? static_cast<QWidget*>(status_text_) : views_->widget(0));
  restart_->setText(QString::fromUtf8(error ? kStartButton : kRestartButton));
}

bool StatusDialog::error_view() const { return views_->currentWidget() == status_text_; }

void StatusDialog::SetRestartEnabled(bool enabled) { restart_->setEnabled(enabled); }

void StatusDialog::SetWebsiteTip(const QString& address) { website_->setToolTip(address); }

// Escape reaches here; emitting OkPressed instead of calling QDialog::reject leaves the dialog
// open, and the owner decides whether to hide it.
void StatusDialog::reject() { emit OkPressed(); }

void StatusDialog::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open, and the close button is handled the same way as OK.
  event->ignore();
  emit OkPressed();
}

void StatusDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Minimised is emitted only when the minimised bit actually changes, not on other window-state
    // changes such as maximising.
    bool was = change->oldState() & Qt::WindowMinimized;
    bool is = windowState() & Qt::WindowMinimized;
    if (was != is) {
      emit Minimised(is);
    }
  }
  // The base class still gets every event, including the ones handled above.
  QDialog::changeEvent(event);
}

}  // namespace vellod
