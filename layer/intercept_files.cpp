// The C library's FILE* output in front of which winorbenix.dll puts itself: a FILE* whose
// descriptor is a stream the layer judges (fdopen on a socket, a shell's stdout redirected to
// one) writes nothing behind the layer's back. The C library writes a FILE*'s buffer with calls
// of its own that no library can put itself in front of (a full buffer, a line end on a
// line-buffered stream), so on such a stream the layer takes what the FILE* holds and what the
// call adds, judges and sends it itself (stream.h), and leaves the buffer empty:
//   fwrite, fputs, puts, fputc, putc, putchar (and their _unlocked forms), __overflow (where the
//   C library's inline putc goes when the buffer is full or the stream line-buffered), printf,
//   fprintf, vprintf, vfprintf (and their checked forms), dprintf and vdprintf (which write to a
//   descriptor through a FILE of their own), fflush, fflush_unlocked, fclose.
// fdopen makes the layer look at the descriptor at once. Every other FILE* costs one atomic load
// per call. What the C library flushes at exit is not seen; a stream on which bytes went unseen
// is stopped at its next flush (stream.h).
#include <stdio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "layer/layer_guard.h"
#include "layer/real_calls.h"
#include "layer/stream_table.h"

namespace layer {
namespace {

// The descriptor of `file` when it may write onto a stream the layer judges; -1 otherwise.
int JudgedDescriptor(FILE* file) {
  if (InsideLayer() || file == nullptr || file->_fileno < 0 || file->_mode > 0) return -1;
  return StreamTable::Instance().MayBeJudged(file->_fileno) ? file->_fileno : -1;
}

// What `file` holds unwritten.
std::string_view Unwritten(FILE* file) {
  if (file->_IO_write_ptr <= file->_IO_write_base) return {};
  return {file->_IO_write_base, static_cast<std::size_t>(file->_IO_write_ptr - file->_IO_write_base)};
}

enum class Sent { kNotJudged, kSent, kStopped };

// Sends what `file` holds, then `more`, through the stream of `fd`, and empties the buffer.
Sent SendThroughStream(FILE* file, int fd, std::string_view more) {
  Sent sent = Sent::kNotJudged;
  int error = 0;
  flockfile(file);
  {
    Guard guard;
    try {
      std::shared_ptr<Stream> stream;
      if (StreamTable::Instance().ForWrite(fd, false, stream) == StreamTable::Kind::kStream) {
        std::string bytes(Unwritten(file));
        bytes.append(more);
        sent = stream->Flush(fd, bytes) ? Sent::kSent : Sent::kStopped;
        error = errno;
        file->_IO_write_ptr = file->_IO_write_base;
      }
    } catch (...) {
    }
  }
  funlockfile(file);
  if (sent == Sent::kStopped) {
    errno = error;
    file->_flags |= _IO_ERR_SEEN;
  }
  return sent;
}

// A write of `bytes` to `file`: through the stream when it is one; otherwise `real()`.
template <class RealCall>
auto Put(FILE* file, std::string_view bytes, decltype(std::declval<RealCall>()()) done,
         decltype(std::declval<RealCall>()()) failed, RealCall real) {
  const int fd = JudgedDescriptor(file);
  if (fd < 0) return real();
  switch (SendThroughStream(file, fd, bytes)) {
    case Sent::kNotJudged:
      return real();
    case Sent::kSent:
      return done;
    case Sent::kStopped:
      break;
  }
  return failed;
}

std::string Format(const char* format, va_list arguments) {
  char* text = nullptr;
  int length = vasprintf(&text, format, arguments);
  if (length < 0) return {};
  std::string formatted(text, static_cast<std::size_t>(length));
  std::free(text);
  return formatted;
}

// The printf family on `file`: formatted here when it is a stream, else by the C library.
template <class RealCall>
int Print(FILE* file, const char* format, va_list arguments, RealCall real) {
  const int fd = JudgedDescriptor(file);
  if (fd < 0) return real(arguments);
  va_list copy;
  va_copy(copy, arguments);
  const std::string text = Format(format, copy);
  va_end(copy);
  return Put(file, text, static_cast<int>(text.size()), -1, [&] { return real(arguments); });
}

// dprintf's own FILE writes to the descriptor inside the C library: formatted here and written
// with write, which the layer judges.
int PrintTo(int fd, const char* format, va_list arguments) {
  const std::string text = Format(format, arguments);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<int>(done);
}

bool FlushFile(FILE* file) {
  const int fd = JudgedDescriptor(file);
  return fd < 0 || SendThroughStream(file, fd, {}) != Sent::kStopped;
}

}  // namespace
}  // namespace layer

using namespace layer;

#define Q7_EXPORT extern "C" __attribute__((visibility("default")))

Q7_EXPORT FILE* fdopen(int fd, const char* mode) {
  if (!Real().fdopen) return nullptr;
  FILE* file = Real().fdopen(fd, mode);
  if (file != nullptr && !InsideLayer()) {
    const int saved = errno;
    Guard guard;
    try {
      std::shared_ptr<Stream> stream;
      StreamTable::Instance().ForWrite(fd, false, stream);
    } catch (...) {
    }
    errno = saved;
  }
  return file;
}

Q7_EXPORT int fflush(FILE* file) {
  if (!Real().fflush) return Missing();
  if (!FlushFile(file)) return EOF;
  return Real().fflush(file);
}

Q7_EXPORT int fflush_unlocked(FILE* file) {
  if (!Real().fflush_unlocked) return Missing();
  if (!FlushFile(file)) return EOF;
  return Real().fflush_unlocked(file);
}

Q7_EXPORT int fclose(FILE* file) {
  if (!Real().fclose) return Missing();
  if (file == nullptr || InsideLayer()) return Real().fclose(file);
  const bool flushed = FlushFile(file);
  const int error = errno;
  if (file->_fileno >= 0) StreamTable::Instance().Closed(file->_fileno);
  int result = Real().fclose(file);
  if (!flushed) {
    errno = error;
    return EOF;
  }
  return result;
}

Q7_EXPORT size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  if (!Real().fwrite) return 0;
  return Put(file, {static_cast<const char*>(data), size * count}, count, size_t{0},
             [=] { return Real().fwrite(data, size, count, file); });
}

Q7_EXPORT size_t fwrite_unlocked(const void* data, size_t size, size_t count, FILE* file) {
  if (!Real().fwrite_unlocked) return 0;
  return Put(file, {static_cast<const char*>(data), size * count}, count, size_t{0},
             [=] { return Real().fwrite_unlocked(data, size, count, file); });
}

Q7_EXPORT int fputs(const char* text, FILE* file) {
  if (!Real().fputs) return EOF;
  return Put(file, text, 1, EOF, [=] { return Real().fputs(text, file); });
}

Q7_EXPORT int fputs_unlocked(const char* text, FILE* file) {
  if (!Real().fputs_unlocked) return EOF;
  return Put(file, text, 1, EOF, [=] { return Real().fputs_unlocked(text, file); });
}

Q7_EXPORT int puts(const char* text) {
  if (!Real().puts) return EOF;
  if (JudgedDescriptor(stdout) < 0) return Real().puts(text);
  return Put(stdout, std::string(text) + "\n", 1, EOF, [=] { return Real().puts(text); });
}

namespace {

// One character onto `file`.
template <class RealCall>
int PutCharacter(int c, FILE* file, RealCall real) {
  const char byte = static_cast<char>(c);
  return Put(file, std::string_view(&byte, 1), static_cast<unsigned char>(byte), EOF, real);
}

}  // namespace

Q7_EXPORT int fputc(int c, FILE* file) {
  if (!Real().fputc) return EOF;
  return PutCharacter(c, file, [=] { return Real().fputc(c, file); });
}

Q7_EXPORT int putc(int c, FILE* file) {
  if (!Real().putc) return EOF;
  return PutCharacter(c, file, [=] { return Real().putc(c, file); });
}

Q7_EXPORT int putchar(int c) {
  if (!Real().putchar) return EOF;
  return PutCharacter(c, stdout, [=] { return Real().putchar(c); });
}

Q7_EXPORT int fputc_unlocked(int c, FILE* file) {
  if (!Real().fputc_unlocked) return EOF;
  return PutCharacter(c, file, [=] { return Real().fputc_unlocked(c, file); });
}

Q7_EXPORT int putc_unlocked(int c, FILE* file) {
  if (!Real().putc_unlocked) return EOF;
  return PutCharacter(c, file, [=] { return Real().putc_unlocked(c, file); });
}

Q7_EXPORT int putchar_unlocked(int c) {
  if (!Real().putchar_unlocked) return EOF;
  return PutCharacter(c, stdout, [=] { return Real().putchar_unlocked(c); });
}

Q7_EXPORT int __overflow(FILE* file, int c) {
  if (!Real().overflow) return EOF;
  if (c == EOF) return FlushFile(file) ? Real().overflow(file, c) : EOF;
  return PutCharacter(c, file, [=] { return Real().overflow(file, c); });
}

Q7_EXPORT int vfprintf(FILE* file, const char* format, va_list arguments) {
  if (!Real().vfprintf) return -1;
  return Print(file, format, arguments, [=](va_list list) { return Real().vfprintf(file, format, list); });
}

Q7_EXPORT int vprintf(const char* format, va_list arguments) {
  if (!Real().vprintf) return -1;
  return Print(stdout, format, arguments, [=](va_list list) { return Real().vprintf(format, list); });
}

Q7_EXPORT int fprintf(FILE* file, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = vfprintf(file, format, arguments);
  va_end(arguments);
  return result;
}

Q7_EXPORT int printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = vprintf(format, arguments);
  va_end(arguments);
  return result;
}

Q7_EXPORT int __vfprintf_chk(FILE* file, int flag, const char* format, va_list arguments) {
  if (!Real().vfprintf_chk) return -1;
  return Print(file, format, arguments,
               [=](va_list list) { return Real().vfprintf_chk(file, flag, format, list); });
}

Q7_EXPORT int __vprintf_chk(int flag, const char* format, va_list arguments) {
  if (!Real().vprintf_chk) return -1;
  return Print(stdout, format, arguments, [=](va_list list) { return Real().vprintf_chk(flag, format, list); });
}

Q7_EXPORT int __fprintf_chk(FILE* file, int flag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = __vfprintf_chk(file, flag, format, arguments);
  va_end(arguments);
  return result;
}

Q7_EXPORT int __printf_chk(int flag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = __vprintf_chk(flag, format, arguments);
  va_end(arguments);
  return result;
}

Q7_EXPORT int vdprintf(int fd, const char* format, va_list arguments) {
  if (!Real().vdprintf) return -1;
  if (InsideLayer() || !StreamTable::Instance().MayBeJudged(fd)) return Real().vdprintf(fd, format, arguments);
  return PrintTo(fd, format, arguments);
}

Q7_EXPORT int __vdprintf_chk(int fd, int flag, const char* format, va_list arguments) {
  if (!Real().vdprintf_chk) return -1;
  if (InsideLayer() || !StreamTable::Instance().MayBeJudged(fd))
    return Real().vdprintf_chk(fd, flag, format, arguments);
  return PrintTo(fd, format, arguments);
}

Q7_EXPORT int dprintf(int fd, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = vdprintf(fd, format, arguments);
  va_end(arguments);
  return result;
}

Q7_EXPORT int __dprintf_chk(int fd, int flag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = __vdprintf_chk(fd, flag, format, arguments);
  va_end(arguments);
  return result;
}
