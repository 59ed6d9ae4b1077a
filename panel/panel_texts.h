/*
 * The control panel's fixed texts and the numeric identifiers of its dialogs, controls and menu
 * items. They are inline constexpr arrays and ints, so every file that includes this header shares
 * one definition without a source file. The labels, buttons and menu entries use "&" before a
 * letter to mark its keyboard mnemonic.
 */
#pragma once

// The control panel's own texts, exactly as the product shows them (spelling included).

namespace vellod {

// The status dialog.
inline constexpr char kTitlePrefix[] = "Corvanta Web Server running on ";
// A title built from kTitlePrefix plus what follows it counts against this limit as a whole.
inline constexpr int kTitleLimit = 512;  // characters of the whole title
inline constexpr char kRunTimeLabel[] = "Server Run Time";
inline constexpr char kConnectionsLabel[] = "Connections";
inline constexpr char kActiveConnectionsLabel[] = "Active Connections";
inline constexpr char kRequestsLabel[] = "Number of Requests";
inline constexpr char kBytesReceivedLabel[] = "Bytes Received";
inline constexpr char kBytesSentLabel[] = "Bytes Sent";
inline constexpr char kSeparator[] = ":";
inline constexpr char kWebsiteLabel[] = "Visit our website";
// "&OK" shows as OK with the O underlined, and Alt+O presses it.
inline constexpr char kOkButton[] = "&OK";
inline constexpr char kConfigureButton[] = "&Configure";
inline constexpr char kViewDetailButton[] = "&View Detail";
inline constexpr char kRestartButton[] = "&Restart";
inline constexpr char kStartButton[] = "&Start";
inline constexpr char kShutDownButton[] = "&Shut Down";
// Three lines, each separated by a blank one through the doubled \r\n.
inline constexpr char kStartErrorView[] =
    "Error occurred while starting WebServer.\r\n\r\n"
    "Click 'View Details' to view the error.\r\n\r\n"
    "Click 'Start' after rectifying error";
inline constexpr char kZeroCount[] = "0";
// The run time as hours:minutes:seconds, all zero before any counters are read.
inline constexpr char kZeroRunTime[] = "00:00:00";

// The detail dialog.
inline constexpr char kDetailTitle[] = "Corvanta Web Server";

// The tray icon and its menu.
inline constexpr char kTrayTooltip[] = "Corvanta Web Server.";
inline constexpr char kSummaryItem[] = "&Summury";
inline constexpr char kViewDetailItem[] = "&View Detail";
inline constexpr char kConfigureItem[] = "&Configure";
inline constexpr char kRestartItem[] = "&Restart";
// The mnemonic here is D, while the dialog's button "&Shut Down" uses S.
inline constexpr char kShutDownItem[] = "Shut &Down";

// Message boxes: captions and texts.
inline constexpr char kWarningCaption[] = "Warning";
inline constexpr char kQorWarningCaption[] = "Qor Warning";
inline constexpr char kNoQordir[] = "QORDIR environment variable not found";
inline constexpr char kNoReportFile[] = "Report File not found";
inline constexpr char kConfigCannotBeOpened[] = "Qor configration file can not be opened";
inline constexpr char kConfigOpenFailed[] = "Configuration file can not be open due to error";

// Identifiers of the controls and menu items; the widgets carry them as object names.
inline constexpr int kIdOk = 1;
inline constexpr int kIdShutDown = 1001;
inline constexpr int kIdConnections = 1002;
inline constexpr int kIdRequests = 1003;
inline constexpr int kIdBytesSent = 1004;
inline constexpr int kIdBytesReceived = 1005;
inline constexpr int kIdRestart = 1010;
inline constexpr int kIdViewDetail = 1011;
inline constexpr int kIdRunTime = 1012;
inline constexpr int kIdConfigure = 1013;
inline constexpr int kIdActiveConnections = 1014;
inline constexpr int kIdRunTimeLabel = 1015;
inline constexpr int kIdConnectionsLabel = 1016;
inline constexpr int kIdActiveConnectionsLabel = 1017;
inline constexpr int kIdRequestsLabel = 1018;
inline constexpr int kIdBytesReceivedLabel = 1019;
inline constexpr int kIdBytesSentLabel = 1020;
// One separator per label row, six in all. The first row takes 1021 and the sixth takes 1026, so
// the next free number is 1027.
inline constexpr int kIdFirstSeparator = 1021;  // 1021-1026, one per row
inline constexpr int kIdStatusText = 1027;
inline constexpr int kIdWebsite = 1045;
inline constexpr int kIdStatusDialog = 102;
inline constexpr int kIdDetailDialog = 108;
inline constexpr int kIdDetailText = 1014;
inline constexpr int kIdTrayMenu = 130;  // also the tray icon's identifier
// The menu items keep their own range, starting at 32771, apart from the dialog controls' numbers
// in the thousands.
inline constexpr int kIdSummary = 32771;
inline constexpr int kIdShutDownItem = 32772;
inline constexpr int kIdViewDetailItem = 32774;
inline constexpr int kIdRestartItem = 32775;
inline constexpr int kIdConfigureItem = 32776;

}  // namespace vellod
