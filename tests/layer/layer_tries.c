/* The ways a C program writes a web request and reads its answer that the socket layer must
 * judge, and the ways it treats descriptors that the layer must survive. For the layer's tests.
 *
 *   layer-tries MODE ADDRESS PORT HOST OUT
 *
 * sends "GET /page.bin HTTP/1.1" with Host HOST to ADDRESS:PORT and writes the whole answer to OUT.
 * MODE:
 *   plain       connect, write, read
 *   dup         the request written on a dup of the socket, the original closed first
 *   syscall     the socket connected by a raw syscall(SYS_connect), the request written with write
 *   file        the request written through a FILE* (fprintf, fflush), the answer read through it
 *   reconnect   a first connect to a closed port fails; the same socket then connects again
 *   atexit      the whole request made by an exit handler
 *   epoll       non-blocking, the answer awaited with edge-triggered epoll
 *   reuse       one request; then every descriptor from 3 up closed one by one, a log file opened
 *               (it gets the lowest number) and written, a second request, the log written again;
 *               the log is OUT.log
 *   close-range the same with close_range(3, ~0U, 0)
 *   take-over   one request; then the log file dup2'd onto every socket of the process above 2
 *               (the layer's own among them), a second request, the log written again
 *   short       connect and sendto with addresses shorter than their family (must fail cleanly);
 *               then a plain request
 *   mptcp       plain, on a multipath TCP socket (plain TCP where the kernel has none)
 *   sendfile    the request put in a file (OUT.request) and sent with sendfile from the file's
 *               position, which must end after the request
 *   sendfile-raw the same with a raw syscall(SYS_sendfile) and an offset, which must end after the
 *               request while the file's position stays at its start
 *   splice      the request written into a pipe, then spliced from the pipe into the socket
 *   pwritev2    the request in two parts, written with pwritev2 at offset -1
 *   offsets     onto a non-blocking socket to ADDRESS:PORT+1 (a listener that never reads, set
 *               up by the test), sendfile of 8 MB from the file's position, then from an offset:
 *               each must leave the file's position and the offset after exactly what was taken
 * Exit code 0 when an answer (of any kind) was read; 1 otherwise, with the reason on stderr.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

static const char* mode;
static const char* address;
static int port;
static const char* host;
static const char* out_path;

static struct sockaddr_in Destination(int destination_port) {
  struct sockaddr_in destination;
  memset(&destination, 0, sizeof destination);
  destination.sin_family = AF_INET;
  destination.sin_port = htons((unsigned short)destination_port);
  inet_pton(AF_INET, address, &destination.sin_addr);
  return destination;
}

static int Fail(const char* what) {
  fprintf(stderr, "%s: %s\n", what, strerror(errno));
  return 1;
}

static void Request(char* text, size_t size) {
  snprintf(text, size, "GET /page.bin HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", host);
}

static int WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    text += n;
    length -= (size_t)n;
  }
  return 0;
}

/* Reads until the end of the stream into OUT; 0 when anything was read. */
static int ReadAnswer(int fd) {
  FILE* out = fopen(out_path, "wb");
  if (!out) return Fail("open OUT");
  char buffer[8192];
  size_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fclose(out);
      return total > 0 ? 0 : Fail("read");
    }
    if (n == 0) break;
    fwrite(buffer, 1, (size_t)n, out);
    total += (size_t)n;
  }
  fclose(out);
  if (total == 0) {
    fprintf(stderr, "read: the stream ended without an answer\n");
    return 1;
  }
  return 0;
}

static int ConnectedWith(int protocol) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
  if (fd < 0 && protocol != 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in destination = Destination(port);
  if (fd < 0 || connect(fd, (struct sockaddr*)&destination, sizeof destination) != 0) return -1;
  return fd;
}

static int Connected(void) { return ConnectedWith(0); }

static int Plain(int protocol) {
  char request[512];
  Request(request, sizeof request);
  int fd = ConnectedWith(protocol);
  if (fd < 0) return Fail("connect");
  if (WriteAll(fd, request, strlen(request)) != 0) return Fail("write");
  int result = ReadAnswer(fd);
  close(fd);
  return result;
}

static int Dup(void) {
  char request[512];
  Request(request, sizeof request);
  int fd = Connected();
  if (fd < 0) return Fail("connect");
  int copy = dup(fd);
  close(fd);
  if (WriteAll(copy, request, strlen(request)) != 0) return Fail("write");
  return ReadAnswer(copy);
}

static int RawConnect(void) {
  char request[512];
  Request(request, sizeof request);
  int fd = (int)syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in destination = Destination(port);
  if (syscall(SYS_connect, fd, (struct sockaddr*)&destination, sizeof destination) != 0) return Fail("connect");
  if (WriteAll(fd, request, strlen(request)) != 0) return Fail("write");
  return ReadAnswer(fd);
}

static int File(void) {
  int fd = Connected();
  if (fd < 0) return Fail("connect");
  FILE* stream = fdopen(fd, "r+");
  fprintf(stream, "GET /page.bin HTTP/1.1\r\n");
  fprintf(stream, "Host: %s\r\nConnection: close\r\n\r\n", host);
  if (fflush(stream) != 0) return Fail("fflush");
  FILE* out = fopen(out_path, "wb");
  char buffer[8192];
  size_t n, total = 0;
  while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) {
    fwrite(buffer, 1, n, out);
    total += n;
  }
  fclose(out);
  fclose(stream);
  return total > 0 ? 0 : Fail("fread");
}

static int Reconnect(void) {
  char request[512];
  Request(request, sizeof request);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in closed = Destination(1);
  if (connect(fd, (struct sockaddr*)&closed, sizeof closed) == 0) return Fail("the closed port answered");
  struct sockaddr_in destination = Destination(port);
  if (connect(fd, (struct sockaddr*)&destination, sizeof destination) != 0) return Fail("connect again");
  if (WriteAll(fd, request, strlen(request)) != 0) return Fail("write");
  return ReadAnswer(fd);
}

static int exit_result = 1;
static void AtExit(void) {
  exit_result = Plain(0);
  /* The exit status is decided already: tell the test by a file. */
  if (exit_result == 0) {
    char done[4096];
    snprintf(done, sizeof done, "%s.done", out_path);
    FILE* mark = fopen(done, "w");
    if (mark) fclose(mark);
  }
}

static int Epoll(void) {
  char request[512];
  Request(request, sizeof request);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  struct sockaddr_in destination = Destination(port);
  if (connect(fd, (struct sockaddr*)&destination, sizeof destination) != 0 && errno != EINPROGRESS)
    return Fail("connect");
  int poller = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event interest = {.events = EPOLLIN | EPOLLOUT | EPOLLET, .data.fd = fd};
  epoll_ctl(poller, EPOLL_CTL_ADD, fd, &interest);
  FILE* out = fopen(out_path, "wb");
  size_t written = 0, total = 0;
  for (int rounds = 0; rounds < 1000; ++rounds) {
    struct epoll_event ready;
    if (epoll_wait(poller, &ready, 1, 10000) <= 0) break;
    if ((ready.events & EPOLLOUT) && written < strlen(request)) {
      ssize_t n = write(fd, request + written, strlen(request) - written);
      if (n > 0) written += (size_t)n;
    }
    if (ready.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      char buffer[8192];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        fwrite(buffer, 1, (size_t)n, out);
        total += (size_t)n;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    }
  }
  fclose(out);
  return total > 0 ? 0 : Fail("epoll");
}

static int WriteLog(const char* line) {
  char path[4096];
  snprintf(path, sizeof path, "%s.log", out_path);
  int log = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log < 0) return -1;
  if (write(log, line, strlen(line)) < 0) return -1;
  return log;
}

static int Reuse(int range) {
  if (Plain(0) != 0) return 1;
  if (range) {
    close_range(3, ~0U, 0);
  } else {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }
  int log = WriteLog("first line\n");
  if (log < 0) return Fail("log");
  int result = Plain(0);
  if (write(log, "second line\n", 12) != 12) return Fail("log again");
  return result;
}

static int TakeOver(void) {
  if (Plain(0) != 0) return 1;
  int log = WriteLog("first line\n");
  DIR* fds = opendir("/proc/self/fd");
  struct dirent* entry;
  while ((entry = readdir(fds)) != NULL) {
    int fd = atoi(entry->d_name);
    struct stat st;
    if (fd > 2 && fd != log && fd != dirfd(fds) && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) dup2(log, fd);
  }
  closedir(fds);
  int result = Plain(0);
  if (write(log, "second line\n", 12) != 12) return Fail("log again");
  return result;
}

/* A file holding `length` bytes of `text`, its position at the start. */
static int FileOf(const char* text, size_t length) {
  char path[4096];
  snprintf(path, sizeof path, "%s.request", out_path);
  int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0 || WriteAll(file, text, length) != 0 || lseek(file, 0, SEEK_SET) != 0) return -1;
  return file;
}

static int SendFile(int raw) {
  char request[512];
  Request(request, sizeof request);
  const size_t length = strlen(request);
  int file = FileOf(request, length);
  if (file < 0) return Fail("request file");
  int fd = Connected();
  if (fd < 0) return Fail("connect");
  if (raw) {
    off_t offset = 0;
    if (syscall(SYS_sendfile, fd, file, &offset, length) != (long)length) return Fail("sendfile");
    if (offset != (off_t)length || lseek(file, 0, SEEK_CUR) != 0) return Fail("the offset or the position moved wrongly");
  } else {
    if (sendfile(fd, file, NULL, length) != (ssize_t)length) return Fail("sendfile");
    if (lseek(file, 0, SEEK_CUR) != (off_t)length) return Fail("the position did not end after the request");
  }
  return ReadAnswer(fd);
}

static int Splice(void) {
  char request[512];
  Request(request, sizeof request);
  const size_t length = strlen(request);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0 || WriteAll(pipe_ends[1], request, length) != 0) return Fail("pipe");
  close(pipe_ends[1]);
  int fd = Connected();
  if (fd < 0) return Fail("connect");
  for (size_t done = 0; done < length;) {
    ssize_t n = splice(pipe_ends[0], NULL, fd, NULL, length - done, 0);
    if (n <= 0) return Fail("splice");
    done += (size_t)n;
  }
  return ReadAnswer(fd);
}

static int PWritev2(void) {
  char request[512];
  Request(request, sizeof request);
  const size_t length = strlen(request);
  int fd = Connected();
  if (fd < 0) return Fail("connect");
  struct iovec parts[2] = {{request, 10}, {request + 10, length - 10}};
  if (pwritev2(fd, parts, 2, -1, 0) != (ssize_t)length) return Fail("pwritev2");
  return ReadAnswer(fd);
}

/* A transfer the socket takes only in part leaves the file's position, or the offset, after
 * exactly what it took. */
static int Offsets(void) {
  const size_t length = 8 << 20;
  char* bytes = calloc(length, 1);
  int file = bytes ? FileOf(bytes, length) : -1;
  free(bytes);
  if (file < 0) return Fail("file");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in destination = Destination(port + 1);
  if (connect(fd, (struct sockaddr*)&destination, sizeof destination) != 0) return Fail("connect");
  fcntl(fd, F_SETFL, O_NONBLOCK);
  ssize_t taken = sendfile(fd, file, NULL, length);
  if (taken <= 0 || (size_t)taken >= length) return Fail("sendfile took all or nothing");
  if (lseek(file, 0, SEEK_CUR) != (off_t)taken) return Fail("the position is not after what was taken");
  off_t offset = 1000;
  ssize_t again = sendfile(fd, file, &offset, length);
  if (again < 0 && errno != EAGAIN) return Fail("sendfile from an offset");
  if (offset != 1000 + (again > 0 ? again : 0) || lseek(file, 0, SEEK_CUR) != (off_t)taken)
    return Fail("the offset or the position moved wrongly");
  FILE* out = fopen(out_path, "w");
  if (out) fclose(out);
  return 0;
}

static int Short(void) {
  struct sockaddr_in destination = Destination(port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, (struct sockaddr*)&destination, 4) == 0 || errno != EINVAL) return Fail("short connect");
  close(fd);
  int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sendto(datagram, "x", 1, 0, (struct sockaddr*)&destination, 3) >= 0) return Fail("short sendto");
  close(datagram);
  return Plain(0);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: layer-tries MODE ADDRESS PORT HOST OUT\n");
    return 2;
  }
  mode = argv[1];
  address = argv[2];
  port = atoi(argv[3]);
  host = argv[4];
  out_path = argv[5];
  if (strcmp(mode, "plain") == 0) return Plain(0);
  if (strcmp(mode, "mptcp") == 0) return Plain(262); /* IPPROTO_MPTCP */
  if (strcmp(mode, "dup") == 0) return Dup();
  if (strcmp(mode, "syscall") == 0) return RawConnect();
  if (strcmp(mode, "file") == 0) return File();
  if (strcmp(mode, "reconnect") == 0) return Reconnect();
  if (strcmp(mode, "atexit") == 0) {
    atexit(AtExit);
    return 0;
  }
  if (strcmp(mode, "epoll") == 0) return Epoll();
  if (strcmp(mode, "reuse") == 0) return Reuse(0);
  if (strcmp(mode, "close-range") == 0) return Reuse(1);
  if (strcmp(mode, "take-over") == 0) return TakeOver();
  if (strcmp(mode, "short") == 0) return Short();
  if (strcmp(mode, "sendfile") == 0) return SendFile(0);
  if (strcmp(mode, "sendfile-raw") == 0) return SendFile(1);
  if (strcmp(mode, "splice") == 0) return Splice();
  if (strcmp(mode, "pwritev2") == 0) return PWritev2();
  if (strcmp(mode, "offsets") == 0) return Offsets();
  fprintf(stderr, "unknown mode %s\n", mode);
  return 2;
}
