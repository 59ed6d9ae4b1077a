/* The meeting point of the program and the control panel library. The program loads the panel
 * library at run time, fills one PanelHost with the server's operations and hands it to the
 * library's single export, vellod_panel_run(). The library reaches the server through this table
 * only: it links the toolkit and nothing of the server, and the program links nothing of the
 * toolkit. Plain C, so that neither side depends on the other's C++ types. */
#ifndef VELLOD_PANEL_PANEL_HOST_H_
#define VELLOD_PANEL_PANEL_HOST_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The table's layout version; a library built for another layout refuses to run. */
#define VELLOD_PANEL_HOST_VERSION 1

/* vellod_panel_run()'s result when no window could be opened (no usable display, another layout
 * version): the server was not touched and the program goes on without a panel. */
#define VELLOD_PANEL_UNAVAILABLE (-100)

/* The name of the library's export and its type. */
#define VELLOD_PANEL_ENTRY "vellod_panel_run"

/* The counters of the running service, read together. */
typedef struct PanelCounters {
  int64_t run_seconds;        /* since the last start or restart began */
  int64_t connections;        /* connections accepted since the last start */
  int64_t active_connections; /* connections open now */
  int64_t requests;           /* requests since the last start */
  uint64_t bytes_received;
  uint64_t bytes_sent;
} PanelCounters;

/* Every operation takes the table's `server` as its first argument and may be called from any
 * thread of the panel. The three sequences (start, restart, shut_down) block until they are done
 * and are never called by two threads at once; the others return at once. Texts go into the
 * caller's buffer of `size` bytes, cut and always terminated; they return the full length of the
 * text (0: none). */
typedef struct PanelHost {
  int version;  /* VELLOD_PANEL_HOST_VERSION */
  void* server; /* the program's own; handed back to every operation */

  /* The first start: the server's initialisation with the argument list `argv` (argv[0] is not
   * read), then the start of the HTTP service. 0 when it runs, -1 when it did not start. */
  int (*start)(void* server, int argc, char** argv);
  /* Stops the service (when it runs), pauses half a second and starts it again; after a first
   * start whose initialisation failed, tries the initialisation again first. 0 or -1. */
  int (*restart)(void* server);
  /* Asks for the shutdown and stops the service and the administration listener. */
  void (*shut_down)(void* server);

  /* 0 running, 1 restart requested, 2 shutdown requested. */
  int (*run_state)(void* server);
  /* Fills `counters` and returns 0 while the service runs; -1 (and `counters` untouched) while it
   * is stopped, starting or stopping. */
  int (*counters)(void* server, PanelCounters* counters);
  /* The reason the last start or restart gave when it failed; empty after a good start. */
  int (*last_start_error)(void* server, char* text, int size);

  /* Paths of the installation, empty until an initialisation found it. */
  int (*install_dir)(void* server, char* text, int size);
  int (*server_log_path)(void* server, char* text, int size);
  int (*config_file_path)(void* server, char* text, int size);
  /* The port the administration listener listens on, 0 while it has none. */
  int (*admin_port)(void* server);
} PanelHost;

/* Runs the control panel until the server has been shut down; returns the process's exit code,
 * or VELLOD_PANEL_UNAVAILABLE when no window could be opened (nothing was started then). `argc`
 * and `argv` are the program's own. */
typedef int (*VellodPanelRun)(const PanelHost* host, int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif /* VELLOD_PANEL_PANEL_HOST_H_ */
