#include "panel/launch_program.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QTimer>

extern char** environ;

namespace vellod {
namespace {

constexpr int kReapIntervalMs = 500;

// Collects the exit status of a started program once it has ended, so that it leaves no zombie;
// a program still running when the panel ends is left to the system. The application owns the
// timer until then.
void ReapWhenDone(pid_t pid) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(kReapIntervalMs);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, pid] {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done != 0) {  // ended, or not ours to wait for any more
      timer->deleteLater();
    }
  });
  timer->start();
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t begin = text.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) {
      break;
    }
    size_t end = text.find_first_of(" \t", begin);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    words.emplace_back(text.substr(begin, end - begin));
    at = end;
  }
  return words;
}

// posix_spawn's attribute and file-action records, released however the start ends.
class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t none;
    ::sigemptyset(&none);
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);  // the server ignores it; the started program must not
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setflags(&attributes_,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

int SpawnDetached(const Command& command) {
  if (command.empty() || command.front().empty()) {
    return ENOENT;
  }
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  SpawnSettings settings;
  pid_t pid = 0;
  // Every descriptor of the server is opened close-on-exec, so the program inherits none of its
  // sockets or files.
  int error = ::posix_spawnp(&pid, argv[0], nullptr, settings.attributes(), argv.data(), environ);
  if (error != 0) {
    return error;
  }
  ReapWhenDone(pid);
  return 0;
}

Command BrowserCommand(std::string_view url) { return {"xdg-open", std::string(url)}; }

std::vector<Command> EditorCommands(std::string_view visual, std::string_view editor,
                                    std::string_view path) {
  std::vector<Command> commands;
  std::vector<std::string> words = Words(visual);
  if (words.empty()) {
    words = Words(editor);
  }
  if (!words.empty()) {
    Command in_terminal = {"x-terminal-emulator", "-e"};
    in_terminal.insert(in_terminal.end(), words.begin(), words.end());
    in_terminal.emplace_back(path);
    commands.push_back(std::move(in_terminal));
  }
  commands.push_back({"xdg-open", std::string(path)});
  return commands;
}

std::string AdminSiteAddress(int admin_port) {
  return "http://localhost:" + std::to_string(admin_port) + "/index.html";
}

}  // namespace vellod
