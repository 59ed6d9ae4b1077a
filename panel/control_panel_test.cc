/*
 * Tests the status dialog on its own, then a ControlPanel driving a real server in this process.
 * The dialog tests find each control by its numeric object name and check its text, its visibility
 * and the error view. PanelTest gives each test its own installation with two free loopback ports
 * written into its configuration and points QORDIR at it. It also swaps program launching and tray
 * detection for a recorder and a flag that the test sets. Each panel test starts the panel,
 * follows StartEnded and Finished through signal spies, and checks what the panel does against
 * real HTTP traffic and the server log.
 */
#include "panel/control_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "panel/detail_dialog.h"
#include "panel/panel_texts.h"
#include "panel/server_panel_host.h"
#include "panel/status_dialog.h"
#include "server/server_state.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

// The longest a start, restart or shutdown may take before a spy must have seen it.
constexpr int kStartWaitMs = 20000;
// The longest wait for a dialog refresh or for a message box to appear.
constexpr int kRefreshWaitMs = 5000;

template <typename Widget>
Widget* Find(QWidget& parent, int id) {
  // Each control's object name is its identifier as decimal text; the result is null when no child
  // of that type has the name.
  return parent.findChild<Widget*>(QString::number(id));
}

// The message boxes on screen now.
std::vector<QMessageBox*> MessageBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // A closed box may stay among the top-level widgets, so only visible ones count.
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
      boxes.push_back(box);
    }
  }
  return boxes;
}

// Waits for one message box and closes it; returns its caption and text ("" when none came).
std::pair<QString, QString> TakeMessage() {
  // qWaitFor processes events while it polls, so a box opened by the panel's own handlers gets the
  // chance to show.
  if (!QTest::qWaitFor([] { return !MessageBoxes().empty(); }, kRefreshWaitMs)) {
    return {};
  }
  // With several boxes open, the first in the top-level list is taken; its caption and text are
  // read before it closes.
  QMessageBox* box = MessageBoxes().front();
  std::pair<QString, QString> seen{box->windowTitle(), box->text()};
  box->close();
  // Lets the close take effect, so a following TakeMessage finds the next box rather than this one
  // again.
  QApplication::processEvents();
  return seen;
}

// Its size, 31 bytes, is what the server receives for each request in the counter test.
std::string GetRequest() { return "GET / HTTP/1.1\r\nHost: panel\r\n\r\n"; }

// --- The status dialog on its own ---------------------------------------------------------------

TEST(StatusDialogTest, EveryControlCarriesItsIdentifierAndText) {
  // The host name given here ends the window title.
  StatusDialog dialog("panelhost");
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Corvanta Web Server running on panelhost");
  EXPECT_EQ(dialog.objectName(), "102");
  EXPECT_FALSE(dialog.windowIcon().isNull());

  struct Text {
    int id;
    const char* text;
  };
  // Six captions and six colon separators, each a visible label.
  constexpr Text kLabels[] = {
      {1015, "Server Run Time"},
      {1016, "Connections"},
      {1017, "Active Connections"},
      {1018, "Number of Requests"},
      {1019, "Bytes Received"},
      {1020, "Bytes Sent"},
      {1021, ":"},
      {1022, ":"},
      {1023, ":"},
      {1024, ":"},
      {1025, ":"},
      {1026, ":"},
  };
  for (const Text& t : kLabels) {
    SCOPED_TRACE(t.id);
    QLabel* label = Find<QLabel>(dialog, t.id);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), t.text);
    EXPECT_TRUE(label->isVisible());
  }
  // The run time and the five counts, all read-only before any refresh.
  constexpr Text kEdits[] = {{1012, "00:00:00"}, {1002, "0"}, {1014, "0"},
                             {1003, "0"},        {1005, "0"}, {1004, "0"}};
  for (const Text& t : kEdits) {
    SCOPED_TRACE(t.id);
    QLineEdit* edit = Find<QLineEdit>(dialog, t.id);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), t.text);
    EXPECT_TRUE(edit->isReadOnly());
  }
  // Identifier 1045 is the only button with no text; it is flat and shows an icon instead.
  constexpr Text kButtons[] = {{1, "&OK"},         {1013, "&Configure"}, {1011, "&View Detail"},
                               {1010, "&Restart"}, {1001, "&Shut Down"}, {1045, ""}};
  for (const Text& t : kButtons) {
    SCOPED_TRACE(t.id);
    QPushButton* button = Find<QPushButton>(dialog, t.id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), t.text);
    EXPECT_TRUE(button->isVisible());
  }
  EXPECT_TRUE(Find<QPushButton>(dialog, 1)->isDefault());
  EXPECT_TRUE(Find<QPushButton>(dialog, 1045)->isFlat());
  EXPECT_FALSE(Find<QPushButton>(dialog, 1045)->icon().isNull());
  // The status label stays hidden until the error view is shown.
  EXPECT_FALSE(Find<QLabel>(dialog, 1027)->isVisible());
}

TEST(StatusDialogTest, ErrorViewReplacesTheCountersAndOffersStart) {
  StatusDialog dialog("panelhost");
  dialog.show();
  // The error view hides the counters and captions, shows the status text and renames Restart to
  // Start.
  dialog.ShowErrorView(true);
  QLabel* status = Find<QLabel>(dialog, 1027);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text(), kStartErrorView);
  EXPECT_FALSE(Find<QLineEdit>(dialog, 1012)->isVisible());
  EXPECT_FALSE(Find<QLabel>(dialog, 1015)->isVisible());
  EXPECT_EQ(Find<QPushButton>(dialog, 1010)->text(), "&Start");

  // Leaving the error view restores the counters and the Restart text on the same button.
  dialog.ShowErrorView(false);
  EXPECT_FALSE(status->isVisible());
  EXPECT_TRUE(Find<QLineEdit>(dialog, 1012)->isVisible());
  EXPECT_EQ(Find<QPushButton>(dialog, 1010)->text(), "&Restart");
}

TEST(StatusDialogTest, ClosingOrEscapeCountsAsOk) {
  StatusDialog dialog("panelhost");
  dialog.show();
  QSignalSpy ok(&dialog, &StatusDialog::OkPressed);
  // Closing, Escape and the OK button each emit OkPressed once, and none of them hides the dialog
  // here.
  dialog.close();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QTest::mouseClick(Find<QPushButton>(dialog, 1), Qt::LeftButton);
  EXPECT_EQ(ok.count(), 3);
  EXPECT_TRUE(dialog.isVisible());  // what OK does is the panel's business
}

// --- The panel over this process's server -------------------------------------------------------

// A panel on a private installation with free ports. Programs it would start are recorded
// instead, and whether the desktop has a tray is the test's choice.
class PanelTest : public testing::Test {
 protected:
  void SetUp() override {
    http_port_ = FreePort();
    admin_port_ = FreePort();
    // Draws again until the two ports differ, since the HTTP and administration listeners cannot
    // share one.
    while (admin_port_ == http_port_) {
      admin_port_ = FreePort();
    }
    install_.SetConfigValue("/config/qorhttp.cfg", "httplisten",
                            "127.0.0.1:" + std::to_string(http_port_));
    install_.SetConfigValue("/config/admin.cfg", "httplisten",
                            "127.0.0.1:" + std::to_string(admin_port_));
    ::setenv("QORDIR", install_.dir().c_str(), 1);
    // The host works over state_, which tests write directly (kRestartRequested,
    // kShutdownRequested) to act as the administration or a stop signal would.
    host_ = std::make_unique<ServerPanelHost>(state_);
  }

  // Shuts the server down before the panel goes, then closes any message box left open so that
  // none reaches the next test.
  void TearDown() override {
    if (panel_ != nullptr) {
      panel_->ShutDownNow();
      panel_.reset();
    }
    while (!MessageBoxes().empty()) {
      TakeMessage();
    }
  }

  // Makes the panel and starts it; true when the first start ended with `result`.
  bool StartPanel(int result = 0) {
    PanelSetting setting;
    setting.host_name = "panelhost";
    // Read at each call, so a test sets tray_available_ before StartPanel.
    setting.tray_available = [this] { return tray_available_; };
    // Records each command instead of starting it and returns launch_error_: 0 for success, or an
    // errno such as ENOENT, which the panel then reports.
    setting.launch = [this](const Command& command) {
      launched_.push_back(command);
      return launch_error_;
    };
    // Every variable reads empty, so there is no $VISUAL or $EDITOR and the configuration is
    // opened with xdg-open alone.
    setting.environment = [](const char*) { return QString(); };
    setting.website = "https://maker.example/";
    const char* command_line[] = {"vellod", nullptr};
    panel_ = std::make_unique<ControlPanel>(
        host_->table(), ServerInitArguments(1, const_cast<char**>(command_line)), setting);
    // The spies are made before Start so that the first StartEnded is not missed.
    starts_ = std::make_unique<QSignalSpy>(&panel_->service(), &ServiceControl::StartEnded);
    finished_ = std::make_unique<QSignalSpy>(panel_.get(), &ControlPanel::Finished);
    panel_->Start();
    // StartEnded carries the kind of start first and its result second; 0 is success and -1 a
    // failed start.
    return WaitStarts(1) && starts_->at(0).at(1).toInt() == result;
  }

  bool WaitStarts(int count) {
    // At least `count`, so a later start that has already ended does not make the wait fail.
    return QTest::qWaitFor([&] { return starts_->count() >= count; }, kStartWaitMs);
  }

  QString EditText(int id) { return Find<QLineEdit>(panel_->dialog(), id)->text(); }

  bool Serves() {
    // True only when the HTTP port answers the request with status 200.
    HttpReply reply = Exchange(http_port_, GetRequest());
    return reply.status == 200;
  }

  // Counts the messages with this number in the server log of the test's installation.
  int LogCount(int number) {
    return CountLogMessages(install_.ReadFile("/admin/qorserver.log"), number);
  }

  TestInstallation install_;
  ServerState state_;
  std::unique_ptr<ServerPanelHost> host_;
  uint16_t http_port_ = 0;
  uint16_t admin_port_ = 0;
  bool tray_available_ = true;
  int launch_error_ = 0;
  std::vector<Command> launched_;
  // Declared after host_ and state_, so it is destroyed before them; the spies are declared after
  // it and go first.
  std::unique_ptr<ControlPanel> panel_;
  std::unique_ptr<QSignalSpy> starts_;
  std::unique_ptr<QSignalSpy> finished_;
};

TEST_F(PanelTest, CountersFollowTheRequestsOfTheRunningServer) {
  ASSERT_TRUE(StartPanel());
  EXPECT_TRUE(panel_->dialog().isVisible());
  EXPECT_FALSE(panel_->dialog().error_view());
  EXPECT_EQ(panel_->dialog().windowTitle(), "Corvanta Web Server running on panelhost");

  // One connection stays open; two more come and go.
  RawConnection kept(http_port_);
  ASSERT_TRUE(kept.Send(GetRequest()));
  HttpReply first = kept.ReadReply();
  ASSERT_EQ(first.status, 200);
  // The 4 counts the CRLF CRLF that ends the header, which head does not include.
  uint64_t sent = first.head.size() + 4 + first.body.size();
  for (int i = 0; i < 2; ++i) {
    HttpReply reply = Exchange(http_port_, GetRequest());
    ASSERT_EQ(reply.status, 200);
    sent += reply.head.size() + 4 + reply.body.size();
  }
  // Three requests of 31 bytes each make 93 bytes received.
  uint64_t received = 3 * GetRequest().size();

  CounterTexts expected;
  expected.connections = "3";
  // The kept connection is the only one still open, so one is active out of three made.
  expected.active_connections = "1";
  expected.requests = "3";
  expected.bytes_received = GroupThousands(std::to_string(received));
  expected.bytes_sent = GroupThousands(std::to_string(sent));
  // Above 999 the sent text holds at least one comma, so the grouping is tested too.
  ASSERT_GT(sent, 999u);  // the texts are grouped
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        CounterTexts shown = panel_->dialog().counter_texts();
        // The run time changes every second, so it is copied from what is shown and only the five
        // counts are compared.
        expected.run_time = shown.run_time;
        return shown == expected;
      },
      kRefreshWaitMs))
      << panel_->dialog().counter_texts().requests << " requests, "
      << panel_->dialog().counter_texts().active_connections << " active";
  // Zero-padded texts of fixed width compare as strings in the same order as the times.
  EXPECT_TRUE(QTest::qWaitFor([&] { return EditText(kIdRunTime) >= "00:00:02"; }, kRefreshWaitMs));
}

TEST_F(PanelTest, RestartButtonStartsTheServerAgainWithoutHoldingTheWindow) {
  ASSERT_TRUE(StartPanel());
  QPushButton* restart = Find<QPushButton>(panel_->dialog(), kIdRestart);
  EXPECT_TRUE(restart->isEnabled());
  QTest::mouseClick(restart, Qt::LeftButton);
  // The click returns at once: the restart runs while the window goes on.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !restart->isEnabled(); }, 1000));
  ASSERT_TRUE(WaitStarts(2));
  // The second start is a restart that succeeded.
  EXPECT_EQ(starts_->at(1).at(0).toInt(), ServiceControl::kRestart);
  EXPECT_EQ(starts_->at(1).at(1).toInt(), 0);
  EXPECT_TRUE(restart->isEnabled());
  EXPECT_EQ(restart->text(), "&Restart");
  // The message numbered 1001 has appeared once for each of the two starts.
  EXPECT_EQ(LogCount(1001), 2);
  EXPECT_TRUE(Serves());
}

TEST_F(PanelTest, RestartAskedByTheAdministrationIsCarriedOutWithinASecondOrTwo) {
  ASSERT_TRUE(StartPanel());
  // Writing the shared run state stands in for a restart asked for by the administration; the
  // panel must act on it within four seconds.
  state_.run_state = kRestartRequested;
  ASSERT_TRUE(QTest::qWaitFor([&] { return starts_->count() >= 2; }, 4000));
  EXPECT_EQ(starts_->at(1).at(0).toInt(), ServiceControl::kRestart);
  EXPECT_EQ(LogCount(1001), 2);
  EXPECT_TRUE(Serves());
}

TEST_F(PanelTest, ShutDownStopsTheServerAndEndsThePanel) {
  ASSERT_TRUE(StartPanel());
  QTest::mouseClick(Find<QPushButton>(panel_->dialog(), kIdShutDown), Qt::LeftButton);
  // Finished is emitted once, with 0, after the server has stopped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished_->count() == 1; }, kStartWaitMs));
  EXPECT_EQ(finished_->at(0).at(0).toInt(), 0);
  EXPECT_TRUE(panel_->shut_down());
  EXPECT_EQ(state_.run_state.load(), kShutdownRequested);
  // The HTTP port no longer accepts connections.
  EXPECT_FALSE(RawConnection(http_port_).connected());
  EXPECT_FALSE(panel_->dialog().isVisible());
  EXPECT_EQ(LogCount(1002), 1);
}

TEST_F(PanelTest, StopSignalEndsThePanelAsShutDownDoes) {
  ASSERT_TRUE(StartPanel());
  state_.run_state = kShutdownRequested;  // what SIGTERM does
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished_->count() == 1; }, kStartWaitMs));
  EXPECT_FALSE(RawConnection(http_port_).connected());
}

TEST_F(PanelTest, FailedFirstStartWarnsShowsTheErrorViewAndStartsLater) {
  // Without doc_root the first start fails and ends with -1.
  install_.RemoveConfigKey("/config/qorhttp.cfg", "doc_root");
  ASSERT_TRUE(StartPanel(-1));
  // The failed first start opens a box with the caption Warning.
  EXPECT_EQ(TakeMessage().first, "Warning");
  EXPECT_TRUE(panel_->dialog().error_view());
  QLabel* status = Find<QLabel>(panel_->dialog(), kIdStatusText);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text(), kStartErrorView);
  QPushButton* start = Find<QPushButton>(panel_->dialog(), kIdRestart);
  EXPECT_EQ(start->text(), "&Start");

  // The configuration goes to an editor, and a failed start of it is told.
  launch_error_ = ENOENT;
  QTest::mouseClick(Find<QPushButton>(panel_->dialog(), kIdConfigure), Qt::LeftButton);
  std::string config = install_.Path("/config/qorhttp.cfg");
  EXPECT_EQ(launched_, (std::vector<Command>{{"xdg-open", config}}));
  EXPECT_EQ(TakeMessage(),
            std::make_pair(QString("Qor Warning"),
                           QString("Configuration file can not be open due to error")));
  EXPECT_EQ(TakeMessage(), std::make_pair(QString(), QString("No such file or directory")));

  // Putting doc_root back lets the Start button bring the server up.
  install_.SetConfigValue("/config/qorhttp.cfg", "doc_root", "%QORDIR%/htdocs");
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(WaitStarts(2));
  EXPECT_EQ(starts_->at(1).at(1).toInt(), 0);
  EXPECT_FALSE(panel_->dialog().error_view());
  EXPECT_EQ(start->text(), "&Restart");
  EXPECT_TRUE(Serves());

  // The first start decides for good: still the editor, not the administration site.
  launch_error_ = 0;
  launched_.clear();
  QTest::mouseClick(Find<QPushButton>(panel_->dialog(), kIdConfigure), Qt::LeftButton);
  EXPECT_EQ(launched_, (std::vector<Command>{{"xdg-open", config}}));
  // With the launch succeeding, no box opens.
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(PanelTest, ConfigureOpensTheAdministrationSiteWhileTheServerRuns) {
  ASSERT_TRUE(StartPanel());
  // While the server runs, Configure opens the administration site in the browser, and the flat
  // button opens the website from the setting.
  QTest::mouseClick(Find<QPushButton>(panel_->dialog(), kIdConfigure), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(panel_->dialog(), kIdWebsite), Qt::LeftButton);
  std::string site = "http://localhost:" + std::to_string(admin_port_) + "/index.html";
  EXPECT_EQ(launched_,
            (std::vector<Command>{{"xdg-open", site}, {"xdg-open", "https://maker.example/"}}));
  // The administration port really serves the start page.
  EXPECT_EQ(Exchange(admin_port_, "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n").status,
            200);
}

TEST_F(PanelTest, DetailShowsTheServerLogAndWhatTheServerWritesWhileItIsOpen) {
  ASSERT_TRUE(StartPanel());
  QTest::mouseClick(Find<QPushButton>(panel_->dialog(), kIdViewDetail), Qt::LeftButton);
  DetailDialog* detail = panel_->detail();
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->isVisible());
  EXPECT_EQ(detail->windowTitle(), "Corvanta Web Server");
  // When the dialog opens it shows the whole log file as it stands.
  EXPECT_EQ(detail->text().toStdString(), install_.ReadFile("/admin/qorserver.log"));
  EXPECT_EQ(CountLogMessages(detail->text().toStdString(), 1001), 1);

  // The restart goes through the service directly, and the dialog's timer must bring in the new
  // lines.
  ASSERT_TRUE(panel_->service().Restart());
  ASSERT_TRUE(WaitStarts(2));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return CountLogMessages(detail->text().toStdString(), 1001) == 2; }, kRefreshWaitMs));
  EXPECT_EQ(CountLogMessages(detail->text().toStdString(), 1002), 1);
  auto* view = detail->findChild<QPlainTextEdit*>("1014");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isReadOnly());
  // The view was at its end and follows the added lines, so it stays scrolled to the bottom.
  EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

TEST_F(PanelTest, DetailWithoutTheLogSaysSo) {
  ASSERT_TRUE(StartPanel());
  // With the log gone, ViewDetail opens a box instead of a dialog.
  std::remove(install_.Path("/admin/qorserver.log").c_str());
  panel_->ViewDetail();
  EXPECT_EQ(TakeMessage(), std::make_pair(QString(), QString("Report File not found")));
  EXPECT_EQ(panel_->detail(), nullptr);
}

TEST_F(PanelTest, TrayMenuCarriesTheCommands) {
  ASSERT_TRUE(StartPanel());
  CTrayIcon& tray = panel_->tray();
  EXPECT_EQ(tray.icon().toolTip(), "Corvanta Web Server.");
  EXPECT_FALSE(tray.icon().icon().isNull());
  QMenu& menu = tray.menu();
  EXPECT_EQ(menu.objectName(), "130");
  std::vector<std::pair<QString, QString>> items;
  for (QAction* action : menu.actions()) {
    items.emplace_back(action->objectName(), action->isSeparator() ? "-" : action->text());
  }
  std::vector<std::pair<QString, QString>> expected = {{"32771", "&Summury"},
                                                       {"32774", "&View Detail"},
                                                       {"", "-"},
                                                       {"32776", "&Configure"},
                                                       {"", "-"},
                                                       {"32775", "&Restart"},
                                                       {"32772", "Shut &Down"}};
  EXPECT_EQ(items, expected);
  // Summary is the default item, which a double click on the icon also triggers.
  EXPECT_EQ(menu.defaultAction(), tray.item(kIdSummary));

  // OK hides the window into the tray; Summury and a double click bring it back.
  QTest::mouseClick(Find<QPushButton>(panel_->dialog(), kIdOk), Qt::LeftButton);
  EXPECT_FALSE(panel_->dialog().isVisible());
  tray.item(kIdSummary)->trigger();
  EXPECT_TRUE(panel_->dialog().isVisible());
  // Closing the window also only hides it.
  panel_->dialog().close();
  EXPECT_FALSE(panel_->dialog().isVisible());
  emit tray.icon().activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(panel_->dialog().isVisible());

  tray.item(kIdViewDetailItem)->trigger();
  ASSERT_NE(panel_->detail(), nullptr);
  EXPECT_TRUE(panel_->detail()->isVisible());

  tray.item(kIdConfigureItem)->trigger();
  ASSERT_EQ(launched_.size(), 1u);
  // The command's second word is the URL it opens.
  EXPECT_EQ(launched_[0][1], "http://localhost:" + std::to_string(admin_port_) + "/index.html");

  tray.item(kIdRestartItem)->trigger();
  ASSERT_TRUE(WaitStarts(2));
  EXPECT_EQ(starts_->at(1).at(1).toInt(), 0);

  tray.item(kIdShutDownItem)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished_->count() == 1; }, kStartWaitMs));
  // Once the panel has finished, the tray icon is hidden.
  EXPECT_FALSE(tray.icon().isVisible());
}

TEST_F(PanelTest, WithoutATrayTheWindowMinimisesInsteadOfHiding) {
  tray_available_ = false;
  ASSERT_TRUE(StartPanel());
  StatusDialog& dialog = panel_->dialog();
  // Without a tray, OK and close minimise the window, which stays visible so it can still be
  // reached.
  QTest::mouseClick(Find<QPushButton>(dialog, kIdOk), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.isMinimized());
  dialog.showNormal();
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.isMinimized());
  // ShowSummary brings the minimised window back to normal.
  panel_->ShowSummary();
  EXPECT_FALSE(dialog.isMinimized());
}

}  // namespace
}  // namespace vellod
