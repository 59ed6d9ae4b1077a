/*
 * Keeps sessions in a singly linked list owned through unique_ptr links, guarded by table.lock,
 * and ties them to a client connection. FindSession parses a "qorsess=id-generation-key" token
 * and, when an entry's id and key match, renews its expiry and copies value, key and id onto the
 * connection. AddSession pushes entries at the head, and RemoveSession and ExpireSessions unlink
 * through the owning link while keeping tail and count right. FinishModuleSession compares the
 * connection's session with what the request holds afterwards and adds or removes entries through
 * the locked calls. ResetSessionTable detaches the whole list under the lock and frees it
 * afterwards.
 */
#include "access/session_table.h"

#include <climits>
#include <cstdint>

#include "http/client_connection.h"

namespace vellod {
namespace {

// The '=' is part of the searched text, so the name must be followed by it. The first occurrence
// anywhere in the text is used.
constexpr std::string_view kTokenName = "qorsess=";

bool IsLeadingBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal number at the start of `text`: leading blanks and one sign allowed, reading stops at
// the first other character. No digits, or a number beyond an int, read as 0.
int ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsLeadingBlank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The limit is INT_MAX + 1 so that "-2147483648" still reaches INT_MIN after negation; the
    // early return also keeps `value` from overflowing int64_t. "2147483648" without a sign passes
    // here and becomes 0 below.
    if (value > static_cast<int64_t>(INT_MAX) + 1) {
      return 0;
    }
  }
  value = negative ? -value : value;
  return value < INT_MIN || value > INT_MAX ? 0 : static_cast<int>(value);
}

struct SessionToken {
  int id = 0;
  int generation = 0;
  int key = 0;
};

// The token in `text`, or false when there is none or it lacks a "-".
bool ParseToken(std::string_view text, SessionToken& token) {
  size_t start = text.find(kTokenName);
  if (start == std::string_view::npos) {
    return false;
  }
  std::string_view rest = text.substr(start + kTokenName.size());
  size_t first = rest.find('-');
  if (first == std::string_view::npos) {
    return false;
  }
  size_t second = rest.find('-', first + 1);
  if (second == std::string_view::npos) {
    return false;
  }
  // Each field ends at its first non-digit, so text after the key, such as "; other=1", is
  // ignored; a field with no digits reads as 0.
  token.id = ReadNumber(rest.substr(0, first));
  token.generation = ReadNumber(rest.substr(first + 1, second - first - 1));
  token.key = ReadNumber(rest.substr(second + 1));
  return true;
}

time_t ExpiryFrom(const SessionTable& table, time_t now) {
  // A timeout of 0 means entries never expire, and their expiry is stored as 0.
  return table.timeout != 0 ? now + table.timeout : 0;
}

// Unlinks the entry that `link` owns (the head or a predecessor's `next`), keeping `tail` right;
// `previous` is the entry that holds `link`, or null for the head.
void Unlink(SessionTable& table, std::unique_ptr<SessionEntry>& link, SessionEntry* previous) {
  // `gone` keeps the entry alive until the link has taken its successor, and frees it when the
  // function returns.
  std::unique_ptr<SessionEntry> gone = std::move(link);
  link = std::move(gone->next);
  if (table.tail == gone.get()) {
    table.tail = previous;
  }
  --table.count;
}

}  // namespace

// Frees the chain one entry at a time, so a long list is not released through nested destructor
// calls.
SessionTable::~SessionTable() {
  while (head) {
    head = std::move(head->next);
  }
}

void ResetSessionTable(SessionTable& table, int timeout) {
  std::unique_ptr<SessionEntry> entries;
  {
    std::lock_guard guard(table.lock);
    entries = std::move(table.head);
    table.tail = nullptr;
    table.count = 0;
    table.added = 0;
    table.timeout = timeout;
  }
  while (entries) {  // freed outside the lock, entry by entry
    entries = std::move(entries->next);
  }
}

bool FindSession(SessionTable& table, std::string_view text, int generation, time_t now,
                 ClientConnection& connection) {
  SessionToken token;
  // Key 0 never matches, since issued keys are nonzero; a parse failure or a different generation
  // skips the search and falls to the miss path.
  bool valid = ParseToken(text, token) && token.key != 0 && token.generation == generation;
  std::lock_guard guard(table.lock);
  for (SessionEntry* entry = valid ? table.head.get() : nullptr; entry != nullptr;
       entry = entry->next.get()) {
    if (entry->id == token.id && entry->key == token.key) {
      entry->expiry = ExpiryFrom(table, now);
      connection.session_value = entry->value;
      connection.session_key = token.key;
      connection.session_id = entry->id;
      return true;
    }
  }
  // On a miss only the value and the id are cleared; the connection's session_key keeps whatever
  // it held.
  connection.session_value = -1;
  connection.session_id = 0;
  return false;
}

void AddSession(SessionTable& table, int id, const ClientConnection& connection, time_t now) {
  auto entry = std::make_unique<SessionEntry>();
  entry->id = id;
  entry->value = connection.session_value;
  entry->key = connection.session_key;
  std::lock_guard guard(table.lock);
  // The expiry is computed under the lock because it reads table.timeout, which
  // ResetSessionTable() changes.
  entry->expiry = ExpiryFrom(table, now);
  ++table.count;
  ++table.added;
  entry->next = std::move(table.head);
  table.head = std::move(entry);
  // The first entry added to an empty table is both head and tail.
  if (table.tail == nullptr) {
    table.tail = table.head.get();
  }
}

int RemoveSession(SessionTable& table, int id, ClientConnection& connection) {
  std::lock_guard guard(table.lock);
  SessionEntry* previous = nullptr;
  for (std::unique_ptr<SessionEntry>* link = &table.head; *link != nullptr; link = &(*link)->next) {
    SessionEntry* entry = link->get();
    // The entry is removed only when the connection's key also matches; the function returns the
    // id, or 0 when nothing was removed.
    if (entry->id == id && entry->key == connection.session_key) {
      Unlink(table, *link, previous);
      connection.session_value = -1;
      return id;
    }
    previous = entry;
  }
  return 0;
}

void ExpireSessions(SessionTable& table, time_t now) {
  std::lock_guard guard(table.lock);
  if (table.timeout == 0) {
    return;  // such entries carry no expiry
  }
  SessionEntry* previous = nullptr;
  std::unique_ptr<SessionEntry>* link = &table.head;
  while (*link != nullptr) {
    // The comparison is strict, so an entry whose expiry equals `now` is kept.
    if ((*link)->expiry < now) {
      Unlink(table, *link, previous);  // the next entry now sits in the same link
      continue;
    }
    previous = link->get();
    link = &(*link)->next;
  }
}

bool FinishModuleSession(SessionTable& table, ClientConnection& connection,
                         const HttpRequest& request, int kept_key, time_t now) {
  // The connection had no session: it takes the request's id and the kept key, and an entry is
  // added only when the request opened a session.
  if (connection.session_id == 0) {
    connection.session_id = request.session_id;
    connection.session_key = kept_key;
    if (request.session_id != 0) {
      AddSession(table, request.session_id, connection, now);
    }
    return false;
  }
  // The request dropped its session: the connection's entry is removed, matched by its own key,
  // and only this path returns true.
  if (request.session_id == 0) {
    RemoveSession(table, connection.session_id, connection);
    connection.session_id = 0;
    return true;
  }
  // The request carries a key other than the kept one: the connection takes the kept key and a new
  // entry is added under the request's id.
  if (request.session_key != kept_key) {
    connection.session_key = kept_key;
    connection.session_id = request.session_id;
    AddSession(table, request.session_id, connection, now);
    return false;
  }
  connection.session_id = request.session_id;
  return false;
}

}  // namespace vellod
