#pragma once

#include <time.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct ClientConnection;

// SessionEntry
//
// One session of a module: the id the module chose, the value carried between the entry and its
// connection, the key it was handed out with, and when it expires.
struct SessionEntry {
  int id = 0;      // never 0
  int value = -1;  // -1: none
  int key = 0;
  time_t expiry = 0;  // on the cached clock; 0 when sessions never expire
  std::unique_ptr<SessionEntry> next;
};

// SessionTable
//
// The sessions of one run of the service, newest first. Every operation below takes `lock` for
// its whole run; the fields are never touched without it.
struct SessionTable {
  explicit SessionTable(int timeout = 0) : timeout(timeout) {}
  ~SessionTable();  // releases a long list entry by entry, never by deep recursion
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  std::mutex lock;
  std::unique_ptr<SessionEntry> head;  // guarded by lock
  SessionEntry* tail = nullptr;        // guarded by lock
  int count = 0;                       // guarded by lock: entries now in the table
  int added = 0;                       // guarded by lock: entries ever added
  int timeout;                         // guarded by lock: seconds after the last use; 0: never
};

// ResetSessionTable()
//
// Empties the table and sets its timeout, as at the start of a run of the service.
void ResetSessionTable(SessionTable& table, int timeout);

// FindSession()
//
// Searches `text` for "qorsess=" (exact case) followed by "<id>-<generation>-<key>" (decimal
// numbers; leading blanks and a sign allowed, reading stops at the first other character) and
// attaches the newest entry with that id and key to `connection`: its session_id, session_key and
// session_value are set and the entry's expiry is renewed to `now` + timeout. A token without
// both "-", with key 0, or with a generation other than `generation` finds nothing. When nothing
// is found the connection's session_value becomes -1 and its session_id 0. Returns whether a
// session was found.
bool FindSession(SessionTable& table, std::string_view text, int generation, time_t now,
                 ClientConnection& connection);

// AddSession()
//
// Puts a new entry with `id` and the connection's session_value and session_key at the head of
// the table, expiring `now` + timeout. An id already present is added again.
void AddSession(SessionTable& table, int id, const ClientConnection& connection, time_t now);

// RemoveSession()
//
// Removes the newest entry with `id` and the connection's session_key and sets the connection's
// session_value to -1. Returns `id`, or 0 (changing nothing) when there is no such entry.
int RemoveSession(SessionTable& table, int id, ClientConnection& connection);

// ExpireSessions()
//
// Removes every entry whose expiry is earlier than `now`. A table whose sessions never expire is
// left alone.
void ExpireSessions(SessionTable& table, time_t now);

// FinishModuleSession()
//
// The session step after a module ran for `request` on `connection`, `kept_key` being the key
// handed to the module in the request's session_key:
// - the connection had no session: it takes the request's session_id and `kept_key`, and a
//   non-zero id starts a session (AddSession);
// - the module cleared session_id: the connection's entry is removed and its session_id becomes
//   0; returns true, the connection is to close after the reply;
// - the module changed session_key: the connection takes `kept_key` and the id, and a further
//   entry is added (the old one stays until it expires);
// - otherwise the connection takes the request's session_id.
// Returns false except when a session ended.
bool FinishModuleSession(SessionTable& table, ClientConnection& connection,
                         const HttpRequest& request, int kept_key, time_t now);

}  // namespace vellod
