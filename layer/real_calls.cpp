/*
 * Fills one table of function pointers with the next definition of each name after this library in
 * the symbol lookup order, and hands out that table. Real() builds it on its first call, under
 * C++'s thread-safe initialisation of function statics, so concurrent first calls resolve once.
 * Any name dlsym cannot find leaves its pointer null.
 */
#include "layer/real_calls.h"

#include <dlfcn.h>

#include <cerrno>

namespace layer {
namespace {

// Casting dlsym's void* to the field's own pointer type lets each line name just the field and the
// symbol.
template <class Function>
void Resolve(Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

RealCalls ResolveAll() {
  // Value-initialised, so every pointer starts null and stays so unless dlsym finds its symbol.
  RealCalls real{};
  Resolve(real.connect, "connect");
  Resolve(real.accept4, "accept4");
  Resolve(real.socket, "socket");
  Resolve(real.send, "send");
  Resolve(real.sendto, "sendto");
  Resolve(real.sendmsg, "sendmsg");
  Resolve(real.sendmmsg, "sendmmsg");
  Resolve(real.write, "write");
  Resolve(real.writev, "writev");
  Resolve(real.pwritev2, "pwritev2");
  Resolve(real.sendfile, "sendfile");
  Resolve(real.splice, "splice");
  Resolve(real.read, "read");
  Resolve(real.readv, "readv");
  Resolve(real.recv, "recv");
  Resolve(real.recvfrom, "recvfrom");
  Resolve(real.recvmsg, "recvmsg");
  // The underscored names are the C library's checked variants, which fortified builds call
  // instead of the plain ones.
  Resolve(real.read_chk, "__read_chk");
  Resolve(real.recv_chk, "__recv_chk");
  Resolve(real.recvfrom_chk, "__recvfrom_chk");
  Resolve(real.close, "close");
  Resolve(real.close_range, "close_range");
  Resolve(real.dup, "dup");
  Resolve(real.dup2, "dup2");
  Resolve(real.dup3, "dup3");
  Resolve(real.fcntl, "fcntl");
  Resolve(real.open, "open");
  Resolve(real.openat, "openat");
  Resolve(real.fflush, "fflush");
  Resolve(real.fflush_unlocked, "fflush_unlocked");
  Resolve(real.fclose, "fclose");
  Resolve(real.fdopen, "fdopen");
  Resolve(real.fwrite, "fwrite");
  Resolve(real.fwrite_unlocked, "fwrite_unlocked");
  Resolve(real.fputs, "fputs");
  Resolve(real.fputs_unlocked, "fputs_unlocked");
  Resolve(real.puts, "puts");
  Resolve(real.fputc, "fputc");
  Resolve(real.putc, "putc");
  Resolve(real.putchar, "putchar");
  Resolve(real.fputc_unlocked, "fputc_unlocked");
  Resolve(real.putc_unlocked, "putc_unlocked");
  Resolve(real.putchar_unlocked, "putchar_unlocked");
  Resolve(real.overflow, "__overflow");
  Resolve(real.vfprintf, "vfprintf");
  Resolve(real.vprintf, "vprintf");
  Resolve(real.vfprintf_chk, "__vfprintf_chk");
  Resolve(real.vprintf_chk, "__vprintf_chk");
  Resolve(real.vdprintf, "vdprintf");
  Resolve(real.vdprintf_chk, "__vdprintf_chk");
  Resolve(real.syscall, "syscall");
  return real;
}

}  // namespace

const RealCalls& Real() {
  static const RealCalls real = ResolveAll();
  return real;
}

// Callers return this straight after finding a null pointer, as CloseRangeAround does for
// close_range.
int Missing() {
  errno = ENOSYS;
  return -1;
}

}  // namespace layer
