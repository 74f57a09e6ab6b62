#include "device_net/relay_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "device_net/byte_queue.h"
#include "device_net/limits.h"
#include "device_net/relay_wire.h"
#include "device_net/socket.h"

namespace kova::device_net::relay {
namespace {

using Key = p2p::EndpointKey::Bytes;
using Id = std::uint64_t;

constexpr Id listener_id = 0;
constexpr Id stop_id = 1;
constexpr int sweep_interval_ms = 200;
// Time a closing connection has to read what is still owed to it (a refused
// one its Refused frame), counted from its last progress, and then to end
// its side, before it is cut.
constexpr int closing_linger_ms = 5'000;
constexpr std::size_t read_chunk_bytes = 64 * 1024;

enum class Role {
  Hello,    // accepted; only its first frame is awaited (hello deadline)
  Device,   // registered; sends nothing more, receives Incoming tickets
  Lister,   // asked for the list; may ask again
  Waiting,  // a controller whose join awaits the device's answer
  Piped,    // joined: bytes are forwarded to and from the peer
  Closing,  // refused, or its stream ended: its outbox is written, then its
            // side is shut and whatever it still sends is read and dropped
            // until it ends too; then it is closed
};

struct Conn {
  Fd fd;
  Role role = Role::Hello;
  ByteQueue inbox;   // control bytes not yet parsed
  ByteQueue outbox;  // bytes to write to this connection
  ByteQueue early;   // Waiting: what the controller sent before the join completed
  Id peer = 0;       // Piped: the other end; Waiting: the device's registration
  Clock::time_point deadline = Clock::time_point::max();
  Challenge challenge{};
  Key key{};  // Device: its endpoint; Waiting: the target
  std::optional<p2p::EndpointKey> endpoint;  // Device
  bool listed = false;
  std::string name;
  std::size_t pending_joins = 0;  // Device
  Ticket ticket{};                // Waiting
  bool reading = true;
  std::uint32_t events = 0;  // the interest registered with epoll
  bool end_after_flush = false;
  bool read_ended = false;  // it sent its end of stream
  bool write_shut = false;  // ours was sent, after every byte owed to it
};

}  // namespace

struct RelayServer::State {
  Fd listener;
  Fd epoll;
  Fd stop_event;
  std::uint16_t port = 0;
  RelayTimeouts timeouts;
  std::map<Id, Conn> conns;
  Id next_id = 2;
  std::map<Key, Id> devices;
  std::map<Ticket, Id> pending;  // ticket -> waiting controller
  std::atomic<std::size_t> connection_count{0};
  std::atomic<std::size_t> device_count{0};
  std::atomic<std::size_t> joined_count{0};
  std::atomic<std::uint64_t> forwarded{0};

  void run();

 private:
  Conn* find(Id id) {
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : &it->second;
  }
  void update_interest(Id id, Conn& c);
  void accept_all();
  void on_ready(Id id, std::uint32_t events);
  void read_control(Id id, Conn& c);
  void process_frames(Id id);
  bool on_hello_frame(Id id, Conn& c, const Frame& frame);
  void on_register(Id id, Conn& c, const Register& r);
  void on_join(Id id, Conn& c, const Key& target);
  void on_accept(Id id, Conn& c, const Ticket& ticket);
  void send_listing(Conn& c, const std::vector<p2p::EndpointKey>& asked);
  void read_early(Id id, Conn& c);
  void forward(Id id, Conn& c);
  void end_stream(Id id, Conn& c);
  void wind_down(Id id, Conn& c);
  void discard(Id id, Conn& c, std::uint32_t events);
  void flush(Id id);
  void refuse(Id id, RefuseReason reason);
  void detach(Id id, Conn& c);
  void close_conn(Id id);
  void sweep();
  void note_counts() {
    connection_count = conns.size();
    device_count = devices.size();
  }
};

RelayServer::RelayServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
RelayServer::~RelayServer() = default;

std::expected<std::unique_ptr<RelayServer>, std::string> RelayServer::listen(
    std::string_view address, RelayTimeouts timeouts) {
  if (sodium_init() < 0) return std::unexpected("the cryptography library did not start");
  auto where = parse_host_port(address);
  if (!where) return std::unexpected(where.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(where->port);
  if (const int rc = ::getaddrinfo(where->host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return std::unexpected(where->host + ": " + ::gai_strerror(rc));
  auto state = std::make_unique<State>();
  state->timeouts = timeouts;
  std::string error = "no address to listen on";
  for (addrinfo* a = found; a != nullptr && !state->listener; a = a->ai_next) {
    Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    const int one = 1;
    if (fd) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!fd || ::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), 512) != 0) {
      error = std::string(address) + ": " + std::strerror(errno);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    state->port = ntohs(bound.ss_family == AF_INET6
                            ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    state->listener = std::move(fd);
  }
  ::freeaddrinfo(found);
  if (!state->listener) return std::unexpected(error);
  state->epoll = Fd(::epoll_create1(EPOLL_CLOEXEC));
  state->stop_event = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->epoll || !state->stop_event)
    return std::unexpected(std::string("epoll: ") + std::strerror(errno));
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = listener_id;
  ::epoll_ctl(state->epoll.get(), EPOLL_CTL_ADD, state->listener.get(), &e);
  e.data.u64 = stop_id;
  ::epoll_ctl(state->epoll.get(), EPOLL_CTL_ADD, state->stop_event.get(), &e);
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(state)));
}

std::uint16_t RelayServer::port() const { return state_->port; }
void RelayServer::run() { state_->run(); }

void RelayServer::stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(state_->stop_event.get(), &one, sizeof one);
}

RelayCounts RelayServer::counts() const {
  return {state_->connection_count.load(), state_->device_count.load(),
          state_->joined_count.load(), state_->forwarded.load()};
}

void RelayServer::State::run() {
  std::vector<epoll_event> ready(256);
  auto next_sweep = Clock::now();
  for (;;) {
    const int n = ::epoll_wait(epoll.get(), ready.data(), static_cast<int>(ready.size()),
                               sweep_interval_ms);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const Id id = ready[static_cast<std::size_t>(i)].data.u64;
      if (id == stop_id) {
        conns.clear();
        devices.clear();
        pending.clear();
        note_counts();
        return;
      }
      if (id == listener_id) accept_all();
      else on_ready(id, ready[static_cast<std::size_t>(i)].events);
    }
    if (Clock::now() >= next_sweep) {
      sweep();
      next_sweep = Clock::now() + std::chrono::milliseconds(sweep_interval_ms);
    }
    note_counts();
  }
}

void RelayServer::State::update_interest(Id id, Conn& c) {
  std::uint32_t want = 0;
  if (c.reading) want |= EPOLLIN;
  if (!c.outbox.empty()) want |= EPOLLOUT;
  if (want == c.events) return;
  epoll_event e{};
  e.events = want;
  e.data.u64 = id;
  ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &e);
  c.events = want;
}

void RelayServer::State::accept_all() {
  for (;;) {
    Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;  // EAGAIN, or a failed accept that the next round retries
    if (conns.size() >= max_relay_connections) {
      const auto refused = encode(FrameType::Refused,
                                  std::array{static_cast<std::uint8_t>(RefuseReason::Full)});
      [[maybe_unused]] const auto sent =
          ::send(fd.get(), refused.data(), refused.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    const Id id = next_id++;
    Conn& c = conns[id];
    c.fd = std::move(fd);
    randombytes_buf(c.challenge.data(), c.challenge.size());
    c.outbox.append(encode(FrameType::Challenge, c.challenge));
    c.deadline = Clock::now() + std::chrono::milliseconds(timeouts.hello_ms);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = id;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, c.fd.get(), &e);
    c.events = EPOLLIN;
    flush(id);
  }
}

void RelayServer::State::on_ready(Id id, std::uint32_t events) {
  if ((events & EPOLLOUT) != 0) flush(id);
  Conn* c = find(id);
  if (c == nullptr || (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) return;
  switch (c->role) {
    case Role::Piped: forward(id, *c); break;
    case Role::Waiting: read_early(id, *c); break;
    case Role::Closing: discard(id, *c, events); break;
    default: read_control(id, *c); break;
  }
}

void RelayServer::State::read_control(Id id, Conn& c) {
  std::uint8_t buffer[4 * (frame_header_bytes + max_control_payload_bytes)];
  const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return close_conn(id);
  c.inbox.append({buffer, static_cast<std::size_t>(n)});
  process_frames(id);
}

void RelayServer::State::process_frames(Id id) {
  for (;;) {
    Conn* c = find(id);
    if (c == nullptr || (c->role != Role::Hello && c->role != Role::Device &&
                         c->role != Role::Lister))
      return;
    ParseResult result = parse_frame(c->inbox.front());
    if (std::holds_alternative<NeedMore>(result)) return;
    if (std::holds_alternative<Malformed>(result)) return refuse(id, RefuseReason::BadRequest);
    Parsed& parsed = std::get<Parsed>(result);
    c->inbox.consume(parsed.consumed);
    const Frame& frame = parsed.frame;
    if (c->role == Role::Hello) {
      if (!on_hello_frame(id, *c, frame)) return;
    } else if (auto asked = c->role == Role::Lister && frame.type == FrameType::List
                                ? decode_list(frame.payload)
                                : std::nullopt) {
      send_listing(*c, *asked);
      flush(id);
    } else {
      return refuse(id, RefuseReason::BadRequest);
    }
  }
}

// Handles a connection's first frame; false when frames are no longer read
// from it.
bool RelayServer::State::on_hello_frame(Id id, Conn& c, const Frame& frame) {
  switch (frame.type) {
    case FrameType::Register:
      if (auto r = decode_register(frame.payload)) {
        on_register(id, c, *r);
        return find(id) != nullptr;
      }
      break;
    case FrameType::Join:
      if (auto target = decode_join(frame.payload)) {
        on_join(id, c, target->bytes());
        return false;
      }
      break;
    case FrameType::Accept:
      if (auto ticket = decode_ticket(frame.payload)) {
        on_accept(id, c, *ticket);
        return false;
      }
      break;
    case FrameType::List:
      if (auto asked = decode_list(frame.payload)) {
        c.role = Role::Lister;
        c.deadline = Clock::time_point::max();
        send_listing(c, *asked);
        flush(id);
        return find(id) != nullptr;
      }
      break;
    default:
      break;
  }
  refuse(id, RefuseReason::BadRequest);
  return false;
}

void RelayServer::State::on_register(Id id, Conn& c, const Register& r) {
  if (!verify(r.endpoint, register_signed_bytes(c.challenge, r), r.signature))
    return refuse(id, RefuseReason::BadSignature);
  // A device that registers again (restarted before its old connection was
  // noticed dead) replaces its earlier registration.
  if (auto it = devices.find(r.endpoint.bytes()); it != devices.end() && it->second != id)
    refuse(it->second, RefuseReason::Replaced);
  c.role = Role::Device;
  c.key = r.endpoint.bytes();
  c.endpoint = r.endpoint;
  c.listed = r.listed;
  c.name = r.name;
  c.deadline = Clock::time_point::max();
  devices[c.key] = id;
  c.outbox.append(encode(FrameType::Registered));
  flush(id);
}

void RelayServer::State::on_join(Id id, Conn& c, const Key& target) {
  auto device = devices.find(target);
  if (device == devices.end()) return refuse(id, RefuseReason::NotOnline);
  Conn& d = conns.at(device->second);
  if (d.pending_joins >= max_pending_joins_per_device) return refuse(id, RefuseReason::Busy);
  Ticket ticket{};
  do randombytes_buf(ticket.data(), ticket.size());
  while (pending.contains(ticket));
  pending[ticket] = id;
  ++d.pending_joins;
  c.role = Role::Waiting;
  c.key = target;
  c.peer = device->second;
  c.ticket = ticket;
  c.deadline = Clock::now() + std::chrono::milliseconds(timeouts.join_ms);
  // Whatever followed the join in the same read is the stream's first bytes.
  c.early.append(c.inbox.front());
  c.inbox.clear();
  d.outbox.append(encode(FrameType::Incoming, ticket));
  flush(device->second);
}

void RelayServer::State::on_accept(Id id, Conn& c, const Ticket& ticket) {
  auto it = pending.find(ticket);
  if (it == pending.end()) return refuse(id, RefuseReason::TimedOut);
  const Id controller_id = it->second;
  pending.erase(it);
  Conn& controller = conns.at(controller_id);
  if (Conn* device = find(controller.peer); device != nullptr && device->pending_joins > 0)
    --device->pending_joins;
  const auto joined = encode(FrameType::Joined);
  controller.role = c.role = Role::Piped;
  controller.peer = id;
  c.peer = controller_id;
  controller.deadline = c.deadline = Clock::time_point::max();
  controller.outbox.append(joined);
  controller.outbox.append(c.inbox.front());
  c.inbox.clear();
  c.outbox.append(joined);
  c.outbox.append(controller.early.front());
  controller.early.clear();
  controller.reading = true;
  ++joined_count;
  update_interest(controller_id, controller);
  flush(controller_id);
  flush(id);
}

void RelayServer::State::send_listing(Conn& c, const std::vector<p2p::EndpointKey>& asked) {
  if (c.outbox.size() > max_relay_buffered_bytes) return;  // not reading its answers
  std::size_t listed = 0;
  for (const auto& [key, device_id] : devices) {
    const Conn& d = conns.at(device_id);
    if (!d.listed) continue;
    if (++listed > max_listed_devices) break;
    c.outbox.append(encode_list_entry({*d.endpoint, d.name}));
  }
  // Whoever knows a device's key may learn whether it is online (a join
  // would tell as much), but not the name it keeps unlisted.
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (std::find(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(i), asked[i]) !=
        asked.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    auto it = devices.find(asked[i].bytes());
    if (it == devices.end() || conns.at(it->second).listed) continue;
    c.outbox.append(encode_list_entry({asked[i], {}}));
  }
  c.outbox.append(encode(FrameType::ListEnd));
}

void RelayServer::State::read_early(Id id, Conn& c) {
  if (c.early.size() >= max_relay_buffered_bytes) {
    c.reading = false;  // resumed when the join completes
    return update_interest(id, c);
  }
  std::uint8_t buffer[read_chunk_bytes];
  const std::size_t room = std::min(sizeof buffer, max_relay_buffered_bytes - c.early.size());
  const ssize_t n = ::recv(c.fd.get(), buffer, room, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return close_conn(id);
  c.early.append({buffer, static_cast<std::size_t>(n)});
}

void RelayServer::State::forward(Id id, Conn& c) {
  Conn* peer = find(c.peer);
  if (peer == nullptr) return close_conn(id);
  if (peer->outbox.size() >= max_relay_buffered_bytes) {
    c.reading = false;  // resumed by flush() once the peer has drained
    return update_interest(id, c);
  }
  std::uint8_t buffer[read_chunk_bytes];
  const std::size_t room = std::min(sizeof buffer, max_relay_buffered_bytes - peer->outbox.size());
  const ssize_t n = ::recv(c.fd.get(), buffer, room, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n == 0) return end_stream(id, c);
  if (n < 0) return close_conn(id);
  peer->outbox.append({buffer, static_cast<std::size_t>(n)});
  forwarded += static_cast<std::uint64_t>(n);
  flush(c.peer);
}

// One end sent its end of stream. The streams carried here end as a whole
// (a relay cannot tell a shut write side from a closed socket, and the
// protocol above has no half-open use), but every byte already taken in
// either direction is still delivered: both ends wind down, and the one that
// ended is closed once it has read what it was owed.
void RelayServer::State::end_stream(Id id, Conn& c) {
  c.read_ended = true;
  c.reading = false;
  const Id peer_id = c.peer;
  if (Conn* peer = find(peer_id); peer != nullptr) {
    --joined_count;
    wind_down(peer_id, *peer);
  }
  wind_down(id, c);
}

// A connection whose stream is over or that was refused: what it is owed is
// delivered (flush), then its side is shut (flush again).
void RelayServer::State::wind_down(Id id, Conn& c) {
  c.role = Role::Closing;
  c.peer = 0;
  c.end_after_flush = true;
  c.deadline = Clock::now() + std::chrono::milliseconds(closing_linger_ms);
  update_interest(id, c);
  flush(id);
}

// Reads and drops what a closing connection still sends, until its end.
// Closing a socket with unread bytes would reset the connection, and a
// reset throws away what the peer has not read yet.
void RelayServer::State::discard(Id id, Conn& c, std::uint32_t events) {
  // Not reading (its end came, or it is still owed bytes): only a broken
  // socket wakes it, and then nothing more can be delivered.
  if (!c.reading) {
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) close_conn(id);
    return;
  }
  std::uint8_t buffer[read_chunk_bytes];
  const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n > 0) return;
  if (n < 0) return close_conn(id);
  c.read_ended = true;
  c.reading = false;
  // Both directions over (our end was sent, or the socket was reset): done.
  if (c.write_shut || c.outbox.empty() || (events & (EPOLLHUP | EPOLLERR)) != 0)
    return close_conn(id);
  update_interest(id, c);
}

void RelayServer::State::flush(Id id) {
  Conn* c = find(id);
  if (c == nullptr) return;
  while (!c->outbox.empty()) {
    const auto bytes = c->outbox.front();
    const ssize_t n = ::send(c->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c->outbox.consume(static_cast<std::size_t>(n));
      // A slow reader that still reads keeps its time to read the rest.
      if (c->role == Role::Closing)
        c->deadline = Clock::now() + std::chrono::milliseconds(closing_linger_ms);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return close_conn(id);
  }
  if (c->outbox.empty() && c->end_after_flush) {
    // Everything owed is with the kernel, which sends it before our end.
    if (c->read_ended) return close_conn(id);
    if (!c->write_shut) {
      ::shutdown(c->fd.get(), SHUT_WR);
      c->write_shut = true;
      c->reading = true;
    }
  }
  if (c->role == Role::Piped && c->outbox.size() < max_relay_buffered_bytes / 2) {
    if (Conn* peer = find(c->peer); peer != nullptr && !peer->reading && !peer->end_after_flush) {
      peer->reading = true;
      update_interest(c->peer, *peer);
    }
  }
  update_interest(id, *c);
}

void RelayServer::State::refuse(Id id, RefuseReason reason) {
  Conn* c = find(id);
  if (c == nullptr) return;
  detach(id, *c);
  c->inbox.clear();
  c->outbox.append(encode(FrameType::Refused, std::array{static_cast<std::uint8_t>(reason)}));
  c->reading = true;  // only to notice its end; nothing it says matters now
  wind_down(id, *c);
}

// Undoes what a connection's role registered elsewhere.
void RelayServer::State::detach(Id id, Conn& c) {
  switch (c.role) {
    case Role::Device: {
      if (auto it = devices.find(c.key); it != devices.end() && it->second == id) devices.erase(it);
      std::vector<Id> waiting;
      for (const auto& [ticket, controller] : pending)
        if (conns.at(controller).peer == id) waiting.push_back(controller);
      for (Id controller : waiting) refuse(controller, RefuseReason::NotOnline);
      break;
    }
    case Role::Waiting:
      pending.erase(c.ticket);
      if (Conn* device = find(c.peer); device != nullptr && device->pending_joins > 0)
        --device->pending_joins;
      break;
    case Role::Piped:
      if (Conn* peer = find(c.peer); peer != nullptr) {
        --joined_count;
        // Every byte already taken for the peer is still delivered; then it
        // is closed too.
        const Id peer_id = c.peer;
        c.peer = 0;
        wind_down(peer_id, *peer);
      }
      break;
    default:
      break;
  }
  c.peer = 0;
}

void RelayServer::State::close_conn(Id id) {
  Conn* c = find(id);
  if (c == nullptr) return;
  detach(id, *c);
  if (Conn* still = find(id)) {
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, still->fd.get(), nullptr);
    conns.erase(id);
  }
}

void RelayServer::State::sweep() {
  const auto now = Clock::now();
  std::vector<Id> due;
  for (const auto& [id, c] : conns)
    if (c.deadline <= now) due.push_back(id);
  for (Id id : due) {
    Conn* c = find(id);
    if (c == nullptr) continue;
    if (c->role == Role::Waiting) refuse(id, RefuseReason::TimedOut);
    else close_conn(id);
  }
}

int relay_serve_command(std::span<const std::string_view> args) {
  std::string listen_on = "0.0.0.0:7390";
  if (args.size() == 2 && args[0] == "--listen") {
    listen_on = std::string(args[1]);
  } else if (!args.empty()) {
    std::fprintf(stderr, "usage: kova-remote relay serve [--listen ADDR:PORT]\n");
    return 2;
  }
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  auto relay = RelayServer::listen(listen_on);
  if (!relay) {
    std::fprintf(stderr, "cannot listen on %s: %s\n", listen_on.c_str(), relay.error().c_str());
    return 1;
  }
  const auto colon = listen_on.rfind(':');
  std::printf("relay listening on %s:%u\n", listen_on.substr(0, colon).c_str(),
              static_cast<unsigned>((*relay)->port()));
  std::fflush(stdout);
  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&quit, &signal_number);
    (*relay)->stop();
  });
  (*relay)->run();
  waiter.join();
  return 0;
}

}  // namespace kova::device_net::relay
