#pragma once

// Every numbered message of the server, with the kinds of its arguments in order: 's' text,
// 'd' signed integer, 'u' unsigned integer, 'c' one character. The catalogue file
// config/qorerr.txt must give each number a text whose conversions match these kinds; a test
// ties the two together.
//
// Numbers below 1100 and above 1500 also reach the history file; numbers below 1200 carry a time
// stamp.
// clang-format off
#define VELLOD_MESSAGES(X)                                                            \
  X(kMsgServiceStarted, 1001, "")           /* the HTTP service has started */        \
  X(kMsgServiceStopped, 1002, "")           /* the HTTP service has stopped */        \
  X(kMsgNoEnvironmentValue, 1101, "s")      /* %NAME% without a value: name */        \
  X(kMsgFileReadFailed, 1104, "dd")         /* file read while sending: fd, errno */  \
  X(kMsgFileSendFailed, 1105, "")           /* send failed while sending a range */   \
  X(kMsgAdminListenFailed, 1106, "d")       /* admin listen: socket error */          \
  X(kMsgBindFailed, 1107, "dd")             /* bind on all addresses: port, error */  \
  X(kMsgNoValidPort, 1109, "")              /* no listening address opened */         \
  X(kMsgListenerFailed, 1110, "dd")         /* accept loop ended: port, error */      \
  X(kMsgLogFileOpenFailed, 1111, "s")       /* access log file: path */               \
  X(kMsgSystemError, 1112, "s")             /* system error text */                   \
  X(kMsgAlreadyRunning, 1114, "")           /* another instance runs */               \
  X(kMsgThreadNotCreated, 1116, "s")        /* worker thread: name */                 \
  X(kMsgListenerNotStarted, 1117, "")       /* the HTTP listener could not start */   \
  X(kMsgReport, 1118, "s")                  /* free-text report */                    \
  X(kMsgBindHostFailed, 1119, "sdd")        /* bind on a host: host, port, error */   \
  X(kMsgLogLinesLost, 1120, "sd")           /* log lines lost: path, bytes */         \
  X(kMsgClientConnections, 1121, "sd")      /* client at its limit: address, limit */ \
  X(kMsgSignInsThrottled, 1122, "sd")       /* sign-ins wait: address, failures */    \
  X(kMsgModuleOutputLimit, 1123, "sd")      /* module reply too big: library, limit */ \
  X(kMsgModuleTimeLimit, 1124, "sd")        /* module wait over: library, seconds */  \
  X(kMsgModuleBodyLimit, 1125, "sd")        /* module body too big: module, limit */  \
  X(kMsgConfigUnreadable, 1201, "")         /* configuration file unreadable */       \
  X(kMsgBannerTemplate, 1203, "ss")         /* banner template: file, protocol */     \
  X(kMsgAccessFileMissing, 1207, "s")       /* header/footer file: name */            \
  X(kMsgMimeTypeMissing, 1301, "s")         /* MIME line without type: extension */   \
  X(kMsgDirCtrlLine, 1303, "s")             /* dir_ctrl line refused: control */      \
  X(kMsgDirAccess, 1304, "s")               /* dir_access refused: control */         \
  X(kMsgRedirect, 1305, "")                 /* redirect with < 2 words */             \
  X(kMsgVirtualHostNested, 1306, "")        /* virtualhost inside a block */          \
  X(kMsgVirtualHostClose, 1307, "")         /* /virtualhost outside a block */        \
  X(kMsgLogFormat, 1308, "s")               /* logformat problem: text */             \
  X(kMsgLogDefinition, 1309, "s")           /* log definition: value */               \
  X(kMsgAlias, 1311, "")                    /* alias with < 2 words */                \
  X(kMsgUnknownKey, 1312, "s")              /* unknown key: key */                    \
  X(kMsgLogSizeRaised, 1313, "s")           /* size rotation < 1000: base name */     \
  X(kMsgLogCountRaised, 1314, "s")          /* size rotation < 2 files: base name */  \
  X(kMsgLogRotation, 1315, "s")             /* unknown rotation word: word */         \
  X(kMsgHostNotResolved, 1317, "s")         /* host lookup failed: name */            \
  X(kMsgNoErrorReplies, 1320, "")           /* no reply table or no 500 */            \
  X(kMsgOpenComment, 1321, "s")             /* unterminated comment: path */          \
  X(kMsgNoDocRoot, 1322, "")                /* main record without doc_root */        \
  X(kMsgVirtualHostRepeated, 1323, "s")     /* virtual host name repeated: name */    \
  X(kMsgServerNameCut, 1324, "s")           /* servername > 512: cut value */         \
  X(kMsgDefaultFileLong, 1325, "s")         /* default_file >= 511: first 64... */    \
  X(kMsgBadSize, 1326, "ss")                /* not a positive size: key, word */      \
  X(kMsgBlockName, 1327, "ss")              /* block name too long: key, value */     \
  X(kMsgVirtualHostNoDocRoot, 1328, "s")    /* host without doc_root: name */         \
  X(kMsgControlRepeated, 1329, "s")         /* allow/deny repeat: control */          \
  X(kMsgDocRootRepeated, 1330, "s")         /* second doc_root: value */              \
  X(kMsgDocRootMissing, 1331, "s")          /* doc_root not a directory: value */     \
  X(kMsgLogDirectory, 1333, "s")            /* log directory missing: tested text */  \
  X(kMsgGroupMissing, 1332, "s")            /* unknown user group: name */            \
  X(kMsgValueLong, 1334, "s")               /* value > 4090: value */                 \
  X(kMsgAddressRepeated, 1335, "")          /* main allow/deny repeat */              \
  X(kMsgModuleLine, 1336, "ss")             /* module line refused: module, key */    \
  X(kMsgQuoteMismatch, 1337, "s")           /* logformat quote: "Quote Mismatch" */   \
  X(kMsgModuleRepeated, 1338, "s")          /* module name repeated: name */          \
  X(kMsgHandlersHigh, 1339, "")             /* handlers > 256 */                      \
  X(kMsgHandlersNegative, 1340, "")         /* handlers < 0 */                        \
  X(kMsgListenIpv6, 1341, "ss")             /* IPv6 listen piece: key, piece */       \
  X(kMsgHostName, 1404, "s")                /* the machine's host name */             \
  X(kMsgListening, 1406, "sd")              /* listening: host, port */               \
  X(kMsgConnectionCount, 1501, "d")         /* connections since the start */         \
  X(kMsgRequestCount, 1502, "d")            /* requests since the start */            \
  X(kMsgBytesReceived, 1504, "uu")          /* bytes received: low, high */           \
  X(kMsgBytesSent, 1505, "uu")              /* bytes sent: low, high */
// clang-format on

namespace vellod {

#define VELLOD_MESSAGE_CONSTANT(name, number, kinds) inline constexpr int name = number;
VELLOD_MESSAGES(VELLOD_MESSAGE_CONSTANT)
#undef VELLOD_MESSAGE_CONSTANT

// MessageInfo / kMessageTable
//
// The table above as data, for the catalogue test and for diagnostics.
struct MessageInfo {
  int number;
  const char* kinds;
};

#define VELLOD_MESSAGE_ROW(name, number, kinds) MessageInfo{number, kinds},
inline constexpr MessageInfo kMessageTable[] = {VELLOD_MESSAGES(VELLOD_MESSAGE_ROW)};
#undef VELLOD_MESSAGE_ROW

}  // namespace vellod
