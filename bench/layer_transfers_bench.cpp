// What winorbenix.dll's sendfile costs, installed, where it does not judge: onto a socket it set
// aside (a Unix socket) and onto a descriptor that is no socket (/dev/null), each once through the
// C library's call and once through the layer's, in the same run (4 KB from a file at an offset).
// The layer is installed in a private machine root and loaded with dlopen; its exported sendfile
// is the code LD_PRELOAD puts in front of the C library's. Compare the pairs.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/layer/layer_installer.h"

namespace {

using SendFileFn = ssize_t (*)(int, int, off_t*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);

constexpr std::size_t kBytes = 4096;

void* Layer() {
  static void* layer = [] {
    control::LayerInstaller().InstallLayer();
    void* loaded = dlopen(Q7_BIN_DIR "/winorbenix.dll", RTLD_NOW | RTLD_LOCAL);
    if (!loaded) {
      std::fprintf(stderr, "cannot load the layer: %s\n", dlerror());
      std::exit(1);
    }
    return loaded;
  }();
  return layer;
}

SendFileFn LayerSendFile() { return reinterpret_cast<SendFileFn>(dlsym(Layer(), "sendfile")); }

int Source() {
  char path[] = "/tmp/q7-transfer-XXXXXX";
  int file = mkstemp(path);
  unlink(path);
  const std::string bytes(kBytes, 'x');
  if (file < 0 || write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
  return file;
}

void Transfer(benchmark::State& state, SendFileFn send_file, int out, int drain) {
  int file = Source();
  char sink[kBytes];
  for (auto _ : state) {
    off_t offset = 0;
    if (send_file(out, file, &offset, kBytes) != static_cast<ssize_t>(kBytes)) {
      state.SkipWithError("sendfile failed");
      break;
    }
    if (drain >= 0 && read(drain, sink, sizeof sink) <= 0) benchmark::DoNotOptimize(sink);
  }
  close(file);
}

// A Unix socket the layer met at a write of the program and set aside.
void OntoSocket(benchmark::State& state, SendFileFn send_file) {
  int ends[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
  auto layer_write = reinterpret_cast<WriteFn>(dlsym(Layer(), "write"));
  char byte = 0;
  layer_write(ends[0], &byte, 1);
  read(ends[1], &byte, 1);
  Transfer(state, send_file, ends[0], ends[1]);
  close(ends[0]);
  close(ends[1]);
}

void OntoNull(benchmark::State& state, SendFileFn send_file) {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Transfer(state, send_file, null, -1);
  close(null);
}

void BM_SendFileSocketLibc(benchmark::State& state) { OntoSocket(state, &::sendfile); }
void BM_SendFileSocketLayer(benchmark::State& state) { OntoSocket(state, LayerSendFile()); }
void BM_SendFileNullLibc(benchmark::State& state) { OntoNull(state, &::sendfile); }
void BM_SendFileNullLayer(benchmark::State& state) { OntoNull(state, LayerSendFile()); }

BENCHMARK(BM_SendFileSocketLibc);
BENCHMARK(BM_SendFileSocketLayer);
BENCHMARK(BM_SendFileNullLibc);
BENCHMARK(BM_SendFileNullLayer);

}  // namespace
