#include "automation/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "automation/answer_worker.h"
#include "automation/client.h"
#include "automation/dispatch.h"
#include "automation/endpoint.h"
#include "automation/limits.h"
#include "automation/protocol.h"
#include "core/fs.h"

namespace kova::automation {

namespace {

std::string errno_text(std::string_view call, const std::filesystem::path& path) {
  return std::string(call) + " " + path.string() + ": " + std::strerror(errno);
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() > max_socket_path_bytes)
    return std::unexpected("socket path " + text + " is longer than " +
                           std::to_string(max_socket_path_bytes) + " bytes");
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

// The socket's directory must be a real directory of ours, closed to others.
std::expected<void, std::string> prepare_directory(const std::filesystem::path& dir) {
  if (auto made = kova::create_directories_with_mode(dir, 0700); !made)
    return std::unexpected("cannot create " + dir.string() + ": " + made.error().message());
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("lstat", dir));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(dir.string() + " is not a directory; refusing to put the automation socket there");
  if (st.st_uid != ::geteuid())
    return std::unexpected(dir.string() + " belongs to another user; refusing to put the automation socket there");
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(errno_text("chmod", dir));
  return {};
}

// Whether a process accepts connections on the socket at `addr`.
bool something_answers(const sockaddr_un& addr) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return false;
  const int rc = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // EAGAIN: the listener's backlog is full, so it is alive.
  return rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
}

std::string another_instance(const std::filesystem::path& path) {
  return "another instance is already serving automation at " + path.string() +
         "; this one does not take it over";
}

// Clears the way for binding `path`: nothing there, or a stale socket that no
// process answers on any more (removed). Anything else is refused.
std::expected<void, std::string> claim_path(const std::filesystem::path& path, const sockaddr_un& addr) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_text("lstat", path));
  }
  if (!S_ISSOCK(st.st_mode))
    return std::unexpected(path.string() + " exists and is not a socket; refusing to replace it");
  if (something_answers(addr)) return std::unexpected(another_instance(path));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text("unlink", path));
  return {};
}

// End of input alone cannot tell a half-close (the peer still reads its
// replies) from a close; a hang-up can.
bool peer_gone(const Client& c) {
  pollfd p{c.fd.get(), 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

struct PendingInvocation {
  int client_fd;
  std::string id_json;
  std::string invocation_id;
};

}  // namespace

struct Server::State {
  std::filesystem::path path;
  uid_t allowed_uid = 0;
  std::size_t outbox_budget = client_outbox_budget_bytes;
  std::chrono::milliseconds idle_timeout = client_idle_timeout;
  Fd lock;
  Fd listener;
  Fd epoll;
  Fd timer;  // fires when the next idle client is due
  Fd more;   // eventfd: answers are due that the last call left for the next
  ino_t inode = 0;
  std::vector<std::unique_ptr<Client>> clients;
  std::uint64_t next_serial = 1;
  std::size_t first_served = 0;  // where the next call starts taking clients in turn
  std::vector<PendingInvocation> pending;
  InvocationIds ids;
  // Declared after `more`, which it writes to, so it ends first.
  std::unique_ptr<AnswerWorker> worker;

  // Whether `c`'s requests are answered now; otherwise they wait.
  // Requests are answered in order, so none is while an answer is built.
  bool servable(const Client& c) const {
    return !c.dropped && !c.building && c.outbox.unsent() <= outbox_budget;
  }

  // Read only when every complete request is answered, so unanswered
  // requests stay in the socket, not in memory.
  bool wants_input(Client& c) const { return !c.read_closed && servable(c) && !c.inbox.has_line(); }

  void set_interest(Client& c) {
    std::uint32_t want = 0;
    if (wants_input(c)) want |= EPOLLIN;
    if (c.outbox.unsent() > 0) want |= EPOLLOUT;
    if (want == c.interest) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.fd = c.fd.get();
    ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
    c.interest = want;
  }

  void flush(Client& c) {
    if (c.dropped || c.outbox.unsent() == 0) return;
    const auto written = c.outbox.write_to(c.fd.get());
    if (written.bytes > 0) c.last_active = std::chrono::steady_clock::now();
    if (written.error != 0) c.dropped = true;
  }

  // Whether `c` counts as idle: nothing of its own is under way.
  static bool may_idle(const Client& c) { return !c.dropped && c.waiting == 0 && !c.building; }

  // Closes `c` with a last line saying why, when that line cannot cut into
  // a reply it is still being sent.
  void close_idle_client(Client& c, std::string_view why) {
    if (c.outbox.unsent() == 0) {
      const std::string notice = reply_error("null", "idle", why);
      [[maybe_unused]] const auto n = ::send(c.fd.get(), notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    c.dropped = true;
  }

  std::string idle_seconds() const {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle_timeout).count()) + " s";
  }

  // Room for one more client: the longest-idle one is closed. Clients
  // waiting for a background invocation are passed over; at most
  // max_pending_invocations of them exist, fewer than max_clients.
  bool make_room(AutomationHost* host) {
    Client* oldest = nullptr;
    for (auto& c : clients)
      if (may_idle(*c) && (!oldest || c->last_active < oldest->last_active)) oldest = c.get();
    if (!oldest) return false;
    close_idle_client(*oldest, "closed to admit a new client; this one was idle longest");
    sweep(host);
    return true;
  }

  void close_idle_clients() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : clients)
      if (may_idle(*c) && now - c->last_active >= idle_timeout)
        close_idle_client(*c, "closed after " + idle_seconds() + " without a request");
  }

  // Arms the timer for the first idle client due, or disarms it.
  void arm_idle_timer() {
    std::optional<std::chrono::steady_clock::time_point> due;
    for (const auto& c : clients)
      if (may_idle(*c) && (!due || c->last_active + idle_timeout < *due)) due = c->last_active + idle_timeout;
    itimerspec spec{};
    if (due) {
      // steady_clock is CLOCK_MONOTONIC; a zero time would disarm instead.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count();
      spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  // Reads a counter descriptor (timerfd, eventfd) back to quiet.
  static void drain(const Fd& fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(fd.get(), &count, sizeof count);
  }

  // Keeps fd() readable while a servable client has a request waiting.
  void signal_more_work() {
    for (auto& c : clients) {
      if (servable(*c) && c->inbox.has_line()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(more.get(), &one, sizeof one);
        return;
      }
    }
  }

  void accept_clients(AutomationHost* host) {
    for (;;) {
      Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.get() < 0) return;  // EAGAIN, or a client that vanished
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != allowed_uid)
        continue;  // another user: closed at once, nothing read or written
      if (clients.size() >= max_clients && !make_room(host)) {
        const std::string busy = reply_error("null", "too_many_clients", "too many automation clients are connected");
        [[maybe_unused]] const auto n = ::send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;
      }
      auto client = std::make_unique<Client>();
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd.get();
      if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) continue;
      client->interest = EPOLLIN;
      client->serial = next_serial++;
      client->fd = std::move(fd);
      clients.push_back(std::move(client));
    }
  }

  // Reads until a complete request is there, at most max_read_per_turn_bytes.
  void read_some(Client& c) {
    std::size_t budget = max_read_per_turn_bytes;
    char chunk[64 * 1024];
    while (budget > 0 && !c.read_closed && !c.dropped && !c.inbox.has_line()) {
      const ssize_t n = ::recv(c.fd.get(), chunk, std::min(sizeof chunk, budget), MSG_DONTWAIT);
      if (n > 0) {
        c.last_active = std::chrono::steady_clock::now();
        if (c.inbox.take(std::string_view(chunk, static_cast<std::size_t>(n))))
          c.outbox.push(reply_error("null", "line_too_long",
                                    "request line is longer than " + std::to_string(max_request_line_bytes) + " bytes"));
        budget -= static_cast<std::size_t>(n);
      } else if (n == 0) {
        // Half-closed: replies still go out, and a last request without its
        // newline still counts.
        c.read_closed = true;
        c.inbox.end();
      } else if (errno == EINTR) {
        continue;
      } else {
        if (errno != EAGAIN && errno != EWOULDBLOCK) c.dropped = true;
        return;
      }
    }
  }

  // Answers `c`'s requests in order while it is servable, at most
  // max_requests_per_turn of them, and none once `turn_end` has passed
  // unless `first` (the first client of the call, so every call makes
  // progress) has none answered yet.
  void serve_client(Client& c, AutomationHost& host, std::chrono::steady_clock::time_point turn_end, bool first) {
    for (std::size_t answered = 0; answered < max_requests_per_turn && servable(c);) {
      if ((answered > 0 || !first) && std::chrono::steady_clock::now() >= turn_end) return;
      if (!c.inbox.has_line()) read_some(c);
      const auto line = c.inbox.next_line();
      if (!line) return;
      if (line->find_first_not_of(" \t") == std::string_view::npos) continue;
      if (line->size() > max_request_line_bytes) {
        c.outbox.push(reply_error("null", "line_too_long", "request line is too long"));
      } else {
        answer_line(c, host, *line);
      }
      ++answered;
    }
  }

  void answer_line(Client& c, AutomationHost& host, std::string_view line) {
    auto request = parse_request(line);
    if (!request) {
      c.outbox.push(reply_error(request.error().id_json, request.error().code, request.error().message));
      return;
    }
    if (request->method == Method::Invoke && pending.size() >= max_pending_invocations) {
      c.outbox.push(reply_error(request->id_json, "busy", "too many background invocations are waiting"));
      return;
    }
    Answer answer = answer_request(host, *request, ids);
    if (answer.deferred) {
      if (!worker) worker = std::make_unique<AnswerWorker>(more.get());
      worker->submit({c.serial, request->id_json, std::move(answer.deferred)});
      c.building = true;
      return;
    }
    if (answer.pending_invocation) {
      pending.push_back({c.fd.get(), request->id_json, *answer.pending_invocation});
      ++c.waiting;
      return;
    }
    c.outbox.push(std::move(answer.reply));
  }

  Client* find_client(int fd) {
    for (auto& c : clients)
      if (c->fd.get() == fd && !c->dropped) return c.get();
    return nullptr;
  }

  void poll_pending(AutomationHost& host) {
    for (std::size_t i = 0; i < pending.size();) {
      const auto outcome = host.poll(pending[i].invocation_id, false);
      if (outcome.status == actions::operation::Outcome::Status::NoNews) {
        ++i;
        continue;
      }
      if (Client* c = find_client(pending[i].client_fd)) {
        c->outbox.push(reply_for_outcome(pending[i].id_json, outcome, pending[i].invocation_id));
        --c->waiting;
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  void take_built_answers() {
    if (!worker) return;
    for (auto& done : worker->take_done()) {
      for (auto& c : clients) {
        if (c->serial != done.client) continue;
        c->outbox.push(std::move(done.reply.head));
        c->outbox.push(std::move(done.reply.result));
        c->outbox.push(std::move(done.reply.tail));
        c->building = false;
        break;
      }
    }
  }

  void serve_clients(AutomationHost& host) {
    const auto turn_end = std::chrono::steady_clock::now() + max_turn_time;
    const std::size_t count = clients.size();
    if (count == 0) return;
    const std::size_t first = first_served++ % count;
    for (std::size_t i = 0; i < count; ++i) {
      Client& c = *clients[(first + i) % count];
      if (c.dropped) continue;
      flush(c);  // room first: the client may have read since
      serve_client(c, host, turn_end, i == 0);
      flush(c);
    }
  }

  // Drops clients that are gone or done. A client that left while its
  // background invocation ran takes the invocation with it.
  void sweep(AutomationHost* host) {
    for (auto it = clients.begin(); it != clients.end();) {
      Client& c = **it;
      const bool done =
          c.read_closed && c.outbox.unsent() == 0 && c.waiting == 0 && !c.building && !c.inbox.has_line();
      // A client that is not read (its replies wait unread, or it
      // half-closed) tells that it left only by hanging up.
      const bool unheard = c.read_closed || !wants_input(c);
      if (!c.dropped && !done && !(unheard && peer_gone(c))) {
        ++it;
        continue;
      }
      const int fd = c.fd.get();
      for (auto p = pending.begin(); p != pending.end();) {
        if (p->client_fd != fd) {
          ++p;
          continue;
        }
        if (host) host->poll(p->invocation_id, true);
        p = pending.erase(p);
      }
      it = clients.erase(it);
    }
  }
};

std::expected<ServerOptions, std::string> default_server_options(std::string_view app_id) {
  auto path = endpoint_path(app_id);
  if (!path) return std::unexpected(path.error());
  return ServerOptions{*path, ::geteuid(), client_outbox_budget_bytes, client_idle_timeout};
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() {
  // Remove the socket only while it is still the one this server bound.
  struct stat st{};
  if (::lstat(state_->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == state_->inode)
    ::unlink(state_->path.c_str());
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(const ServerOptions& options) {
  auto state = std::make_unique<State>();
  state->path = options.socket_path;
  state->allowed_uid = options.allowed_uid;
  state->outbox_budget = options.outbox_budget_bytes;
  state->idle_timeout = options.idle_timeout;
  const auto addr = socket_address(options.socket_path);
  if (!addr) return std::unexpected(addr.error());
  if (auto dir = prepare_directory(options.socket_path.parent_path()); !dir) return std::unexpected(dir.error());

  // The lock serialises instances, so two of them cannot both find a stale
  // socket and bind in turn; it is held for the server's life.
  const std::filesystem::path lock_path = options.socket_path.string() + ".lock";
  state->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (state->lock.get() < 0) return std::unexpected(errno_text("open", lock_path));
  if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(another_instance(options.socket_path));
    return std::unexpected(errno_text("flock", lock_path));
  }
  if (auto claimed = claim_path(options.socket_path, *addr); !claimed) return std::unexpected(claimed.error());

  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (state->listener.get() < 0) return std::unexpected(errno_text("socket", options.socket_path));
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(errno_text("bind", options.socket_path));
  // Before listen(): nobody can connect until the mode is final (the
  // directory is private anyway).
  if (::chmod(options.socket_path.c_str(), 0600) != 0) {
    ::unlink(options.socket_path.c_str());
    return std::unexpected(errno_text("chmod", options.socket_path));
  }
  struct stat st{};
  if (::lstat(options.socket_path.c_str(), &st) == 0) state->inode = st.st_ino;
  if (::listen(state->listener.get(), SOMAXCONN) != 0) {
    ::unlink(options.socket_path.c_str());
    return std::unexpected(errno_text("listen", options.socket_path));
  }
  state->epoll = Fd(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = state->listener.get();
  if (state->epoll.get() < 0 || ::epoll_ctl(state->epoll.get(), EPOLL_CTL_ADD, state->listener.get(), &ev) != 0) {
    ::unlink(options.socket_path.c_str());
    return std::unexpected(errno_text("epoll", options.socket_path));
  }
  state->timer = Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  state->more = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  for (const Fd* fd : {&state->timer, &state->more}) {
    ev.data.fd = fd->get();
    if (fd->get() < 0 || ::epoll_ctl(state->epoll.get(), EPOLL_CTL_ADD, fd->get(), &ev) != 0) {
      ::unlink(options.socket_path.c_str());
      return std::unexpected(errno_text("timerfd or eventfd", options.socket_path));
    }
  }
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

int Server::fd() const { return state_->epoll.get(); }

void Server::serve_ready(AutomationHost& host) {
  State& s = *state_;
  s.drain(s.timer);
  s.drain(s.more);
  s.accept_clients(&host);
  s.poll_pending(host);
  s.take_built_answers();
  s.serve_clients(host);
  // After reading, so a request that waited in the socket while this thread
  // was busy counts as activity.
  s.close_idle_clients();
  s.sweep(&host);
  for (auto& c : s.clients) s.set_interest(*c);
  s.arm_idle_timer();
  s.signal_more_work();
}

bool Server::wants_poll() const { return !state_->pending.empty(); }

std::size_t Server::client_count() const { return state_->clients.size(); }

std::size_t Server::buffered_bytes() const {
  std::size_t total = 0;
  for (const auto& c : state_->clients) total += c->inbox.size() + c->outbox.unsent();
  return total;
}

const std::filesystem::path& Server::path() const { return state_->path; }

}  // namespace kova::automation
