#pragma once

#include <stop_token>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct LogFile;

// The access-log writer. Handler threads render their request's line and append it to the log's
// current buffer in memory; full buffers go into a queue of 512, and one writer thread appends
// them to the files. All logs of the process share one lock (the log lock), one buffer pool and
// one queue, which live as long as the process.

// WriteLogEntry()
//
// Renders `request`'s line for `log` (FormatLogLine()) and appends it to the log's buffer. A
// buffer that the line would take past the log's flush limit, and the buffer of a period that
// `request_time` has left, go to the writer first. Holds the caller up, without dropping the line,
// while the queue is full. Writes nothing for a disabled log (slot -1). Does no file operation and
// allocates nothing.
void WriteLogEntry(LogFile& log, const HttpRequest& request);

// TryWriteLogEntry()
//
// WriteLogEntry() that never waits: when the line needs a place in the writer's full queue, it is
// not written and the result is false (the caller tries again once the writer has made room);
// true once the line is in the log's buffer (or the log is disabled). For handler threads.
bool TryWriteLogEntry(LogFile& log, const HttpRequest& request);

// RegisterLogFile()
//
// Gives `log` a slot of the writer's table with a fresh buffer (sets `slot`). Called once by the
// loader for each enabled log.
void RegisterLogFile(LogFile& log);

// FlushLogFile()
//
// Hands the log's unwritten lines to the writer, gives its slot back (`slot` becomes -1, later
// entries are not written) and returns once every buffer of the log is in its file. When no
// writer thread runs, the calling thread writes the queue itself. Called when a log is released;
// no thread may write entries to `log` any more.
void FlushLogFile(LogFile& log);

// LogWriterThread()
//
// The writer's body: every 100 ms it appends every queued buffer to its file; after 22 quiet
// rounds in a row it also writes the partly filled buffers of every log. Once `stop` is
// requested it writes what is still queued and returns. At most one runs at a time.
void LogWriterThread(std::stop_token stop);

}  // namespace vellod
