// A fake application host and helpers that run a real endpoint in a private
// temporary runtime directory.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "automation/host.h"
#include "automation/limits.h"
#include "automation/server.h"

namespace kova::automation::testing {

using actions::operation::Invocation;
using actions::operation::Outcome;
using actions::resource::ActionSpec;
using actions::resource::EncodedInvocation;
using actions::resource::OperationClass;
using actions::resource::Resource;

// Records every call; answers are set by the test.
struct FakeHost final : AutomationHost {
  // The list that resources() returns.
  std::vector<Resource> listed;
  std::vector<std::string> calls;  // "execute <class> <json>", "poll <id> <cancel>", ...
  Outcome execute_answer = Outcome::completed();
  Outcome start_answer = Outcome::pending();
  std::deque<Outcome> poll_answers;  // then no news
  // When set, every change fails with this text.
  std::optional<std::string> change_error;
  // The text the connections query answers with; with nullopt, query returns null.
  std::optional<std::string> connections = R"([{"name":"Build Box"}])";
  bool act_answer = true;

  std::vector<Resource> resources() override {
    calls.push_back("resources");
    return listed;
  }
  Outcome execute(const Invocation& inv) override {
    calls.push_back("execute " + std::to_string(static_cast<int>(inv.declared)) + " " + inv.json);
    return execute_answer;
  }
  Outcome start(const Invocation& inv) override {
    calls.push_back("start " + std::to_string(static_cast<int>(inv.declared)) + " " + inv.json);
    return start_answer;
  }
  Outcome poll(std::string_view id, bool cancel) override {
    calls.push_back("poll " + std::string(id) + (cancel ? " cancel" : ""));
    // Queued answers are used once each, in order; after that every poll reports no news.
    if (poll_answers.empty()) return Outcome::no_news();
    Outcome out = poll_answers.front();
    poll_answers.pop_front();
    return out;
  }
  std::expected<void, std::string> change(std::string_view type, std::string_view json) override {
    calls.push_back("change " + std::string(type) + " " + std::string(json));
    if (change_error) return std::unexpected(*change_error);
    return {};
  }
  // The connections answer is one object for as long as its text is
  // unchanged, as an application returns one for an unchanged snapshot.
  std::shared_ptr<DeferredAnswer> query(std::string_view name) override {
    calls.push_back("query " + std::string(name));
    // Only the connections query is answered; any other name, or an unset text, yields null.
    if (name != "connections" || !connections) return nullptr;
    // A new answer is made on the first call or when the text has changed since the last one.
    // Otherwise the same shared_ptr is returned, so callers can compare answers by pointer.
    if (!answer || answered_text != *connections) {
      answered_text = *connections;
      // The lambda captures its own copy of the text, so a later change to connections does not
      // alter an answer already handed out.
      answer = std::make_shared<DeferredAnswer>([text = *connections] { return text; });
    }
    return answer;
  }
  // These two fields cache the last connections answer and the text it was built from.
  std::shared_ptr<DeferredAnswer> answer;
  std::string answered_text;
  // A fixed tree: one window that holds a single focused button with id remote.connect.
  std::optional<ui::AccessNode> tree() override {
    calls.push_back("tree");
    ui::AccessNode root;
    root.role = ui::AccessRole::Window;
    root.label = "Remote";
    root.id = "remote.root";
    root.bounds = ui::Rect::from_xywh(0, 0, 1280, 800);
    ui::AccessNode button;
    button.role = ui::AccessRole::Button;
    button.label = "Connect";
    button.id = "remote.connect";
    button.states.focused = true;
    root.children.push_back(button);
    return root;
  }
  bool act(std::string_view node, ui::AccessAction action, const std::optional<std::string>& value) override {
    // The value, when present, is appended after the action name, separated by a space.
    calls.push_back("act " + std::string(node) + " " + std::string(ui::action_name(action)) +
                    (value ? " " + *value : ""));
    return act_answer;
  }
  std::expected<void, std::string> snapshot(const std::filesystem::path& path) override {
    calls.push_back("snapshot " + path.string());
    return {};
  }
};

// A resource tree with each kind of action.
inline std::vector<Resource> sample_resources() {
  // One connection with five actions, one of each kind: a View operation, a Background operation
  // with a contract, a built action taking a text parameter, a destructive action, and an action
  // marked unavailable with a reason code and message.
  Resource conn =
      Resource{"remote.connection", "remote.connection:1", "Build Box", {}, {}}
             .with_action(ActionSpec::encoded("open", "Open", {"remote.operation", R"({"EditConnection":1})"})
                              .with_operation_class(OperationClass::View))
             .with_action(ActionSpec::encoded("connect", "Connect", {"remote.operation", R"({"Connect":1})"})
                              .with_operation_class(OperationClass::Background)
                              .with_contract({"network", "session"}))
             .with_action(ActionSpec::built("rename", "Rename", {"value", "New name", "connection name", ""},
                                            [](const actions::params::ActionArgs& args) {
                                              // The rename invocation is assembled from the value
                                              // argument, or from an empty string when it is
                                              // missing. With --text Lab the JSON becomes
                                              // {"RenameConnection":"Lab"}.
                                              return EncodedInvocation{
                                                  "remote.action",
                                                  R"({"RenameConnection":")" + args.text("value").value_or("") +
                                                      R"("})"};
                                            }))
             .with_action(ActionSpec::encoded("delete", "Delete", {"remote.action", R"({"DeleteConnection":1})"})
                              .destructive())
             .with_action(ActionSpec::encoded("send", "Send", {"remote.operation", R"({"SendText":1})"})
                              .with_operation_class(OperationClass::Background)
                              .unavailable_because("terminal_not_connected", "Text input requires a connected SSH terminal"));
  // The connection sits as the only child of the list resource, so clients reach
  // remote.connection:1 only by descending into children.
  return {Resource{"remote.connections", "remote.connection-list", "Remote connections", {}, {}}.with_child(
      std::move(conn))};
}

// A private runtime directory, set as XDG_RUNTIME_DIR for this process.
class RuntimeDir {
 public:
  RuntimeDir() {
    // mkdtemp replaces the six X characters in place and creates the directory; the array has to
    // be writable for this.
    char tmpl[] = "/tmp/kova-automation-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    // Throwing from the constructor ends the test before any endpoint uses a missing directory.
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  // The whole tree is removed and errors are ignored. XDG_RUNTIME_DIR keeps pointing at the
  // removed path until it is set again.
  ~RuntimeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path socket() const { return path_ / "kova" / "test.app.sock"; }

 private:
  std::filesystem::path path_;
};

// The defaults take the owner uid from the effective uid, and the buffer and idle limits from the
// automation limits. On failure it records a test failure and returns null rather than aborting.
inline std::unique_ptr<Server> start_server(const std::filesystem::path& path, uid_t uid = ::geteuid(),
                                            std::size_t outbox_bytes = client_outbox_budget_bytes,
                                            std::chrono::milliseconds idle_timeout = client_idle_timeout) {
  auto server = Server::start({path, uid, outbox_bytes, idle_timeout});
  if (!server) {
    ADD_FAILURE() << "server did not start: " << server.error();
    return nullptr;
  }
  return std::move(*server);
}

// A blocking-free test client driven together with the server on one thread.
class Client {
 public:
  explicit Client(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zero-initialised, so a path shorter than sun_path stays NUL-terminated after
    // this copy.
    std::memcpy(addr.sun_path, path.c_str(), path.string().size());
    // The result is recorded rather than asserted, so a test can check connected() itself.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  // Setting fd_ to -1 makes a second close, including the one in the destructor, do nothing.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // Shutting down only the write side lets the server read end-of-file while this client can still
  // read replies.
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Sends everything, serving the endpoint whenever the socket is full.
  void send(Server& server, AutomationHost& host, std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_DONTWAIT keeps the single thread from blocking on a full socket, and MSG_NOSIGNAL
      // turns a closed peer into an error instead of SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        // The server is served here so that it drains the socket and frees room for the rest of
        // the bytes.
        server.serve_ready(host);
      } else {
        ADD_FAILURE() << "send failed: " << std::strerror(errno);
        return;
      }
    }
  }

  // Serves the endpoint until this client has a whole line; "" on EOF or
  // when nothing arrives within many rounds.
  std::string read_line(Server& server, AutomationHost& host) {
    // Each round waits at most 20 ms for the server, so a reply that never arrives costs roughly
    // 500 × 20 ms of waiting before "" is returned.
    for (int round = 0; round < 500; ++round) {
      // A line already in the buffer is returned first, without serving the endpoint again;
      // pipelined replies come back one per call.
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      server.serve_ready(host);
      pollfd p{fd_, POLLIN, 0};
      pollfd s{server.fd(), POLLIN, 0};
      ::poll(&p, 1, 0);
      // The wait on the server only happens when the client has nothing to read; the return values
      // of both polls are ignored.
      if (!(p.revents & POLLIN)) ::poll(&s, 1, 20);
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      // A recv result of 0 means the server closed the connection; any partial line stays in
      // buffer_.
      if (n == 0) {
        eof_ = true;
        return "";
      }
      // A negative result, such as EAGAIN, is ignored and the loop goes round again.
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return "";
  }
  bool saw_eof() const { return eof_; }

  // This assumes one reply line per request line; any further lines stay buffered for the next
  // read_line.
  std::string request(Server& server, AutomationHost& host, std::string_view line) {
    send(server, host, std::string(line) + "\n");
    return read_line(server, host);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string buffer_;
};

}  // namespace kova::automation::testing
