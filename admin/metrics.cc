/*
 * Exposes the service's statistics as Prometheus text. FormatMetrics builds the body from one
 * ServiceSnapshot: service-wide gauges and counters first, one listen_info sample per listening
 * address, the admin port only when it is set, then five per-handler families through PerHandler,
 * each with its HELP and TYPE lines before its samples. AnswerMetrics takes a fresh snapshot and
 * the start time from the admin context, writes its own HTTP head around the body and sends both
 * through SendData.
 */
#include "admin/metrics.h"

#include "base/http_date.h"
#include "response/module_step.h"
#include "response/send_data.h"

namespace vellod {
namespace {

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  // Example: a"b\c becomes a\"b\\c, and a line feed becomes the two characters backslash and n.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void Family(std::string& out, std::string_view name, std::string_view type,
            std::string_view help) {
  // HELP comes before TYPE; the help text is written as is, not escaped.
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Empty labels leave out the braces: ("vellod_up", "", 1) gives "vellod_up 1\n".
void Sample(std::string& out, std::string_view name, std::string_view labels, uint64_t value) {
  out.append(name);
  if (!labels.empty()) {
    out.append("{").append(labels).append("}");
  }
  out.append(" ").append(std::to_string(value)).append("\n");
}

// Handlers are labelled from 1 in snapshot order; `get` picks the counter for each sample. With no
// handlers, only the HELP and TYPE lines are written.
template <typename Get>
void PerHandler(std::string& out, const ServiceSnapshot& snapshot, std::string_view name,
                std::string_view type, std::string_view help, Get get) {
  Family(out, name, type, help);
  for (size_t i = 0; i < snapshot.handlers.size(); ++i) {
    std::string labels = "handler=\"" + std::to_string(i + 1) + "\"";
    Sample(out, name, labels, get(snapshot.handlers[i]));
  }
}

}  // namespace

std::string FormatMetrics(const ServiceSnapshot& snapshot, time_t started, time_t now) {
  std::string out;
  Family(out, "vellod_up", "gauge", "Whether the HTTP service runs (1) or is stopped (0).");
  Sample(out, "vellod_up", "", snapshot.running ? 1 : 0);
  Family(out, "vellod_start_time_seconds", "gauge",
         "When the server process started, in seconds since 1970.");
  Sample(out, "vellod_start_time_seconds", "", static_cast<uint64_t>(started));
  Family(out, "vellod_uptime_seconds", "gauge", "Seconds since the server process started.");
  // Clamped to 0 when the clock reads earlier than the start; started 1000 and now 1100 give 100.
  Sample(out, "vellod_uptime_seconds", "",
         now > started ? static_cast<uint64_t>(now - started) : 0);
  Family(out, "vellod_handlers", "gauge", "Handler threads of the HTTP service.");
  Sample(out, "vellod_handlers", "", snapshot.handlers.size());
  Family(out, "vellod_accepted_connections_total", "counter",
         "Connections accepted since the HTTP service started.");
  Sample(out, "vellod_accepted_connections_total", "",
         static_cast<uint64_t>(snapshot.connection_count));
  Family(out, "vellod_listen_info", "gauge", "The listening addresses of the HTTP service.");
  // An address with an empty host is still listed, with address="".
  for (const ListenAddress& address : snapshot.listen) {
    std::string labels = "address=\"" + LabelValue(address.host) + "\",port=\"" +
                         std::to_string(address.port) + "\",protocol=\"" +
                         LabelValue(address.protocol) + "\"";
    Sample(out, "vellod_listen_info", labels, 1);
  }
  // A port of 0 leaves out the whole family, including its HELP and TYPE lines.
  if (snapshot.admin_port != 0) {
    Family(out, "vellod_admin_port", "gauge", "The port of the administration site.");
    Sample(out, "vellod_admin_port", "", static_cast<uint64_t>(snapshot.admin_port));
  }
  PerHandler(out, snapshot, "vellod_handler_connections", "gauge",
             "Connections a handler holds now.",
             [](const HandlerCounters& c) { return static_cast<uint64_t>(c.connections); });
  PerHandler(out, snapshot, "vellod_handler_requests_total", "counter",
             "Requests a handler received.",
             [](const HandlerCounters& c) { return static_cast<uint64_t>(c.requests); });
  PerHandler(out, snapshot, "vellod_handler_replies_total", "counter",
             "Replies (sends) a handler made.",
             [](const HandlerCounters& c) { return static_cast<uint64_t>(c.replies); });
  PerHandler(out, snapshot, "vellod_handler_received_bytes_total", "counter",
             "Request bytes a handler received.",
             [](const HandlerCounters& c) { return c.bytes_received; });
  PerHandler(out, snapshot, "vellod_handler_sent_bytes_total", "counter",
             "Reply bytes a handler sent.",
             [](const HandlerCounters& c) { return c.bytes_sent; });
  return out;
}

int AnswerMetrics(HttpRequest& request, HandlerContext* slot, ClientConnection* connection) {
  const AdminContext& context = TheAdminContext();
  std::string body = FormatMetrics(TakeSnapshot(), context.started, ::time(nullptr));
  char date[kHttpDateSize];
  FormatHttpDate(date, 0);
  std::string head = "HTTP/1.1 200 OK\r\nDate: ";
  head.append(date);
  head.append("\r\nServer: ");
  // The server name is cut to 200 characters; without one, the header value stays empty.
  if (request.server_name != nullptr) {
    head.append(std::string_view(request.server_name).substr(0, 200));
  }
  head.append("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
              "Cache-Control: no-cache\r\nContent-Length: ");
  head.append(std::to_string(body.size()));
  // A kept-alive connection gets no Connection header; any other gets "Connection: close".
  head.append(request.keep_alive ? "\r\n" : "\r\nConnection: close\r\n");
  // The blank line ends the head; Content-Length above already counts the whole body.
  head.append("\r\n");
  SendData(request.socket, head.data(), static_cast<int>(head.size()), slot, connection);
  // A HEAD request gets the head with the full Content-Length but no body.
  if ((request.method & kHttpHead) == 0) {
    SendData(request.socket, body.data(), static_cast<int>(body.size()), slot, connection);
  }
  request.param_count = 0;
  // Counts head plus body, even when a HEAD request was sent no body.
  request.reply_bytes = static_cast<int32_t>(head.size() + body.size());
  return kStatusSentByModule;
}

}  // namespace vellod
