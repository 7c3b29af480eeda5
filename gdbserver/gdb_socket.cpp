/*
 * Wraps the loopback TCP connection gdb talks over: listen_on_loopback opens the listening socket,
 * accept_client takes its one client and closes the listener, and send_all and receive_some then
 * carry bytes over that client. Each call retries when a signal interrupts it, and failures come
 * back as fault text or false.
 */
#include "gdb_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  // The self-check keeps a handle moved onto itself from closing its own descriptor.
  if (this != &other) {
    if (fd >= 0) close(fd);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

SocketHandle::~SocketHandle() {
  if (fd >= 0) close(fd);
}

StepResult<Listener> listen_on_loopback(uint16_t port) {
  StepResult<Listener> result;
  Listener& listener = result.value;
  listener.socket = SocketHandle(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int fd = listener.socket.fd;
  if (fd < 0) {
    result.fault = std::string("cannot open a socket for gdb: ") + std::strerror(errno);
    return result;
  }
  int on = 1;
  // SO_REUSEADDR lets a port that an earlier session just used be bound again at once.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
  socklen_t size = sizeof address;
  // getsockname reads back the bound port, which is how a request for port 0 learns the port the
  // system chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    result.fault = "cannot listen for gdb on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return result;
  }
  listener.port = ntohs(address.sin_port);
  return result;
}

StepResult<SocketHandle> accept_client(Listener& listener) {
  StepResult<SocketHandle> result;
  int fd = -1;
  do fd = accept4(listener.socket.fd, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.fault = std::string("cannot accept gdb's connection: ") + std::strerror(errno);
    return result;
  }
  result.value = SocketHandle(fd);
  // Replacing the listening socket closes it, so no second client can connect.
  listener.socket = SocketHandle();
  // Packets are small and each waits for its answer: send them at once.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return result;
}

bool send_all(const SocketHandle& client, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed client fail with an error instead of raising SIGPIPE.
    ssize_t sent = send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool receive_some(const SocketHandle& client, std::string& input, int timeout_ms) {
  pollfd wait{client.fd, POLLIN, 0};
  int ready = 0;
  do ready = poll(&wait, 1, timeout_ms);
  while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  // A timeout is not a failure: it returns true with input unchanged.
  if (ready == 0) return true;
  char buffer[4096];
  ssize_t got = 0;
  do got = recv(client.fd, buffer, sizeof buffer, 0);
  while (got < 0 && errno == EINTR);
  // A recv result of 0 means the client closed the connection.
  if (got <= 0) return false;
  input.append(buffer, static_cast<size_t>(got));
  return true;
}
