// GET, PUT and DELETE of the same few files at once, through one file cache as the handler threads
// share it: entries are found, filled, taken out and freed while other threads still use them.

#include "response/file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "http/client_connection.h"
#include "platform/confined_files.h"
#include "platform/files.h"
#include "response/reply_test_support.h"
#include "response/serve_file.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

constexpr int kFiles = 3;

// The bytes of version `version` of file `file`: they name both, so a reply that shows another
// file's bytes, or a mix of two versions, is caught.
std::string Content(int file, int version) {
  std::string text = "f" + std::to_string(file) + ":v" + std::to_string(version) + ":";
  text.append(static_cast<size_t>(50 + (version * 997) % 6000), static_cast<char>('a' + file));
  return text + "#";
}

// Whether `body` is a whole version of file `file`.
bool IsVersionOf(const std::string& body, int file) {
  std::string prefix = "f" + std::to_string(file) + ":v";
  if (body.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return body == Content(file, std::atoi(body.c_str() + prefix.size()));
}

int StatusOf(const std::string& reply) {
  return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

// Replaces the file as an upload does: a temporary file renamed over it.
void Replace(const std::string& path, const std::string& bytes, int writer) {
  std::string part = path + ".part-" + std::to_string(writer);
  ASSERT_TRUE(WriteWholeFile(part, bytes).ok());
  ASSERT_EQ(std::rename(part.c_str(), path.c_str()), 0);
}

class CacheStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyText(host_.defaulttype, "text/plain");
    host_.reply_prefix = "HTTP/1.1 200 OK\r\n";
    TheClock().Publish(time(nullptr));
    for (int file = 0; file < kFiles; ++file) {
      paths_.push_back(dir_.path() + "/f" + std::to_string(file) + ".txt");
      Replace(paths_.back(), Content(file, 0), 0);
    }
  }

  // One request's cache step, as static delivery performs it; counts a wrong reply in `wrong_`.
  void Get(int file) {
    char path[268] = {};
    CopyText(path, paths_[static_cast<size_t>(file)]);
    CacheEntry* entry = AcquireEntry(cache_, path, 0, {});
    HttpRequest request{};
    std::shared_ptr<const CachedReply> reply;
    int result = PrepareEntry(cache_, host_, *entry, request, nullptr, reply);
    if (result == kEntryReady) {
      if (!IsVersionOf(reply->bytes.substr(reply->header_length), file)) {
        ++wrong_;
      }
    } else if (result == kEntryMissing) {
      TakeOutEntry(cache_, *entry);
    } else {
      ++wrong_;
    }
    ReleaseEntry(cache_, *entry);
  }

  // The end of an upload: the new file in place, then the path's entry out.
  void Put(int file, int version, int writer) {
    Replace(paths_[static_cast<size_t>(file)], Content(file, version), writer);
    TakeOutPath(cache_, paths_[static_cast<size_t>(file)].c_str());
  }

  // A DELETE as static delivery performs it: the entry found and prepared, the file removed,
  // the path's entry taken out, while other threads may still send from it.
  void Delete(int file) {
    char path[268] = {};
    CopyText(path, paths_[static_cast<size_t>(file)]);
    CacheEntry* entry = AcquireEntry(cache_, path, 0, {});
    HttpRequest request{};
    std::shared_ptr<const CachedReply> reply;
    if (PrepareEntry(cache_, host_, *entry, request, nullptr, reply) < 0) {
      TakeOutEntry(cache_, *entry);
    } else {
      (void)RemoveConfined(entry->path, 0);
      TakeOutPath(cache_, entry->path);
      entry->reply.store(nullptr);
    }
    ReleaseEntry(cache_, *entry);
  }

  TempDir dir_;
  ServerConfig host_;
  FileCache cache_;
  std::vector<std::string> paths_;
  std::atomic<int> wrong_{0};
};

TEST_F(CacheStressTest, GetPutAndDeleteOfTheSameFilesFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      for (int round = 0; round < kRounds; ++round) {
        int file = static_cast<int>(random() % kFiles);
        unsigned what = random() % 20;
        if (what < 14) {
          Get(file);
        } else if (what < 17) {
          Put(file, t * kRounds + round, t);
        } else {
          Delete(file);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong_.load(), 0);
  // Every entry still in use is in the tree; every other one was freed exactly once.
  EXPECT_EQ(cache_.entry_pool.in_use(), cache_.tree.node_count());
  for (int file = 0; file < kFiles; ++file) {
    Put(file, 1, 0);
    Get(file);
  }
  EXPECT_EQ(wrong_.load(), 0);
  EXPECT_EQ(cache_.entry_pool.in_use(), kFiles);
}

// A host and a control that allows DELETE, answering through a socket pair.
class DeleteWhileInUseTest : public ::testing::Test {
 protected:
  DeleteWhileInUseTest() : table_(InstalledTable("vellod-test")) {
    host_.server_name = std::make_shared<ServerName>();
    host_.server_name->servername = "www.example.test";
    host_.reply_prefix = BuildReplyPrefix("vellod-test");
    CopyText(host_.doc_root, root_.path());
    CopyText(host_.defaulttype, "text/plain");
    connection_.socket.Reset(::dup(pair_.server.get()));
    slot_.file_cache = &cache_;
    TheClock().Publish(time(nullptr));
  }

  // Serves `method` of "/" + `name` and returns what the client receives.
  std::string Serve(uint8_t method, const std::string& name) {
    target_ = "/" + name;
    path_ = target_;
    request_ = HttpRequest{};
    request_.method = method;
    request_.uri = target_.data();
    request_.http11 = 1;
    request_.keep_alive = 1;
    request_.file_path = file_path_;
    ServeFile(host_, path_.data(), pair_.server.get(), request_, reply_area_, sizeof reply_area_,
              slot_, connection_, &control_, "");
    std::string reply = pair_.ReadAll();
    pair_ = SocketPair();
    connection_.socket.Reset(::dup(pair_.server.get()));
    return reply;
  }

  ServiceTable table_;
  TempDir root_;
  FileCache cache_;
  SocketPair pair_;
  ServerConfig host_;
  DirControl control_;  // excludes nothing
  TestHandlerContext slot_;
  ClientConnection connection_;
  std::string target_;
  std::string path_;
  HttpRequest request_{};
  char file_path_[kFilePathSize] = {};
  char reply_area_[kReplyReserve * 4];
};

TEST_F(DeleteWhileInUseTest, DeleteAnswersAtOnceAndTheLastUserFreesTheEntry) {
  std::string file = root_.Write("busy.txt", "busy");
  ASSERT_EQ(StatusOf(Serve(kHttpGet, "busy.txt")), 200);
  // Another request is still working with the file's entry.
  char path[268] = {};
  CopyText(path, file);
  CacheEntry* held = AcquireEntry(cache_, path, 0, {});
  std::shared_ptr<const CachedReply> sending;
  HttpRequest other{};
  ASSERT_EQ(PrepareEntry(cache_, host_, *held, other, nullptr, sending), kEntryReady);

  std::future<std::string> deleted =
      std::async(std::launch::async, [&] { return Serve(kHttpDelete, "busy.txt"); });
  ASSERT_EQ(deleted.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  std::string reply = deleted.get();
  EXPECT_EQ(StatusOf(reply), 200) << reply;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(held->users.removed());
  EXPECT_EQ(cache_.tree.node_count(), 0);
  // The other request still sends the reply it holds; its release frees the entry.
  EXPECT_EQ(sending->bytes.substr(sending->header_length), "busy");
  EXPECT_EQ(cache_.entry_pool.in_use(), 1);
  ReleaseEntry(cache_, *held);
  EXPECT_EQ(cache_.entry_pool.in_use(), 0);
  EXPECT_EQ(StatusOf(Serve(kHttpGet, "busy.txt")), 404);
}

}  // namespace
}  // namespace vellod
