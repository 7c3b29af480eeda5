// The loopback TCP socket a gdb session runs over: one listening socket on 127.0.0.1, one client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "step_result.h"

// A socket's descriptor, closed when the value goes out of scope.
struct SocketHandle {
  int fd = -1;
  SocketHandle() = default;
  explicit SocketHandle(int descriptor) : fd(descriptor) {}
  SocketHandle(SocketHandle&& other) noexcept : fd(other.fd) { other.fd = -1; }
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle();
};

struct Listener {
  SocketHandle socket;
  uint16_t port = 0;  // the port it listens on: the one asked for, or the one chosen for port 0
};

// Listens on 127.0.0.1:port; port 0 lets the system choose a free one.
StepResult<Listener> listen_on_loopback(uint16_t port);

// Waits for the one client and stops listening.
StepResult<SocketHandle> accept_client(Listener& listener);

// Sends every byte; false when the client has gone.
bool send_all(const SocketHandle& client, std::string_view bytes);

// What the client sent, appended to input. Waits at most timeout_ms (-1: as long as it takes);
// false when the client has gone or the socket failed.
bool receive_some(const SocketHandle& client, std::string& input, int timeout_ms);
