#pragma once

#include <string_view>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct ClientConnection;
struct SessionTable;

// LoadGeneration()
//
// The server's generation for this start: reads the 32-bit little-endian integer at the start of
// install_dir + "/qorsess.dat", adds one, writes it back in place (the file's other bytes stay)
// and returns the new number. A file shorter than 4 bytes counts from 0. Returns -1, creating
// nothing, when the file cannot be opened for reading and writing; session tokens then never
// match.
int LoadGeneration(std::string_view install_dir);

// NewSessionKey()
//
// A fresh key for a module's session: a positive, non-zero int from the system's random source
// (getrandom, some keys drawn at a time), so that no client can guess the key of another's
// session.
int NewSessionKey();

// FindSession()
//
// Searches `text` (a Cookie header) for the session token "qorsess=<id>-<generation>-<key>" and
// attaches the session of `table` it names to `connection`; clears the connection's session when
// there is none. Only tokens of `generation` (this start's) are accepted; a found session is
// renewed on the cached clock.
void FindSession(SessionTable& table, std::string_view text, int generation,
                 ClientConnection& connection);

// FinishModuleSession()
//
// The session step after a module ran for `request` on `connection`, in `table`: starts, renews or
// ends the connection's session from the request's session_id and session_key, `kept_key` being the
// key handed to the module (NewSessionKey(), copied into the request's session_key before the
// module ran). Returns true when the session ended (the connection closes after the reply).
bool FinishModuleSession(SessionTable& table, ClientConnection& connection,
                         const HttpRequest& request, int kept_key);

// ExpireSessions()
//
// Removes the entries of `table` whose expiry has passed, on the cached clock; the clock thread's
// sweep.
void ExpireSessions(SessionTable& table);

}  // namespace vellod
