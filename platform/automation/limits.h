// Limits of the automation endpoint. Everything a client sends is bounded
// before it is kept, so a hostile or broken client of the same user can slow
// its own requests down but cannot grow the program's memory.
#pragma once

#include <chrono>
#include <cstddef>

namespace kova::automation {

// Longest request line, newline excluded. The largest legitimate request is
// one change or operation whose JSON the action library accepts up to
// 1 MiB (max_invocation_json_bytes), plus the envelope; 1 MiB + 64 KiB
// leaves room for escaping overhead of short texts. A longer line is
// refused as soon as it passes this bound, without reading it whole.
inline constexpr std::size_t max_request_line_bytes = 1024 * 1024 + 64 * 1024;

// Deepest JSON nesting accepted in a request. Requests are flat objects
// with at most one embedded change (a few levels); 64 rejects pathological
// nesting before any tree is built.
inline constexpr std::size_t max_request_depth = 64;

// Simultaneous clients. Automation scripts hold one connection each; 32
// covers a test harness plus assistive tools, and bounds the descriptors
// and buffers one user can make the program keep. A full endpoint makes
// room for a new client by closing the one idle longest, so connections
// that are only held cannot lock others out.
inline constexpr std::size_t max_clients = 32;

// A client that sends nothing and takes none of its replies for this long,
// with no background invocation of its own under way, is closed. A script
// between two steps is rarely quiet for a minute; one that is reconnects.
inline constexpr std::chrono::milliseconds client_idle_timeout{60'000};

// Unread replies past which a client's further requests wait (they are
// neither read nor answered) until it reads. One reply is always answered
// whole, so a client keeps at most this plus its largest reply (a list of
// 10,000 saved connections is a few MiB of JSON) and the endpoint at most
// max_clients times that; a client that pipelines without reading holds no
// more. 256 KiB lets many small pipelined replies flow.
inline constexpr std::size_t client_outbox_budget_bytes = 256 * 1024;

// Bytes read from one client per serve_ready call. A client is read only
// when all its complete requests are answered, so with the longest line this
// bounds what one client's unanswered requests keep.
inline constexpr std::size_t max_read_per_turn_bytes = 256 * 1024;

// Requests answered for one client per serve_ready call, and the time after
// which a call answers no further request, so that pipelined requests are
// served between frames and the UI thread is never held for long; the
// endpoint's descriptor stays readable while answers are due.
inline constexpr std::size_t max_requests_per_turn = 16;
inline constexpr std::chrono::microseconds max_turn_time{4000};

// Background invocations the endpoint polls on clients' behalf. The
// application runs at most one background operation at a time; a few more
// allow a refused start to be reported while one is pending.
inline constexpr std::size_t max_pending_invocations = 16;

// Longest reply the command-line client accepts, so a wrong peer on the
// socket path cannot make it allocate without bound.
inline constexpr std::size_t max_reply_line_bytes = 256 * 1024 * 1024;

// Longest path the server or client accepts for a socket: sockaddr_un holds
// 108 bytes including the terminating NUL.
inline constexpr std::size_t max_socket_path_bytes = 107;

}  // namespace kova::automation
