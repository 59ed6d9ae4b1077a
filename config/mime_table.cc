#include "config/mime_table.h"

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/config_reader.h"
#include "base/message_log.h"
#include "base/text.h"

namespace vellod {
namespace {

constexpr size_t kBucketCount = 64;

// One loaded table: the file text that its entries view, the entries (a deque, so an entry never
// moves once placed) and the bucket heads.
struct MimeTable {
  std::string text;
  std::deque<MimeEntry> entries;
  std::array<const MimeEntry*, kBucketCount> buckets{};
};

// Serialises loads; readers never take it.
std::mutex g_load_lock;

// Every table ever loaded. A request may still hold an entry of a superseded table, so none is
// released before the process ends. Guarded by g_load_lock.
std::vector<std::unique_ptr<MimeTable>> g_tables;

// The table in use. A new table is complete before it is published here, so a reader sees either
// the old table or the whole new one.
std::atomic<const MimeTable*> g_current{nullptr};

size_t BucketOf(std::string_view extension) {
  return static_cast<unsigned char>(LowerAscii(extension.front())) & (kBucketCount - 1);
}

// The description: the rest of the line after the separator that ended the icon word, leading
// blanks and tabs skipped; only kept from 2 characters on.
std::string_view DescriptionOf(std::string_view rest) {
  if (!rest.empty()) {
    rest.remove_prefix(1);
  }
  rest = SkipBlanks(rest);
  return rest.size() >= 2 ? rest : std::string_view();
}

// Adds the entries of `table.text` to `table`. Returns false after message 1301 for a line with
// an extension but no type; the entries before it stay.
bool FillTable(MimeTable& table) {
  std::string_view text = table.text;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view rest = text.substr(pos, end - pos);
    pos = end + 1;
    std::string_view extension = NextWord(rest);
    if (extension.empty()) {
      continue;
    }
    std::string_view type = NextWord(rest);
    if (type.empty()) {
      LogMessage(kMsgMimeTypeMissing, extension);
      return false;
    }
    MimeEntry& entry = table.entries.emplace_back();
    entry.extension = extension;
    entry.type = type;
    entry.icon = NextWord(rest);
    if (!entry.icon.empty()) {
      entry.description = DescriptionOf(rest);
    }
    const MimeEntry*& head = table.buckets[BucketOf(extension)];
    entry.next = head;
    head = &entry;
  }
  return true;
}

}  // namespace

int LoadMimeTable(const std::string& path) {
  auto table = std::make_unique<MimeTable>();
  if (ReadConfigText(path, table->text) != 0) {
    return -1;
  }
  bool complete = FillTable(*table);
  std::lock_guard<std::mutex> lock(g_load_lock);
  g_current.store(table.get(), std::memory_order_release);
  g_tables.push_back(std::move(table));
  return complete ? 0 : -1;
}

const MimeEntry* FindMimeEntry(std::string_view extension) {
  const MimeTable* table = g_current.load(std::memory_order_acquire);
  if (table == nullptr || extension.empty()) {
    return nullptr;
  }
  for (const MimeEntry* entry = table->buckets[BucketOf(extension)]; entry != nullptr;
       entry = entry->next) {
    if (EqualsNoCase(entry->extension, extension)) {
      return entry;
    }
  }
  return nullptr;
}

}  // namespace vellod
