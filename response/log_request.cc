/*
 * Writes a finished request's line to each of its host's logs and, when the log writer's queue has
 * no room, keeps a parked copy of the request until it does. WriteTo returns a target's bit only
 * when a non-waiting write was refused, so Write returns the bits still pending. LogPark retries
 * just those bits on each Resume and finishes when none remain. On Expire it writes the rest with
 * waiting, so no line is dropped.
 */
#include "response/log_request.h"

#include <ctime>

#include "config/server_config.h"
#include "http/request_copy.h"
#include "logging/log_writer.h"

namespace vellod {
namespace {

// A writer that has not made room in this long is taken to be stuck: the lines are then written
// with a wait, so that none is lost.
constexpr time_t kLogWaitLimit = 60;

unsigned WriteTo(LogFile* log, const HttpRequest& request, unsigned target, bool wait) {
  // A log the host lacks counts as written, so such a target never stays pending.
  if (log == nullptr) {
    return 0;
  }
  if (wait) {
    WriteLogEntry(*log, request);
    return 0;
  }
  return TryWriteLogEntry(*log, request) ? 0 : target;
}

unsigned Write(const HostConfig& host, const HttpRequest& request, unsigned targets, bool wait) {
  unsigned pending = 0;
  if ((targets & kMainLog) != 0) {
    // For example, status 404 goes to the error log when the host has one; status 302, or any
    // status when there is no error log, goes to the access log.
    LogFile* main = host.error_log != nullptr && request.status >= 400 ? host.error_log.get()
                                                                       : host.access_log.get();
    pending |= WriteTo(main, request, kMainLog, wait);
  }
  if ((targets & kRefererLog) != 0) {
    pending |= WriteTo(host.referer_log.get(), request, kRefererLog, wait);
  }
  if ((targets & kBrowserLog) != 0) {
    pending |= WriteTo(host.browser_log.get(), request, kBrowserLog, wait);
  }
  return pending;
}

// A request whose log lines wait for room in the writer's queue.
class LogPark final : public ParkedRequest {
 public:
  LogPark(const HostConfig& host, const HttpRequest& request, unsigned pending)
      : ParkedRequest(std::time(nullptr) + kLogWaitLimit), host_(host), pending_(pending) {
    // The park writes from its own copy of the request and its received bytes.
    CopyRequest(request, request.buffer, static_cast<size_t>(request.received), copy_);
  }

  ParkStep Resume(std::span<char>) override {
    pending_ = Write(host_, copy_.request, pending_, false);
    return pending_ == 0 ? ParkStep::kFinished : ParkStep::kWaiting;
  }

  // Waiting writes always return 0, so nothing remains pending after expiry.
  void Expire() override { pending_ = Write(host_, copy_.request, pending_, true); }

  bool keep_alive() const override { return copy_.request.keep_alive != 0; }
  bool polled() const override { return true; }

 private:
  const HostConfig& host_;
  unsigned pending_;
  RequestCopy copy_;
};

}  // namespace

unsigned LogRequest(const HostConfig& host, const HttpRequest& request, unsigned targets) {
  return Write(host, request, targets, false);
}

std::unique_ptr<ParkedRequest> ParkForLogs(const HostConfig& host, const HttpRequest& request,
                                           unsigned pending) {
  if (pending == 0) {
    return nullptr;
  }
  return std::make_unique<LogPark>(host, request, pending);
}

}  // namespace vellod
