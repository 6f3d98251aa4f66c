#pragma once
// The C library's own functions behind the ones the layer puts in front of them, resolved once
// (dlsym RTLD_NEXT) on first use, before anything else of the layer runs. A function the C library
// lacks stays null: the layer's version then fails with ENOSYS instead of calling through nothing
// (see Missing()).
//
// Thread-safe; safe in exit handlers and destructors (nothing here is ever destroyed).
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace layer {

struct RealCalls {
  int (*connect)(int, const sockaddr*, socklen_t);
  int (*accept4)(int, sockaddr*, socklen_t*, int);
  int (*socket)(int, int, int);
  ssize_t (*send)(int, const void*, size_t, int);
  ssize_t (*sendto)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  ssize_t (*sendmsg)(int, const msghdr*, int);
  int (*sendmmsg)(int, mmsghdr*, unsigned int, int);
  ssize_t (*write)(int, const void*, size_t);
  ssize_t (*writev)(int, const iovec*, int);
  ssize_t (*pwritev2)(int, const iovec*, int, off_t, int);
  ssize_t (*sendfile)(int, int, off_t*, size_t);
  ssize_t (*splice)(int, loff_t*, int, loff_t*, size_t, unsigned int);
  ssize_t (*read)(int, void*, size_t);
  ssize_t (*readv)(int, const iovec*, int);
  ssize_t (*recv)(int, void*, size_t, int);
  ssize_t (*recvfrom)(int, void*, size_t, int, sockaddr*, socklen_t*);
  ssize_t (*recvmsg)(int, msghdr*, int);
  ssize_t (*read_chk)(int, void*, size_t, size_t);
  ssize_t (*recv_chk)(int, void*, size_t, size_t, int);
  ssize_t (*recvfrom_chk)(int, void*, size_t, size_t, int, sockaddr*, socklen_t*);
  int (*close)(int);
  int (*close_range)(unsigned, unsigned, int);
  int (*dup)(int);
  int (*dup2)(int, int);
  int (*dup3)(int, int, int);
  int (*fcntl)(int, int, ...);
  int (*open)(const char*, int, ...);
  int (*openat)(int, const char*, int, ...);
  int (*fflush)(FILE*);
  int (*fflush_unlocked)(FILE*);
  int (*fclose)(FILE*);
  FILE* (*fdopen)(int, const char*);
  std::size_t (*fwrite)(const void*, std::size_t, std::size_t, FILE*);
  std::size_t (*fwrite_unlocked)(const void*, std::size_t, std::size_t, FILE*);
  int (*fputs)(const char*, FILE*);
  int (*fputs_unlocked)(const char*, FILE*);
  int (*puts)(const char*);
  int (*fputc)(int, FILE*);
  int (*putc)(int, FILE*);
  int (*putchar)(int);
  int (*fputc_unlocked)(int, FILE*);
  int (*putc_unlocked)(int, FILE*);
  int (*putchar_unlocked)(int);
  int (*overflow)(FILE*, int);
  int (*vfprintf)(FILE*, const char*, va_list);
  int (*vprintf)(const char*, va_list);
  int (*vfprintf_chk)(FILE*, int, const char*, va_list);
  int (*vprintf_chk)(int, const char*, va_list);
  int (*vdprintf)(int, const char*, va_list);
  int (*vdprintf_chk)(int, int, const char*, va_list);
  long (*syscall)(long, ...);
};

const RealCalls& Real();

// Sets errno to ENOSYS and returns -1: what a call whose C library function is missing gives.
int Missing();

}  // namespace layer
