/*
 * Runs the device side of remote control on top of a relay. One registration thread dials the
 * relay, registers the device and reads tickets from it, retrying after any failure with a
 * back-off that starts at 1 s and doubles to at most 8 s. Each ticket starts a session thread,
 * owned by a Slot, up to max_sessions at once. A session dials the relay again, joins with the
 * ticket, completes the secure handshake, decides consent from the policy or the owner's window,
 * and then shares the screen. All threads share one Agent::State through shared_ptr. stop() sets
 * `stopping`, signals the eventfd, joins the registration thread, and then ends each session,
 * cutting its socket if it has not finished within 2 s.
 */
#include "device_agent/agent.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "device_agent/consent_window.h"
#include "device_agent/x_screen.h"
#include "device_net/limits.h"
#include "device_net/relay_client.h"
#include "device_net/secure_stream.h"
#include "media/decoder.h"

namespace kova::device_agent {
namespace {

using device_net::Clock;
using device_net::Fd;
using device_net::SecureStream;
namespace session = device_net::session;
using callstream::CloseReason;

// Controllers served at once; a join beyond this is left unanswered and the
// relay tells that controller the device did not answer.
constexpr std::size_t max_sessions = 4;
constexpr auto dial_timeout = std::chrono::seconds(10);
constexpr auto relay_answer_timeout = std::chrono::seconds(10);
constexpr auto send_timeout = std::chrono::seconds(10);
// How often a session asks the consent policy again, so a revocation ends
// control within about this long.
constexpr auto consent_recheck = std::chrono::seconds(1);
// A still screen after changes gets one key frame this long after the last
// change: frames a slow controller skipped may have left it a damaged
// picture, and a key frame repairs it.
constexpr auto refresh_after = std::chrono::milliseconds(300);
// How long one wait for a screen change lasts. This bounds how late share_screen notices
// `stopping`, the input thread's end, a due consent recheck or a due refresh.
constexpr auto change_poll = std::chrono::milliseconds(100);

// Builds a label for reports: the peer's name, or "a controller" when it sent none, followed by
// the first 12 characters of its endpoint id in parentheses.
std::string describe(const std::string& name, const p2p::EndpointKey& key) {
  const std::string id = key.to_string();
  return (name.empty() ? std::string("a controller") : name) + " (" + id.substr(0, 12) + ")";
}

// One controller's session, as the agent sees it from outside.
struct Slot {
  // Joined either by prune_slots once `done` is set, or by stop().
  std::thread thread;
  // Set by the session thread as its last action, after run_session returns. A join after seeing
  // it true therefore waits only for the thread's exit.
  std::atomic<bool> done{false};
  std::mutex mutex;
  int fd = -1;  // the session's socket while it has one, for stop()

  void set_fd(int value) {
    std::lock_guard lock(mutex);
    fd = value;
  }
  // Uses shutdown rather than close: the session keeps ownership of the socket and closes it
  // itself. Shutdown only makes its blocked reads and writes return. The mutex pairs this with
  // set_fd.
  void interrupt() {
    std::lock_guard lock(mutex);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

}  // namespace

// Shared by the Agent, the registration thread and every session thread. The threads hold
// shared_ptr copies, so the state outlives any of them.
struct Agent::State {
  device_net::Identity identity;
  AgentOptions options;
  ConsentPolicy policy;
  // Set once by stop(). Every loop in the agent checks it.
  std::atomic<bool> stopping{false};
  // Written once by stop() and never read. It therefore stays readable from then on, and every
  // later poll on it wakes at once: pause, serve_registration and ask_owner's cancel.
  Fd stop_event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::thread registration;
  std::mutex slots_mutex;
  // Guarded by slots_mutex. A list, so prune_slots can erase entries while walking it.
  std::list<std::shared_ptr<Slot>> slots;

  State(device_net::Identity id, AgentOptions o)
      : identity(std::move(id)),
        options(std::move(o)),
        policy(options.allow, options.deny_others, options.allowed_file) {}

  void report(const std::string& line) {
    if (options.report) options.report(line);
  }

  // Waits for `ms` or until stopping; true when stopping.
  bool pause(int ms) {
    // The poll result is ignored. A timeout, an EINTR or a stop signal all end the wait, and the
    // answer comes from `stopping` alone.
    pollfd p{stop_event.get(), POLLIN, 0};
    ::poll(&p, 1, ms);
    return stopping.load();
  }

  void run_registration(const std::shared_ptr<State>& self);
  void serve_registration(const std::shared_ptr<State>& self, int fd);
  void start_session(const std::shared_ptr<State>& self, const device_net::relay::Ticket& ticket);
  void prune_slots();
};

namespace {

struct SessionContext {
  std::shared_ptr<Agent::State> agent;
  std::shared_ptr<Slot> slot;
};

}  // namespace

void Agent::State::run_registration(const std::shared_ptr<State>& self) {
  const std::string where = options.relay.host + ":" + std::to_string(options.relay.port);
  // Doubled after each failed or ended attempt, up to 8000 ms: waits of 1, 2, 4, 8, 8 s.
  int backoff_ms = 1000;
  while (!stopping) {
    auto fd = device_net::dial(options.relay, dial_timeout);
    if (!fd) {
      report("relay " + where + " unreachable: " + fd.error());
    } else if (auto registered = device_net::relay::register_device(
                   fd->get(), identity, options.listed, options.name,
                   Clock::now() + relay_answer_timeout);
               !registered) {
      report("relay " + where + " refused the device: " + registered.error());
    } else {
      // A registration that succeeded resets the back-off, so reconnecting after a lost relay
      // first waits 1 s.
      backoff_ms = 1000;
      report("device " + identity.endpoint().to_string() + " online at relay " + where);
      serve_registration(self, fd->get());
      if (stopping) break;
    }
    if (pause(backoff_ms)) break;
    backoff_ms = std::min(backoff_ms * 2, 8000);
  }
}

// Serves until the relay connection fails, the relay refuses, or stop begins. Each returning case
// hands control back to run_registration, which dials again.
void Agent::State::serve_registration(const std::shared_ptr<State>& self, int fd) {
  while (!stopping) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_event.get(), POLLIN, 0}};
    // The 1000 ms timeout makes prune_slots run at least once a second even when the relay sends
    // nothing. After an EINTR the loop simply goes round.
    if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
    prune_slots();
    if (stopping) return;
    // A timeout, or only the stop event being set, loops back to the `stopping` check.
    if (p[0].revents == 0) continue;
    // The frame is on its way whole once its first byte is here.
    auto frame = device_net::relay::read_frame(fd, Clock::now() + relay_answer_timeout);
    if (!frame) {
      report("lost the relay: " + frame.error());
      return;
    }
    if (frame->type == device_net::relay::FrameType::Refused) {
      const auto reason = device_net::relay::decode_refused(frame->payload);
      report("the relay ended the registration: " +
             (reason ? device_net::relay::refuse_text(*reason) : std::string("no reason")));
      return;
    }
    // Any frame other than Refused or Incoming, or an Incoming whose payload is not a ticket, ends
    // this registration.
    const auto ticket = frame->type == device_net::relay::FrameType::Incoming
                            ? device_net::relay::decode_ticket(frame->payload)
                            : std::nullopt;
    if (!ticket) {
      report("lost the relay: it sent something unexpected");
      return;
    }
    start_session(self, *ticket);
  }
}

// Holds slots_mutex while joining. This is brief because a slot is only joined after its thread
// has set `done`.
void Agent::State::prune_slots() {
  std::lock_guard lock(slots_mutex);
  for (auto it = slots.begin(); it != slots.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = slots.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

// `stream` refers to the SecureStream owned by run_session, which outlives this call.
struct Sharing {
  std::shared_ptr<Agent::State> agent;
  SecureStream& stream;
  std::string who;
  // Allowed once by the owner: not in the always-allowed file, so not
  // revoked by its edits.
  bool once = false;
};

// Sends the screen while it changes and injects the controller's input,
// until the controller leaves, loses consent or the agent stops.
void share_screen(Sharing s) {
  Agent::State& agent = *s.agent;
  const auto send = [&](const session::Message& m) {
    return s.stream.send(m, Clock::now() + send_timeout).has_value();
  };
  // The injector is opened only when capture worked. Otherwise it carries capture's error, so the
  // single check below covers both.
  auto capture = Capture::open(agent.options.display);
  auto injector = capture ? Injector::open(agent.options.display)
                          : std::expected<std::unique_ptr<Injector>, std::string>(
                                std::unexpected(capture.error()));
  if (!capture || !injector) {
    const std::string error = !capture ? capture.error() : injector.error();
    send(session::Closed{CloseReason::Other, "The device cannot share its screen: " + error});
    agent.report("cannot share the screen with " + s.who + ": " + error);
    return;
  }
  // Clamping keeps the frame interval below finite and at least 1/60 s. For example, 0 becomes 1
  // fps (1 s apart) and 120 becomes 60 fps.
  const int fps = std::clamp(agent.options.frames_per_second, 1, 60);
  auto encoder = callstream::Encoder::create((*capture)->width(), (*capture)->height(), fps, 2 * fps,
                                             callstream::Encoder::PixelOrder::Bgra);
  if (!encoder) {
    send(session::Closed{CloseReason::Other, "The device cannot encode its screen: " + encoder.error()});
    return;
  }
  // The controller learns the picture's size before any frame arrives.
  if (!send(session::Started{(*capture)->width(), (*capture)->height()})) return;

  // Read by the input thread before each injection. It is cleared on revocation and before the
  // end, so no input is injected after that.
  std::atomic<bool> allowed{true};
  std::atomic<bool> ended{false};
  // Blocks in receive with no deadline. It leaves on a receive error or a Close, and sets `ended`,
  // which the loop below sees within change_poll. stream.shutdown() at the end also makes receive
  // fail.
  std::thread input([&] {
    for (;;) {
      auto message = s.stream.receive(Clock::time_point::max());
      if (!message || std::holds_alternative<session::Close>(*message)) break;
      if (const auto* in = std::get_if<session::Input>(&*message); in && allowed)
        (*injector)->inject(in->input);
    }
    ended = true;
  });

  // For example, 30 fps gives 33333 µs between pictures.
  const auto frame_interval = std::chrono::microseconds(1'000'000 / fps);
  auto next_frame = Clock::now();
  auto next_consent_check = Clock::now() + consent_recheck;
  auto last_change = Clock::now();
  bool first = true;
  bool refresh_due = false;
  // Grabs, encodes and sends one picture. A failed grab or encode returns false and ends sharing.
  // An empty encoding counts as success without sending anything.
  const auto send_picture = [&](bool key_frame) {
    auto picture = (*capture)->grab();
    if (!picture) return false;
    auto bytes = encoder->encode(picture->pixels, picture->stride, key_frame);
    if (!bytes) return false;
    return bytes->empty() || send(session::Frame{std::move(*bytes)});
  };
  bool healthy = true;
  while (healthy && !ended && !agent.stopping) {
    auto changed = (*capture)->wait_for_change(change_poll);
    // A failed wait ends sharing. A false value is a timeout with no change.
    if (!changed) break;
    const auto now = Clock::now();
    if (now >= next_consent_check) {
      next_consent_check = now + consent_recheck;
      // A session allowed once has no entry in the file, so only always-allowed sessions are
      // rechecked. The send result is not needed because sharing ends either way.
      if (!s.once && !agent.policy.allows(s.stream.peer())) {
        allowed = false;
        send(session::Closed{CloseReason::RevokedByTarget, {}});
        agent.report("revoked control from " + s.who);
        break;
      }
    }
    if (*changed) {
      // At most one picture per frame interval; changes meanwhile are
      // taken in by the next picture.
      if (now < next_frame) std::this_thread::sleep_until(next_frame);
      // The first picture of the session is a key frame.
      healthy = send_picture(first);
      first = false;
      next_frame = Clock::now() + frame_interval;
      last_change = Clock::now();
      refresh_due = true;
    } else if (refresh_due && now - last_change >= refresh_after) {
      healthy = send_picture(true);
      refresh_due = false;
    }
  }
  // Only a stopping agent tells the controller why it ended. A controller that left, or a failed
  // picture, gets nothing further.
  if (agent.stopping) send(session::Closed{CloseReason::TargetDisconnected, {}});
  allowed = false;
  // Shutting the stream down wakes the input thread's blocked receive, so the join below returns.
  s.stream.shutdown();
  input.join();
}

void run_session(SessionContext context, device_net::relay::Ticket ticket) {
  Agent::State& agent = *context.agent;
  // One deadline covers both the relay join and the secure handshake.
  const auto deadline = Clock::now() + std::chrono::milliseconds(device_net::handshake_timeout_ms);
  auto fd = device_net::dial(agent.options.relay, dial_timeout);
  if (!fd) {
    agent.report("could not answer a controller: " + fd.error());
    return;
  }
  // Publishing the socket lets stop() interrupt a session blocked in the join or handshake.
  context.slot->set_fd(fd->get());
  if (auto joined = device_net::relay::accept_join(fd->get(), ticket, deadline); !joined) {
    agent.report("could not answer a controller: " + joined.error());
    context.slot->set_fd(-1);
    return;
  }
  auto stream = SecureStream::accept(std::move(*fd), agent.identity, deadline);
  if (!stream) {
    context.slot->set_fd(-1);
    agent.report("a controller failed the handshake: " + stream.error());
    return;
  }
  const std::string who = describe(stream->peer_name(), stream->peer());
  // When sending Waiting fails, or the agent is stopping, no consent is sought and the session
  // just ends.
  if (stream->send(session::Waiting{}, Clock::now() + send_timeout) && !agent.stopping) {
    bool allowed = agent.policy.allows(stream->peer());
    bool once = false;
    // The owner is asked only for a controller the policy does not allow, when --deny-others is
    // off and a consent program is known. The stop event is the cancel descriptor, so stop() ends
    // the wait.
    if (!allowed && !agent.policy.deny_others() && !agent.options.consent_program.empty()) {
      agent.report("asking the owner about " + who);
      auto answer = ask_owner(agent.options.consent_program, agent.options.display,
                              consent_question(stream->peer_name(), stream->peer()),
                              agent.options.consent_limit, agent.stop_event.get());
      // A failure to ask leaves `allowed` false, so the controller is denied.
      if (!answer) {
        agent.report("cannot ask the owner about " + who + ": " + answer.error());
      } else if (*answer == ConsentAnswer::AlwaysAllow) {
        allowed = true;
        // When the file cannot be updated, the session is marked as once. The once-per-second
        // recheck would otherwise revoke a controller that the file does not list.
        if (auto kept = change_allowed(agent.options.allowed_file, stream->peer(), true); !kept) {
          agent.report("cannot keep " + who + " allowed: " + kept.error());
          once = true;
        }
      } else if (*answer == ConsentAnswer::AllowOnce) {
        allowed = once = true;
      }
    }
    // A Deny answer, a timeout or a failed ask all reach the else branch.
    if (allowed && !agent.stopping) {
      agent.report("allowed control to " + who);
      share_screen({context.agent, *stream, who, once});
      agent.report("session with " + who + " ended");
    } else {
      stream->send(session::Closed{CloseReason::RevokedByTarget, {}}, Clock::now() + send_timeout);
      agent.report("denied control to " + who);
    }
  }
  context.slot->set_fd(-1);
}

}  // namespace

void Agent::State::start_session(const std::shared_ptr<State>& self,
                                 const device_net::relay::Ticket& ticket) {
  // The count includes sessions that ended but are not yet pruned. serve_registration prunes just
  // before reading each frame, so few of these remain.
  std::lock_guard lock(slots_mutex);
  if (slots.size() >= max_sessions) {
    report("a controller asked while " + std::to_string(max_sessions) + " are served; not answered");
    return;
  }
  auto slot = std::make_shared<Slot>();
  slots.push_back(slot);
  // The lambda's copy of `self` keeps State alive for the whole session. `done` is set only after
  // run_session has returned.
  slot->thread = std::thread([context = SessionContext{self, slot}, ticket] {
    run_session(context, ticket);
    context.slot->done = true;
  });
}

Agent::Agent(device_net::Identity identity, AgentOptions options)
    : state_(std::make_shared<State>(std::move(identity), std::move(options))) {}

// stop() can be called more than once. The exchange writes the event only once, the joins check
// joinable, and the slot list is already empty on a second call.
Agent::~Agent() { stop(); }

void Agent::start() {
  // The thread holds its own copy of the shared_ptr.
  state_->registration = std::thread([self = state_] { self->run_registration(self); });
}

void Agent::stop() {
  State& s = *state_;
  // Only the first call writes the eventfd.
  if (!s.stopping.exchange(true)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(s.stop_event.get(), &one, sizeof one);
  }
  if (s.registration.joinable()) s.registration.join();
  // The registration thread has already been joined, so no new slots can appear. The list is moved
  // out so that threads are joined without holding slots_mutex.
  std::list<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(s.slots_mutex);
    slots.swap(s.slots);
  }
  // Sessions sharing the screen notice `stopping` within a poll interval and
  // tell their controller; the others are cut where they wait.
  for (auto& slot : slots) {
    if (!slot->done && slot->thread.joinable()) {
      // Sessions that are sharing notice `stopping` within change_poll and send Closed. A session
      // still blocked after 2 s has its socket shut down.
      const auto give_up = Clock::now() + std::chrono::seconds(2);
      while (!slot->done && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      slot->interrupt();
    }
    if (slot->thread.joinable()) slot->thread.join();
  }
}

}  // namespace kova::device_agent
