#pragma once

// Helpers of the configuration tests: a message catalogue whose texts are just the arguments, so
// that tests can check what each numbered message was written with, and a fixture that loads
// configuration texts from a file of its own directory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "base/message_numbers.h"
#include "config/server_config.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {

// ArgumentCatalogue
//
// While it lives, message N expands to "@" followed by its arguments separated by "|"; the
// catalogue is emptied again at the end.
class ArgumentCatalogue {
 public:
  ArgumentCatalogue() {
    std::string text;
    for (const MessageInfo& info : kMessageTable) {
      AddEntry(text, info.number, info.kinds);
    }
    LoadMessageCatalogueText(text);
  }
  ~ArgumentCatalogue() { LoadMessageCatalogueText(""); }
  ArgumentCatalogue(const ArgumentCatalogue&) = delete;
  ArgumentCatalogue& operator=(const ArgumentCatalogue&) = delete;

 private:
  static void AddEntry(std::string& text, int number, const char* kinds) {
    text += std::to_string(number) + ",@";
    for (const char* kind = kinds; *kind != '\0'; ++kind) {
      text += kind == kinds ? "%" : "|%";
      text += *kind;
    }
    text += "\n";
  }
};

// Messages()
//
// The captured messages as "number" or "number args", e.g. "1327 dir_ctrl|name".
inline std::vector<std::string> Messages(const MessageCapture& capture) {
  std::vector<std::string> result;
  for (const MessageCapture::Entry& entry : capture.entries()) {
    std::string item = std::to_string(entry.number);
    size_t at = entry.line.find('@');
    if (at != std::string::npos) {
      std::string args = entry.line.substr(at + 1);
      if (!args.empty() && args.back() == '\n') {
        args.pop_back();
      }
      if (!args.empty()) {
        item += " " + args;
      }
    }
    result.push_back(item);
  }
  return result;
}

// ConfigFileTest
//
// Loads configuration texts written into the test's own directory; "@" in a text stands for that
// directory. Messages are captured with their arguments.
class ConfigFileTest : public testing::Test {
 protected:
  std::string Expand(std::string text) const {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
      text.replace(at, 1, dir_.path());
      at += dir_.path().size();
    }
    return text;
  }

  std::unique_ptr<ServerConfig> Load(const std::string& text) {
    path_ = dir_.Write("test.cfg", Expand(text));
    return LoadConfiguration(path_, {}, host_name_);
  }

  std::string host_name_;  // the machine's name the loads see

  std::vector<std::string> Messages() const { return vellod::Messages(capture_); }

  // Messages() without those of the log files, whose making is not the loader's business.
  std::vector<std::string> MessagesWithoutLogs() const {
    std::vector<std::string> result;
    for (const std::string& message : Messages()) {
      int number = std::stoi(message);
      bool of_logs = number == kMsgLogFileOpenFailed || number == kMsgLogDefinition ||
                     number == kMsgLogSizeRaised || number == kMsgLogCountRaised ||
                     number == kMsgLogRotation || number == kMsgLogDirectory;
      if (!of_logs) {
        result.push_back(message);
      }
    }
    return result;
  }

  TempDir dir_;
  std::string path_;
  ArgumentCatalogue catalogue_;
  MessageCapture capture_;
};

}  // namespace vellod
