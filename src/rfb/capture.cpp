/*
 * Implements the vnc-capture subcommand. parse_args validates the command line, a session is
 * started, and first_complete_frame polls it every 10 ms until the first update has been applied,
 * the session fails or ends, or the deadline passes. encode_png turns the RGBA frame into PNG
 * bytes in memory through libpng callbacks, and those bytes are written to the output path with
 * mode 0644. Every failure prints its text to stderr and gives exit status 1; usage errors give 2.
 */
#include "rfb/capture.h"

#include <png.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/fs.h"
#include "rfb/session.h"

namespace remote::rfb {
namespace {

// libpng write callback: the io pointer is the vector given in encode_png, so the whole PNG builds
// up in memory.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The output is a vector, so there is nothing to flush.
void flush_nothing(png_structp) {}

// libpng reports failures through longjmp; everything with a destructor is
// created before setjmp so nothing is skipped on the way back.
bool write_png_rows(png_structp png, png_infop info, const VncFrame& frame,
                    std::vector<png_const_bytep>& rows) {
  // setjmp returns nonzero when libpng jumps back after an error. The caller then gets false and
  // still destroys both structs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_const_bytep row : rows)
    png_write_row(png, row);
  png_write_end(png, nullptr);
  return true;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "80x" stops early and is rejected. "70000" parses but is over
  // 65535. Empty text fails in from_chars.
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Accepts a positive number of seconds, fractions included, up to a day.
std::optional<double> parse_seconds(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The negated comparison also rejects NaN, which from_chars accepts as "nan". "inf" fails the
  // upper bound.
  if (ec != std::errc{} || end != text.data() + text.size() || !(value > 0) ||
      value > max_capture_timeout_seconds)
    return std::nullopt;
  return value;
}

struct CaptureArgs {
  std::string_view host;
  std::uint16_t port = 0;
  std::string_view out;
  double timeout_seconds = default_capture_timeout_seconds;
};

// HOST PORT OUT.png with `--timeout SECONDS` anywhere among them; prints
// what is wrong and returns nothing on a usage error.
std::optional<CaptureArgs> parse_args(std::span<const std::string_view> args) {
  CaptureArgs parsed;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--timeout") {
      positional.push_back(args[i]);
      continue;
    }
    // A trailing --timeout with no value reads as an invalid timeout. Repeated options each
    // overwrite the value, so the last one wins.
    const auto seconds = i + 1 < args.size() ? parse_seconds(args[i + 1]) : std::nullopt;
    if (!seconds) {
      std::fputs("invalid timeout: give a number of seconds above 0\n", stderr);
      return std::nullopt;
    }
    parsed.timeout_seconds = *seconds;
    // Skips the consumed value so it is not taken as a positional argument.
    ++i;
  }
  if (positional.size() != 3) {
    std::fputs("usage: kova-remote vnc-capture [--timeout SECONDS] HOST PORT OUT.png\n", stderr);
    return std::nullopt;
  }
  const auto port = parse_port(positional[1]);
  if (!port) {
    std::fprintf(stderr, "invalid port: %.*s\n", static_cast<int>(positional[1].size()),
                 positional[1].data());
    return std::nullopt;
  }
  parsed.host = positional[0];
  parsed.port = *port;
  parsed.out = positional[2];
  return parsed;
}

// Polls the session like the view does, until the first update has been
// applied, the session has ended or the deadline has passed. A server that
// stalls anywhere (after its version, inside ServerInit, inside a rectangle)
// is thus given up on; dropping the session afterwards ends its worker.
std::expected<VncFrame, std::string> first_complete_frame(VncSession& session, double seconds) {
  using Clock = std::chrono::steady_clock;
  // The fractional seconds are converted to clock ticks, so 0.5 gives a deadline half a second
  // from now.
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    // The frame is checked before the status, so a picture that arrived just before the session
    // ended is still returned.
    if (auto frame = session.take_frame(); frame && frame->generation >= 1) return *frame;
    const SessionStatus status = session.status();
    if (status.kind == SessionStatus::Kind::Failed) return std::unexpected(status.text);
    if (status.kind == SessionStatus::Kind::Ended) {
      return std::unexpected("the server closed the session before sending a picture");
    }
    // The message tells whether the handshake got as far as Connected.
    if (Clock::now() >= deadline) {
      char text[160];
      std::snprintf(text, sizeof text,
                    status.kind == SessionStatus::Kind::Connected
                        ? "timed out after %g s: the VNC server sent no complete picture"
                        : "timed out after %g s: the VNC server did not complete the handshake",
                    seconds);
      return std::unexpected(std::string(text));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const VncFrame& frame) {
  std::vector<std::uint8_t> out;
  // Row y starts y * width * 4 bytes in; with width 800, row 2 starts at byte 6400. pixels must
  // hold width * height * 4 bytes.
  std::vector<png_const_bytep> rows(frame.height);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = frame.pixels->data() + y * std::size_t{frame.width} * 4;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::unexpected("could not start the PNG encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected("could not start the PNG encoder");
  }
  // out is a local that outlives png, which is destroyed below, before the return.
  png_set_write_fn(png, &out, append_png_bytes, flush_nothing);
  const bool ok = write_png_rows(png, info, frame, rows);
  // Runs on both the success and the failure path, so the structs are always freed after
  // write_png_rows.
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::unexpected("could not encode the picture as PNG");
  return out;
}

int vnc_capture_command(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args);
  // Usage errors were already printed by parse_args.
  if (!parsed) return 2;
  std::optional<std::string> password;
  // With the variable unset, the session starts with no password.
  if (const char* p = std::getenv("REMOTE_VNC_PASSWORD")) password = p;
  auto session = VncSession::start(std::string(parsed->host), parsed->port, std::move(password));
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  auto frame = first_complete_frame(*session, parsed->timeout_seconds);
  if (!frame) {
    std::fprintf(stderr, "%s\n", frame.error().c_str());
    return 1;
  }
  auto png = encode_png(*frame);
  if (!png) {
    std::fprintf(stderr, "%s\n", png.error().c_str());
    return 1;
  }
  const std::filesystem::path out(parsed->out);
  // The PNG bytes are passed as a char view over the same buffer, with no copy.
  auto written = kova::write_with_mode(
      out, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), 0644);
  if (!written) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), written.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace remote::rfb
