// The automation endpoint: a Unix stream socket on which clients of the same
// user send one JSON request per line and receive one JSON reply per line
// (protocol.h).
//
// Threading: the server is owned by the UI thread. It never blocks: the
// shell polls fd() with its other descriptors and calls serve_ready()
// between frames, which accepts, reads what is available, answers complete
// requests through the AutomationHost and writes what the sockets take.
// Each call answers a bounded number of requests in a bounded time, taking
// clients in turn; fd() stays readable while answers are due. Queries
// (DeferredAnswer) are built on the server's one helper thread from the
// snapshot the host took, and sent when done; a client's later requests
// wait for that answer, so replies keep their order.
//
// A client whose unread replies pass its outbox budget is not served (its
// requests wait, unread, in its socket) until it reads, so what the endpoint
// buffers is bounded by its client limit (limits.h). A client idle for the
// idle timeout is closed, and a full endpoint closes the longest-idle client
// to admit a new one; fd() becomes readable when an idle client is due, so
// no caller needs a timer of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "automation/host.h"
#include "automation/limits.h"

namespace kova::automation {

struct ServerOptions {
  std::filesystem::path socket_path;
  // Only peers running as this user are served; others are closed at once.
  uid_t allowed_uid = 0;
  // Unread replies past which a client's requests wait.
  std::size_t outbox_budget_bytes = client_outbox_budget_bytes;
  // How long a client may stay idle (nothing read from it or written to
  // it, and no background invocation of its own waiting) before it is closed.
  std::chrono::milliseconds idle_timeout = client_idle_timeout;
};

// The options for `app_id` at its usual path (endpoint_path), for the
// effective user of this process.
std::expected<ServerOptions, std::string> default_server_options(std::string_view app_id);

class Server {
 public:
  // Creates the socket's directory (0700) if needed and listens on the
  // socket (0600). Refuses, with a sentence saying why, when another process
  // serves the path, when the path (or its directory) is not what it should
  // be, or when a system call fails. A stale socket left by a process that
  // ended is replaced.
  static std::expected<std::unique_ptr<Server>, std::string> start(const ServerOptions& options);

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // One descriptor (epoll) that becomes readable when serve_ready has work.
  int fd() const;
  // Serves what is ready without blocking; see the header comment.
  void serve_ready(AutomationHost& host);
  // True while background invocations wait for their outcome: the caller
  // must call serve_ready again within a frame even if fd() stays quiet.
  bool wants_poll() const;

  std::size_t client_count() const;
  // Request and reply bytes the endpoint holds for its clients.
  std::size_t buffered_bytes() const;
  const std::filesystem::path& path() const;

  struct State;

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kova::automation
