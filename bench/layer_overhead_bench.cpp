// What the socket layer costs a program while it is not installed (no catalog entry on the machine
// root, as on a machine where it was never installed or has been removed): a fresh loopback TCP
// connection (socket, connect, accept, close), a small send on a connected socket, and a connect
// plus a send on a closed descriptor (no network work at all), each once
// through the C library's calls and once through winorbenix.dll's, in the same run. The layer is
// loaded with dlopen and its exported calls are taken from it, which is the code LD_PRELOAD puts
// in front of the C library's. Compare the pairs: the difference is the layer's cost.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
using SendFn = ssize_t (*)(int, const void*, size_t, int);
using CloseFn = int (*)(int);

struct Calls {
  ConnectFn connect;
  SendFn send;
  CloseFn close;
};

Calls LibcCalls() { return {&::connect, &::send, &::close}; }

Calls LayerCalls() {
  static void* layer = dlopen(Q7_BIN_DIR "/winorbenix.dll", RTLD_NOW | RTLD_LOCAL);
  if (!layer) {
    std::fprintf(stderr, "cannot load the layer: %s\n", dlerror());
    std::exit(1);
  }
  return {reinterpret_cast<ConnectFn>(dlsym(layer, "connect")), reinterpret_cast<SendFn>(dlsym(layer, "send")),
          reinterpret_cast<CloseFn>(dlsym(layer, "close"))};
}

// A loopback listener whose connections the benchmark accepts itself.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    listen(fd, 128);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  sockaddr_in address{};
};

void FreshConnection(benchmark::State& state, Calls calls) {
  Listener listener;
  for (auto _ : state) {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (calls.connect(client, reinterpret_cast<sockaddr*>(&listener.address), sizeof listener.address) != 0) {
      state.SkipWithError("connect failed");
      break;
    }
    int server = accept(listener.fd, nullptr, nullptr);
    calls.close(client);
    ::close(server);
  }
}

void SmallSend(benchmark::State& state, Calls calls) {
  Listener listener;
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  calls.connect(client, reinterpret_cast<sockaddr*>(&listener.address), sizeof listener.address);
  int server = accept(listener.fd, nullptr, nullptr);
  char bytes[64] = {};
  char sink[4096];
  for (auto _ : state) {
    if (calls.send(client, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      state.SkipWithError("send failed");
      break;
    }
    // Keep the receive buffer from filling up.
    if (recv(server, sink, sizeof sink, MSG_DONTWAIT) < 0) benchmark::DoNotOptimize(sink);
  }
  calls.close(client);
  ::close(server);
}

// The same calls on a closed descriptor: the kernel answers EBADF at once, so what remains is the
// call's own cost and the layer's share of it stands out from the noise of real connections.
void ClosedDescriptor(benchmark::State& state, Calls calls) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(9);
  char bytes[64] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(calls.connect(-1, reinterpret_cast<sockaddr*>(&address), sizeof address));
    benchmark::DoNotOptimize(calls.send(-1, bytes, sizeof bytes, 0));
  }
}

void BM_ConnectLibc(benchmark::State& state) { FreshConnection(state, LibcCalls()); }
void BM_ConnectLayerNotInstalled(benchmark::State& state) { FreshConnection(state, LayerCalls()); }
void BM_SendLibc(benchmark::State& state) { SmallSend(state, LibcCalls()); }
void BM_SendLayerNotInstalled(benchmark::State& state) { SmallSend(state, LayerCalls()); }

void BM_ClosedDescriptorLibc(benchmark::State& state) { ClosedDescriptor(state, LibcCalls()); }
void BM_ClosedDescriptorLayerNotInstalled(benchmark::State& state) { ClosedDescriptor(state, LayerCalls()); }

BENCHMARK(BM_ConnectLibc);
BENCHMARK(BM_ConnectLayerNotInstalled);
BENCHMARK(BM_SendLibc);
BENCHMARK(BM_SendLayerNotInstalled);
BENCHMARK(BM_ClosedDescriptorLibc);
BENCHMARK(BM_ClosedDescriptorLayerNotInstalled);

}  // namespace
