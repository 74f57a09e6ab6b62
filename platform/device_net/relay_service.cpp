/*
 * Runs the controller's side of device streams through a relay. Each opened stream whose key
 * parses gets a detached thread that dials the relay, joins the device, runs the encrypted
 * handshake and turns the device's messages into stream events, while a second thread sends the
 * queued inputs. A separate directory thread keeps one relay connection, asks who is online every
 * two seconds and publishes each answer for take_directory. Stream and Directory each pair a mutex
 * and condition variable with the connected descriptor, so the service thread can stop a worker
 * blocked in a read by shutting that socket down. Router splits requests between two services by
 * endpoint and merges what they report.
 */
#include "device_net/relay_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "device_net/limits.h"
#include "device_net/relay_client.h"
#include "device_net/secure_stream.h"
#include "media/queued_service.h"

namespace kova::device_net {
namespace {

using callstream::CloseReason;
using callstream::DeviceInput;
using callstream::StreamClosed;
using callstream::StreamEvent;
using callstream::StreamFrame;

// Used for both the stream dials and the directory dials.
constexpr auto dial_timeout = std::chrono::seconds(10);
// A join waits for the device to answer at the relay (the relay itself
// gives up earlier).
constexpr auto join_timeout = std::chrono::seconds(30);
constexpr auto send_timeout = std::chrono::seconds(10);
// Input events waiting to be sent for one stream. Pointer moves replace a
// move still waiting, so only presses and keys fill it, faster than any
// hand types.
constexpr std::size_t max_queued_inputs = 256;

// Shared by the service thread (on_input, on_close), run_stream and its sender thread; every field
// is read and written under mutex, and changed wakes the sender when an input arrives or closing
// is set.
struct Stream {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<DeviceInput> inputs;
  bool closing = false;  // the application closed it: report nothing more
  int fd = -1;           // while connected, for close to cut a blocked read

  // Shuts the socket down instead of closing it, because run_stream's connection owns the
  // descriptor; the shutdown makes a read blocked on it return, and the notify wakes a waiting
  // sender.
  void close() {
    std::lock_guard lock(mutex);
    closing = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    changed.notify_all();
  }
};

// What the service object and its threads share: the events, and the newest
// answer to who is online.
struct Shared {
  explicit Shared(std::shared_ptr<callstream::StreamEventQueue> queue) : events(std::move(queue)) {}

  std::shared_ptr<callstream::StreamEventQueue> events;
  std::mutex mutex;
  std::optional<std::vector<callstream::OnlineDevice>> directory;

  // Replaces any answer not yet taken, so only the newest is kept; the wake comes after the lock
  // is released.
  void publish(std::vector<callstream::OnlineDevice> online) {
    {
      std::lock_guard lock(mutex);
      directory = std::move(online);
    }
    events->wake();
  }
};

// Writes the bytes as lowercase hex, two digits per byte (0x3a becomes "3a"), and lets
// EndpointKey::parse decide whether they form a key; an empty result means it did not.
std::optional<p2p::EndpointKey> key_of(const callstream::EndpointBytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) text += {digits[b >> 4], digits[b & 0x0f]};
  return p2p::EndpointKey::parse(text);
}

// Copied by value into both stream threads; its shared pointers keep the queue, the stream and the
// options alive for detached threads that outlive the service.
struct StreamJob {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Stream> stream;
  std::uint64_t request = 0;
  p2p::EndpointKey endpoint;
  std::shared_ptr<const RelayServiceOptions> options;

  bool closing() {
    std::lock_guard lock(stream->mutex);
    return stream->closing;
  }
  // Once the application has closed the stream it is told nothing more, not even why it ended.
  void end(CloseReason reason, std::string text = {}) {
    if (!closing()) shared->events->push({request, StreamClosed{reason, std::move(text)}});
  }
};

// Takes one input at a time under the lock and sends it outside the lock, so on_input never waits
// on the network. A failed send shuts the stream down without Close; closing sends Close, and
// inputs still queued are dropped.
void send_inputs(StreamJob job, SecureStream& secure) {
  for (;;) {
    DeviceInput input;
    {
      std::unique_lock lock(job.stream->mutex);
      job.stream->changed.wait(lock, [&] { return job.stream->closing || !job.stream->inputs.empty(); });
      if (job.stream->closing) break;
      input = job.stream->inputs.front();
      job.stream->inputs.pop_front();
    }
    if (!secure.send(device_net::session::Input{input}, Clock::now() + send_timeout)) {
      secure.shutdown();
      return;
    }
  }
  secure.send(device_net::session::Close{}, Clock::now() + send_timeout);
  secure.shutdown();
}

// Reports StreamWaiting first, then every failure on the way to a secure stream ends the request
// with its own reason.
void run_stream(StreamJob job) {
  const RelayServiceOptions& o = *job.options;
  job.shared->events->push({job.request, callstream::StreamWaiting{}});
  auto fd = dial(o.relay, dial_timeout);
  if (!fd) {
    return job.end(CloseReason::Other, "Cannot reach the encrypted relay at " + o.relay.host + ":" +
                                           std::to_string(o.relay.port) + ": " + fd.error());
  }
  {
    std::lock_guard lock(job.stream->mutex);
    // Closed during the dial: the new connection is dropped without an event.
    if (job.stream->closing) return;
    job.stream->fd = fd->get();
  }
  // Forgets the descriptor before it is closed on any way out, so a late
  // close never cuts a descriptor that number now names elsewhere.
  struct ForgetFd {
    Stream& stream;
    ~ForgetFd() {
      std::lock_guard lock(stream.mutex);
      stream.fd = -1;
    }
  } forget{*job.stream};
  // A NotOnline refusal gets the fixed device_not_online_text, other refusals show the relay's
  // text, and a broken connection counts as the relay disconnecting.
  if (auto joined = relay::join_device(fd->get(), job.endpoint, Clock::now() + join_timeout); !joined) {
    if (joined.error().refused == relay::RefuseReason::NotOnline)
      return job.end(CloseReason::Other, device_not_online_text);
    if (joined.error().refused) {
      std::string text = joined.error().text;
      // Capitalises the refusal text's first letter for display.
      if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      return job.end(CloseReason::Other, text);
    }
    return job.end(CloseReason::RelayDisconnected);
  }
  // The connection moves into the secure stream; stream->fd still names it until ForgetFd runs.
  auto secure = SecureStream::connect(std::move(*fd), o.identity, job.endpoint, o.name,
                                      Clock::now() + std::chrono::milliseconds(handshake_timeout_ms));
  if (!secure) {
    if (secure.error().wrong_key) return job.end(CloseReason::Other, device_key_refused_text);
    if (secure.error().text == end_of_stream_text) return job.end(CloseReason::TargetDisconnected);
    return job.end(CloseReason::Other, "Kova handshake failed: " + secure.error().text);
  }
  // The sender holds a reference to the secure stream, so it must be joined before that stream
  // goes out of scope at the end of this function.
  std::thread sender(send_inputs, job, std::ref(*secure));
  for (;;) {
    // No deadline: only the device, a broken stream or close()'s shutdown ends this wait.
    auto message = secure->receive(Clock::time_point::max());
    if (!message) {
      if (message.error() == end_of_stream_text) job.end(CloseReason::TargetDisconnected);
      else job.end(CloseReason::Other, "Kova device sent a damaged stream: " + message.error());
      break;
    }
    if (std::holds_alternative<session::Waiting>(*message)) {
      if (!job.closing()) job.shared->events->push({job.request, callstream::StreamWaiting{}});
    } else if (auto* started = std::get_if<session::Started>(&*message)) {
      if (!job.closing())
        job.shared->events->push({job.request, callstream::StreamStarted{started->width, started->height}});
    } else if (auto* frame = std::get_if<session::Frame>(&*message)) {
      if (!job.closing()) job.shared->events->push({job.request, StreamFrame{std::move(frame->bytes)}});
    } else if (auto* closed = std::get_if<session::Closed>(&*message)) {
      job.end(closed->reason, closed->text);
      break;
    } else {
      job.end(CloseReason::Other, "Kova device sent a controller's message");
      break;
    }
  }
  // Ends the sender, which the application may not have closed.
  {
    // Setting closing here also stops any further event from this job, and wakes the sender so it
    // sends Close and returns.
    std::lock_guard lock(job.stream->mutex);
    job.stream->closing = true;
    job.stream->fd = -1;
    job.stream->changed.notify_all();
  }
  sender.join();
}

// Who is online at the relay, asked again every directory_interval over one
// kept connection: the listed devices and the watched ones.
constexpr auto directory_interval = std::chrono::seconds(2);
constexpr auto directory_answer_timeout = std::chrono::seconds(10);

// Shared by the service thread and run_directory; watched is replaced by watch_devices and read at
// the start of each round.
struct Directory {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<p2p::EndpointKey> watched;
  bool stopping = false;
  int fd = -1;  // while connected, for stop() to cut a blocked read

  void stop() {
    std::lock_guard lock(mutex);
    stopping = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    changed.notify_all();
  }
  // Waits `period` or until stopped; true when stopped.
  bool pause(std::chrono::milliseconds period) {
    // wait_for with a predicate returns the predicate's value, so this is true only when stopped,
    // whatever the wake-up.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, period, [&] { return stopping; });
  }
};

// One round of questions on a connection the relay has accepted; nothing
// when the connection failed.
std::optional<std::vector<callstream::OnlineDevice>> ask_directory(int fd, bool& first,
                                                                    Directory& directory) {
  // A copy, so the network round does not hold the mutex that watch_devices needs.
  std::vector<p2p::EndpointKey> watched;
  {
    std::lock_guard lock(directory.mutex);
    watched = directory.watched;
  }
  std::vector<callstream::OnlineDevice> online;
  // Keeps the first entry for each endpoint, since the listed devices come back with every chunk's
  // answer.
  const auto add = [&](const std::vector<relay::ListedDevice>& found) {
    for (const auto& d : found) {
      const auto& bytes = d.endpoint.bytes();
      if (std::ranges::none_of(online, [&](const auto& o) { return o.endpoint == bytes; }))
        online.push_back({bytes, d.name});
    }
  };
  // The listed devices come with every answer; the watched ones are asked
  // about a frame's worth at a time.
  std::size_t at = 0;
  // A do-while, so a round with nothing watched still sends one request for the listed devices.
  // With M = max_presence_keys and 2M+1 watched keys it sends three requests, of M, M and 1 keys.
  do {
    const std::size_t n = std::min(max_presence_keys, watched.size() - at);
    auto found = relay::list_devices(fd, first, Clock::now() + directory_answer_timeout,
                                     std::span(watched).subspan(at, n));
    if (!found) return std::nullopt;
    // The challenge is read only on the connection's first request, so later calls pass false.
    first = false;
    add(*found);
    at += n;
  } while (at < watched.size());
  return online;
}

// Reconnects until stopped; each failed connection or failed round publishes an empty directory,
// then waits a backoff that doubles from two seconds up to sixteen (2, 4, 8, 16, 16 s).
void run_directory(std::shared_ptr<Shared> shared, std::shared_ptr<Directory> directory,
                   HostPort relay) {
  auto backoff = std::chrono::milliseconds(directory_interval);
  // A zero pause only checks whether stop() has been called.
  while (!directory->pause(std::chrono::milliseconds(0))) {
    auto fd = dial(relay, dial_timeout);
    if (fd) {
      {
        std::lock_guard lock(directory->mutex);
        // Stopped during the dial: nobody else would cut this connection, so it is dropped here.
        if (directory->stopping) return;
        directory->fd = fd->get();
      }
      bool first = true;
      for (;;) {
        auto online = ask_directory(fd->get(), first, *directory);
        if (!online) break;
        // Any answered round resets the backoff for the next failure.
        backoff = directory_interval;
        shared->publish(std::move(*online));
        // A stop ends the round loop; the empty publish below then runs before the following pause
        // returns.
        if (directory->pause(directory_interval)) break;
      }
      std::lock_guard lock(directory->mutex);
      directory->fd = -1;
    }
    // Unreachable: nobody can be seen online through it.
    shared->publish({});
    if (directory->pause(backoff)) return;
    backoff = std::min(backoff * 2, std::chrono::milliseconds(16'000));
  }
}

class RelayDeviceService final : public callstream::QueuedDeviceService {
 public:
  RelayDeviceService(RelayServiceOptions options, std::function<void()> wake)
      : QueuedDeviceService(std::move(wake)),
        options_(std::make_shared<const RelayServiceOptions>(std::move(options))),
        shared_(std::make_shared<Shared>(events())),
        directory_(std::make_shared<Directory>()) {
    // Detached; the shared pointers keep Shared and Directory alive after the service is
    // destroyed.
    std::thread(run_directory, shared_, directory_, options_->relay).detach();
  }
  ~RelayDeviceService() override {
    // Stops the directory thread and closes every open stream without waiting for their threads.
    directory_->stop();
    for (auto& [request, stream] : streams_) stream->close();
    events()->stop_waking();
  }

  void watch_devices(std::vector<callstream::EndpointBytes> endpoints) override {
    std::vector<p2p::EndpointKey> keys;
    // Endpoints whose bytes do not parse as a key are left out; the new list is used from the
    // directory's next round.
    for (const auto& bytes : endpoints)
      if (auto key = key_of(bytes)) keys.push_back(*key);
    std::lock_guard lock(directory_->mutex);
    directory_->watched = std::move(keys);
  }

  // Hands over the newest answer once; empty when nothing new was published since the last call.
  std::optional<std::vector<callstream::OnlineDevice>> take_directory() override {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->directory, std::nullopt);
  }


 private:
  void on_open(const callstream::OpenStream& open) override {
    const auto endpoint = key_of(open.endpoint);
    // An endpoint that is not a valid key ends the request at once, with no thread started.
    if (!endpoint) {
      events()->push({open.request, StreamClosed{CloseReason::Other, device_key_refused_text}});
      return;
    }
    auto stream = std::make_shared<Stream>();
    streams_[open.request] = stream;
    std::thread(run_stream, StreamJob{shared_, stream, open.request, *endpoint, options_}).detach();
  }

  void on_input(const callstream::SendInput& input) override {
    auto it = streams_.find(input.request);
    if (it == streams_.end()) return;
    Stream& s = *it->second;
    std::lock_guard lock(s.mutex);
    if (s.closing) return;
    // A pointer move following a queued pointer move replaces it, so only the latest position is
    // sent; any other input is dropped once max_queued_inputs are waiting.
    if (input.input.kind == DeviceInput::Kind::PointerMove && !s.inputs.empty() &&
        s.inputs.back().kind == DeviceInput::Kind::PointerMove) {
      s.inputs.back() = input.input;
    } else if (s.inputs.size() < max_queued_inputs) {
      s.inputs.push_back(input.input);
    }
    s.changed.notify_all();
  }

  // Erasing drops only the service's reference; the stream's threads keep theirs until they
  // finish.
  void on_close(const callstream::CloseStream& close) override {
    auto it = streams_.find(close.request);
    if (it == streams_.end()) return;
    it->second->close();
    streams_.erase(it);
  }

  std::shared_ptr<const RelayServiceOptions> options_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Directory> directory_;
  std::map<std::uint64_t, std::shared_ptr<Stream>> streams_;
};

// Ends every stream at once with one text: what stands in for a relay
// service that cannot work on this machine.
class RefusingService final : public callstream::QueuedDeviceService {
 public:
  // Every open is answered with StreamClosed carrying this text; inputs and closes are ignored.
  RefusingService(std::string text, std::function<void()> wake)
      : QueuedDeviceService(std::move(wake)), text_(std::move(text)) {}

 private:
  void on_open(const callstream::OpenStream& open) override {
    events()->push({open.request, StreamClosed{CloseReason::Other, text_}});
  }
  void on_input(const callstream::SendInput&) override {}
  void on_close(const callstream::CloseStream&) override {}

  std::string text_;
};

// Builds "USER@host", or just the host when USER is unset or empty, or a fixed name when both are
// empty. One byte is kept back so the buffer stays zero-terminated even if gethostname truncates.
std::string controller_name() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const char* user = std::getenv("USER");
  std::string name = user != nullptr && *user != '\0' ? std::string(user) + "@" + host : std::string(host);
  return relay::clean_device_name(name.empty() ? "Kova controller" : name);
}

class Router final : public callstream::DeviceStreamService {
 public:
  Router(std::unique_ptr<DeviceStreamService> first,
         std::function<bool(const callstream::EndpointBytes&)> use_first,
         std::unique_ptr<DeviceStreamService> second)
      : first_(std::move(first)), use_first_(std::move(use_first)), second_(std::move(second)) {}

  // An open picks the service with use_first and remembers it by request number; inputs and closes
  // follow that record, are dropped for unknown numbers, and a close forgets the request.
  void submit(callstream::StreamRequest request) override {
    DeviceStreamService* to = nullptr;
    if (const auto* open = std::get_if<callstream::OpenStream>(&request)) {
      to = use_first_(open->endpoint) ? first_.get() : second_.get();
      by_request_[open->request] = to;
    } else {
      const std::uint64_t number = std::visit([](const auto& r) { return r.request; }, request);
      auto it = by_request_.find(number);
      if (it == by_request_.end()) return;
      to = it->second;
      if (std::holds_alternative<callstream::CloseStream>(request)) by_request_.erase(it);
    }
    to->submit(std::move(request));
  }

  // Events from the first service come before those of the second in one call's result.
  std::vector<StreamEvent> take_events() override {
    auto out = first_->take_events();
    auto more = second_->take_events();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return out;
  }

  void watch_devices(std::vector<callstream::EndpointBytes> endpoints) override {
    first_->watch_devices(endpoints);
    second_->watch_devices(std::move(endpoints));
  }

  std::optional<std::vector<callstream::OnlineDevice>> take_directory() override {
    auto a = first_->take_directory();
    auto b = second_->take_directory();
    // When only one service has a new answer, that answer alone is returned; when both do, they
    // are concatenated, first before second.
    if (!a || !b) return a ? std::move(a) : std::move(b);
    a->insert(a->end(), b->begin(), b->end());
    return a;
  }

 private:
  std::unique_ptr<DeviceStreamService> first_;
  std::function<bool(const callstream::EndpointBytes&)> use_first_;
  std::unique_ptr<DeviceStreamService> second_;
  std::map<std::uint64_t, DeviceStreamService*> by_request_;
};

}  // namespace

// Starts the directory thread at once, through the service's constructor.
std::unique_ptr<callstream::DeviceStreamService> make_relay_device_service(
    RelayServiceOptions options, std::function<void()> wake) {
  return std::make_unique<RelayDeviceService>(std::move(options), std::move(wake));
}

// Never fails: a malformed address or a missing identity yields a service that refuses every
// stream with the reason as its text.
std::unique_ptr<callstream::DeviceStreamService> make_relay_device_service(
    std::string_view relay, std::function<void()> wake) {
  auto where = parse_host_port(relay);
  if (!where) {
    return std::make_unique<RefusingService>("KOVA_RELAY is not HOST:PORT: " + std::string(relay),
                                             std::move(wake));
  }
  auto identity = local_identity();
  if (!identity) {
    return std::make_unique<RefusingService>("No Kova identity on this machine: " + identity.error(),
                                             std::move(wake));
  }
  return make_relay_device_service({*where, *identity, controller_name()}, std::move(wake));
}

std::unique_ptr<callstream::DeviceStreamService> route_device_streams(
    std::unique_ptr<callstream::DeviceStreamService> first,
    std::function<bool(const callstream::EndpointBytes&)> use_first,
    std::unique_ptr<callstream::DeviceStreamService> second) {
  // Requests whose use_first is true go to first, all others to second.
  return std::make_unique<Router>(std::move(first), std::move(use_first), std::move(second));
}

}  // namespace kova::device_net
