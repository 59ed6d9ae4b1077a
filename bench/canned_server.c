/* The canned-reply limit: a minimal epoll server that answers every request (a head ending in a
 * blank line) with the same 1 KiB reply, whatever it asks for. It parses nothing, opens no file
 * and logs nothing, so its requests per CPU-second are the ceiling of a 1 KiB reply on this
 * machine. Two threads, each with its own SO_REUSEPORT listening socket and epoll set (the peers
 * run 2 workers). Usage: canned_server PORT. Built and run by bench/run_bench.sh; never part of
 * the server or the tests. */
#define _GNU_SOURCE
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#define BODY 1024
#define MOST_REPLIES 64

static char reply[256 + BODY];
static size_t reply_length;
static int port;

struct client {
  int fd;
  unsigned tail; /* the last bytes seen, to find a blank line split across reads */
};

static int listen_socket(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 4096) != 0) {
    perror("canned_server");
    exit(1);
  }
  return fd;
}

/* Counts the heads that end in `data` (a blank line, "\r\n\r\n"), carrying the last bytes over. */
static int count_heads(struct client* c, const char* data, ssize_t length) {
  int heads = 0;
  unsigned tail = c->tail;
  for (ssize_t i = 0; i < length; ++i) {
    tail = (tail << 8) | (unsigned char)data[i];
    if (tail == 0x0d0a0d0au) {
      ++heads;
    }
  }
  c->tail = tail;
  return heads;
}

static void* serve(void* unused) {
  (void)unused;
  int listener = listen_socket();
  int set = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(set, EPOLL_CTL_ADD, listener, &event);
  struct iovec replies[MOST_REPLIES];
  for (int i = 0; i < MOST_REPLIES; ++i) {
    replies[i].iov_base = reply;
    replies[i].iov_len = reply_length;
  }
  char buffer[16384];
  struct epoll_event ready[256];
  for (;;) {
    int n = epoll_wait(set, ready, 256, -1);
    for (int i = 0; i < n; ++i) {
      struct client* c = ready[i].data.ptr;
      if (c == NULL) {
        int fd;
        while ((fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          struct client* added = calloc(1, sizeof *added);
          added->fd = fd;
          struct epoll_event watch = {.events = EPOLLIN | EPOLLRDHUP, .data.ptr = added};
          epoll_ctl(set, EPOLL_CTL_ADD, fd, &watch);
        }
        continue;
      }
      ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        close(c->fd);
        free(c);
        continue;
      }
      int heads = count_heads(c, buffer, got);
      while (heads > 0) {
        int now = heads < MOST_REPLIES ? heads : MOST_REPLIES;
        /* A reply the socket does not take whole is cut short: the client sees a broken reply,
         * which a benchmark of small replies at this rate never meets. */
        if (writev(c->fd, replies, now) < 0) {
          break;
        }
        heads -= now;
      }
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: canned_server PORT\n");
    return 2;
  }
  port = atoi(argv[1]);
  int head = snprintf(reply, sizeof reply,
                      "HTTP/1.1 200 OK\r\nServer: canned\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: %d\r\n\r\n",
                      BODY);
  memset(reply + head, 'c', BODY);
  reply_length = (size_t)head + BODY;
  pthread_t other;
  pthread_create(&other, NULL, serve, NULL);
  serve(NULL);
  return 0;
}
