// The session worker against the scripted loopback server: status, frames,
// input, update requests, failures and the end of the worker.
#include <gtest/gtest.h>

#include <future>

#include <filesystem>

#include "fake_server.h"
#include "rfb/capture.h"
#include "rfb/session.h"

namespace remote::rfb {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeServer;
using testing::handshake_none;
using testing::Peer;
using testing::Wire;

using Kind = SessionStatus::Kind;

// Starts a session on the fake server's loopback port. A value here only means the worker began: a
// refused connection shows up later as a failed status (see ConnectionRefused), not as an error
// from start.
VncSession start(const FakeServer& server, std::optional<std::string> password = std::nullopt) {
  auto s = VncSession::start("127.0.0.1", server.port(), std::move(password));
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// Pixels are four bytes each, row by row, so (x, y) starts at byte (y * width + x) * 4. In a 4x2
// frame, pixel (3, 1) is bytes 28 to 31.
Rgba pixel(const VncFrame& f, std::size_t x, std::size_t y) {
  Rgba p;
  std::copy_n(f.pixels->data() + (y * f.width + x) * 4, 4, p.begin());
  return p;
}

// Compares kind and text together, so a failure with a different message does not match; tests
// poll this inside eventually().
bool status_is(const VncSession& s, const SessionStatus& expected) {
  return s.status() == expected;
}

// Three rectangles in one update, told apart by the last rect() argument (2 RRE, 1 CopyRect, 0
// Raw). The test then follows input, a second update that replaces the first, and the server
// closing, which must end the session rather than fail it.
TEST(Session, PicturesInputAndEnd) {
  std::promise<void> frame_checked;
  FakeServer server([&](Peer& peer) {
    // The client sees a 4x2 framebuffer with no authentication.
    handshake_none(peer, 4, 2);
    // RRE background red with one blue pixel, then a CopyRect of the top-left
    // 2x1 to the second row, then one Raw pixel.
    peer.send(Wire()
                  .u8(0)
                  .update(3)
                  .rect(0, 0, 4, 2, 2)
                  .u32(1)
                  .pixel(255, 0, 0)
                  .pixel(0, 0, 255)
                  .u16(1)
                  .u16(0)
                  .u16(1)
                  .u16(1)
                  .rect(0, 1, 2, 1, 1)
                  .u16(0)
                  .u16(0)
                  .rect(3, 1, 1, 1, 0)
                  .pixel(0, 255, 0));
    // Byte 1 of a FramebufferUpdateRequest is the incremental flag; the client's very first
    // request was the full one.
    EXPECT_EQ(peer.next_update_request()[1], 1);  // incremental from now on
    // KeyEvent is type 4, then the down flag, two padding bytes and the keysym. Press and release
    // arrive in the order the test sends them below, so the input queue keeps order.
    EXPECT_EQ(peer.next_input_message(), (Wire().u8(4).u8(1).u16(0).u32(0x41).bytes));
    EXPECT_EQ(peer.next_input_message(), (Wire().u8(4).u8(0).u16(0).u32(0x41).bytes));
    // PointerEvent on the wire is type 5, button mask 5, x 3, y 1, which is how VncPointerEvent{5,
    // 3, 1} is laid out.
    EXPECT_EQ(peer.next_input_message(), (Wire().u8(5).u8(5).u16(3).u16(1).bytes));
    // Holds the next update back until generation 1 has been taken and checked, so it cannot be
    // replaced before the view sees it.
    frame_checked.get_future().wait_for(10s);
    // Bell, ServerCutText and colour-map entries change nothing.
    peer.send(
        Wire().u8(2).u8(3).zeros(3).u32(10).text("0123456789").u8(1).u8(0).u16(0).u16(2).zeros(12));
    // Bell, cut text and colour-map entries publish nothing, so this one-pixel Raw update at (0,
    // 0) becomes generation 2.
    peer.send(Wire().u8(0).update(1).rect(0, 0, 1, 1, 0).pixel(1, 2, 3));
    // Waiting for the request that follows means the client has finished the update before the
    // socket closes.
    peer.next_update_request();
    peer.close();
  });
  VncSession session = start(server);
  std::optional<VncFrame> first;
  // Polls until the first taken frame is generation 1.
  ASSERT_TRUE(eventually([&] {
    if (auto f = session.take_frame(); f && f->generation == 1) first = f;
    return first.has_value();
  }));
  EXPECT_EQ(session.status(), SessionStatus::connected());
  EXPECT_EQ(session.frame_size(), (std::pair<std::uint16_t, std::uint16_t>(4, 2)));
  // A published frame is handed out only once; without a new update, take_frame gives nothing.
  EXPECT_FALSE(session.take_frame());  // nothing new
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};
  // RRE fills red with blue at (1, 0); CopyRect copies the top-left red, blue pair to (0, 1); Raw
  // puts green at (3, 1).
  const Rgba expected[2][4] = {{red, blue, red, red}, {red, blue, red, green}};
  for (std::size_t y = 0; y < 2; ++y) {
    for (std::size_t x = 0; x < 4; ++x)
      EXPECT_EQ(pixel(*first, x, y), expected[y][x]);
  }

  ASSERT_TRUE(session.send(VncKeyEvent{true, 0x41}));
  ASSERT_TRUE(session.send(VncKeyEvent{false, 0x41}));
  ASSERT_TRUE(session.send(VncPointerEvent{5, 3, 1}));
  // Lets the server script go on to the second update.
  frame_checked.set_value();

  std::optional<VncFrame> second;
  ASSERT_TRUE(eventually([&] {
    if (auto f = session.take_frame()) second = f;
    return second && second->generation == 2;
  }));
  EXPECT_EQ(pixel(*second, 0, 0), (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(pixel(*first, 0, 0), red);  // the held snapshot never changes
  // The server's close after a completed update ends the session; it is not reported as a failure.
  ASSERT_TRUE(eventually([&] { return status_is(session, SessionStatus::ended()); }));
  // After the end, send refuses with input_closed_text and take_frame gives nothing, but
  // frame_size keeps the last known dimensions.
  EXPECT_EQ(session.send(VncKeyEvent{true, 1}).error(), input_closed_text);
  EXPECT_EQ(session.take_frame(), std::nullopt);
  EXPECT_EQ(session.frame_size(), (std::pair<std::uint16_t, std::uint16_t>(4, 2)));
}

// The framebuffer is copied before an update only while the view still holds
// the previous picture; otherwise the update paints in place.
TEST(Session, CopyOnWriteOnlyWhileThePictureIsHeld) {
  // Each promise releases one more update, so the test decides which generation the view is
  // holding when the next one is painted.
  std::promise<void> second, third;
  FakeServer server([&](Peer& peer) {
    handshake_none(peer, 2, 1);
    // Paints both pixels with grey level v, then waits for the next request, so the update is
    // published before the script goes on.
    const auto update = [&](std::uint8_t v) {
      peer.send(Wire().u8(0).update(1).rect(0, 0, 2, 1, 0).pixel(v, v, v).pixel(v, v, v));
      peer.next_update_request();
    };
    update(1);
    second.get_future().wait_for(10s);
    update(2);
    third.get_future().wait_for(10s);
    update(3);
    peer.client_closes_within(10s);
  });
  VncSession session = start(server);
  // Polls until a frame of generation g is taken. Earlier generations taken on the way are dropped
  // by the loop.
  const auto take_generation = [&](std::uint64_t g) {
    std::optional<VncFrame> frame;
    EXPECT_TRUE(eventually([&] {
      if (auto f = session.take_frame()) frame = f;
      return frame && frame->generation == g;
    }));
    return frame;
  };
  // The optional returned by take_generation is destroyed at the end of this statement, so the
  // view stops holding generation 1; only its buffer address is kept, for comparison.
  const PixelBuffer* first_buffer = take_generation(1)->pixels.get();  // dropped at once
  second.set_value();
  const auto held = take_generation(2);
  ASSERT_TRUE(held);
  // Nothing held generation 1 when update 2 arrived, so the worker reused its buffer.
  EXPECT_EQ(held->pixels.get(), first_buffer);  // painted in place
  third.set_value();
  const auto latest = take_generation(3);
  ASSERT_TRUE(latest);
  EXPECT_NE(latest->pixels.get(), held->pixels.get());  // copied: the view held gen 2
  // Update 3 went to a copy, so the held generation 2 still reads 2.
  EXPECT_EQ(pixel(*held, 1, 0), (Rgba{2, 2, 2, 255}));
  EXPECT_EQ(pixel(*latest, 1, 0), (Rgba{3, 3, 3, 255}));
}

// Tiles to rectangles: runs in a row are one rectangle, equal runs below
// make it taller, and edges are cut to the picture.
TEST(Damage, TileRectangles) {
  using R = FrameRect;
  // 200x130 with 64-pixel tiles gives 4 columns and 3 rows, so 12 tiles. In "runs and a column",
  // the top row 1,1,0,1 gives [0, 128) and tile 3, cut to 200 - 192 = 8 wide. Tile 3 is also set
  // in both rows below, so the runs merge to a height of 64 + 64 + 2 = 130. A bitmap shorter than
  // 12 counts as all damaged.
  const struct {
    const char* name;
    std::uint16_t width, height;
    std::vector<std::uint8_t> tiles;  // 64-pixel tiles, row by row
    std::vector<R> expected;
  } cases[] = {
      {"none", 200, 130, std::vector<std::uint8_t>(12, 0), {}},
      {"all", 200, 130, std::vector<std::uint8_t>(12, 1), {R{0, 0, 200, 130}}},
      {"one inner", 200, 130, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {R{64, 64, 64, 64}}},
      {"runs and a column", 200, 130, {1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
       {R{0, 0, 128, 64}, R{192, 0, 8, 130}}},
      {"runs that differ stay apart", 200, 130, {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       {R{0, 0, 128, 64}, R{0, 64, 64, 64}}},
      {"short bitmap: all", 200, 130, {1}, {R{0, 0, 200, 130}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tile_rects(c.tiles, 64, c.width, c.height), c.expected);
  }
}

// A taken picture names where it differs from the one taken before: the
// first is new all over; later ones name the tiles written since, also
// across pictures the view skipped.
TEST(Session, TakenPicturesNameTheirDamage) {
  // Two gates, after update 1 and after update 2. The last two updates are sent back to back, so
  // the view never takes generation 3.
  std::promise<void> next[2];
  std::promise<void> both_sent;
  FakeServer server([&](Peer& peer) {
    handshake_none(peer, 200, 130);
    // Each update is published before the request that follows it.
    const auto raw = [&](std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
      // A Raw rectangle whose w * h pixels are all grey 9.
      Wire update = Wire().u8(0).update(1).rect(x, y, w, h, 0);
      for (int i = 0; i < w * h; ++i) update.pixel(9, 9, 9);
      peer.send(update);
      peer.next_update_request();
    };
    raw(0, 0, 1, 1);
    next[0].get_future().wait_for(10s);
    // (70, 10) 2x2 lies in tile column 1 (64 to 127), row 0, which gives damage {64, 0, 64, 64}.
    raw(70, 10, 2, 2);
    next[1].get_future().wait_for(10s);
    // (130, 70) is in column 2, row 1, giving {128, 64, 64, 64}. The row at y 129 is in tile row
    // 2, whose height is cut to 130 - 128 = 2, giving {0, 128, 64, 2}.
    raw(130, 70, 1, 1);
    raw(0, 129, 60, 1);
    both_sent.set_value();
    peer.client_closes_within(10s);
  });
  VncSession session = start(server);
  const auto take = [&](std::uint64_t generation) {
    std::optional<VncFrame> frame;
    EXPECT_TRUE(eventually([&] {
      if (auto f = session.take_frame()) frame = f;
      return frame && frame->generation == generation;
    }));
    // On timeout this returns an empty frame, so the damage check fails instead of dereferencing
    // nothing.
    return frame.value_or(VncFrame{});
  };
  std::optional<VncFrame> first;
  ASSERT_TRUE(eventually([&] { return (first = session.take_frame()).has_value(); }));
  // The first frame ever taken carries no damage list, which means it is new everywhere.
  EXPECT_EQ(first->damage, std::nullopt);
  // If the first frame taken is not generation 1, wait for generation 1 before releasing update 2.
  if (first->generation != 1) take(1);
  next[0].set_value();
  EXPECT_EQ(take(2).damage, (std::vector<FrameRect>{{64, 0, 64, 64}}));
  next[1].set_value();
  // Generation 3 is never taken: generation 4 carries its damage too.
  ASSERT_EQ(both_sent.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(take(4).damage, (std::vector<FrameRect>{{128, 64, 64, 64}, {0, 128, 64, 2}}));
}

// Each script stops the server at a different point; the session must land on the given status,
// failure text included.
TEST(Session, FailureTexts) {
  const auto v38 = Wire().text("RFB 003.008\n");
  const struct {
    const char* name;
    std::function<void(Peer&)> script;
    SessionStatus expected;
  } cases[] = {
      {"closed during handshake",
       [&](Peer& p) {
         p.send(v38);
         // The script ends after reading the client's 12-byte version, so the client's next read
         // comes up short.
         p.recv(12);
       },
       SessionStatus::failed("failed to fill whole buffer")},
      {"bad version", [](Peer& p) { p.send("RFB 003.889\n"); },
       SessionStatus::failed("bad ProtocolVersion")},
      {"3.7 auth failure closes",
       [&](Peer& p) {
         p.send("RFB 003.007\n");
         p.recv(12);
         // RFB 3.7 offers one security type, 2; the client answers with one byte and then a
         // 16-byte response to the zero challenge. A result of 1 fails, with no reason string
         // after it.
         p.send(Wire().u8(1).u8(2));
         p.recv(1);
         p.send(Wire().zeros(16));
         p.recv(16);
         p.send(Wire().u32(1));
       },
       SessionStatus::failed("authentication failed")},
      {"3.3 rejection",
       [](Peer& p) {
         p.send("RFB 003.003\n");
         p.recv(12);
         // RFB 3.3 names the security type as a u32. Here 0 is followed by a reason, but the
         // reported text names only the type.
         p.send(Wire().u32(0).u32(4).text("busy"));
       },
       SessionStatus::failed("unhandled security type 0")},
      {"oversized framebuffer",
       [&](Peer& p) {
         p.send(v38);
         p.recv(12);
         // One security type, 1, and a zero result. The client then sends two bytes: its choice
         // and ClientInit.
         p.send(Wire().u8(1).u8(1).u32(0));
         p.recv(2);
         // 4097 x 4096 = 16,781,312 pixels, just over 4096 x 4096 = 16,777,216.
         p.send(testing::server_init(4097, 4096));
       },
       SessionStatus::failed("RFB framebuffer dimensions exceed the 16 megapixel limit")},
      {"unknown message",
       [](Peer& p) {
         handshake_none(p, 2, 2);
         p.send(Wire().u8(7));
         p.client_closes_within(10s);
       },
       SessionStatus::failed("unknown server message 7")},
      {"too many rectangles",
       [](Peer& p) {
         handshake_none(p, 2, 2);
         // Only the header of an update claiming 4097 rectangles is sent; the count alone is
         // refused.
         p.send(Wire().u8(0).update(4097));
         p.client_closes_within(10s);
       },
       SessionStatus::failed("RFB update has too many rectangles")},
      {"raw too large",
       [](Peer& p) {
         handshake_none(p, 2, 2);
         // The rectangle is refused by its size before any pixels are read, even though the
         // framebuffer is only 2x2.
         p.send(Wire().u8(0).update(1).rect(0, 0, 4097, 4096, 0));
         p.client_closes_within(10s);
       },
       SessionStatus::failed("RFB raw rectangle is too large")},
      {"closed mid-update after connecting",
       [](Peer& p) {
         handshake_none(p, 2, 2);
         // Long enough for a periodic update request to arrive unread.
         std::this_thread::sleep_for(700ms);
         // One pixel of the four the 2x2 Raw rectangle needs; the script then ends, so the
         // connection closes mid-update.
         p.send(Wire().u8(0).update(1).rect(0, 0, 2, 2, 0).pixel(1, 1, 1));
       },
       SessionStatus::ended()},
  };
  // Each case gets its own server and session, both destroyed at the end of the iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.script);
    VncSession session = start(server);
    // On a mismatch, prints the kind as a number and the text.
    EXPECT_TRUE(eventually([&] { return status_is(session, c.expected); }))
        << static_cast<int>(session.status().kind) << " " << session.status().text;
  }
}

TEST(Session, ConnectionRefused) {
  // Nothing listens on this port; the refusal arrives as a failed status carrying the system's
  // message.
  auto session = VncSession::start("127.0.0.1", testing::closed_port(), std::nullopt);
  ASSERT_TRUE(session);
  EXPECT_TRUE(
      eventually([&] { return status_is(*session, SessionStatus::failed("Connection refused")); }));
}

TEST(Session, VncAuthenticationOnOlderVersions) {
  for (const char* version : {"RFB 003.003\n", "RFB 003.007\n"}) {
    SCOPED_TRACE(version);
    // Index 10 is the minor version's last digit, '3' for "003.003" and '7' for "003.007".
    const bool v33 = version[10] == '3';
    FakeServer server([&](Peer& p) {
      p.send(version);
      p.recv(12);
      if (v33) {
        // RFB 3.3 imposes type 2 as a u32. RFB 3.7 lists two types, 16 and 2, and the client must
        // pick 2.
        p.send(Wire().u32(2));
      } else {
        p.send(Wire().u8(2).u8(16).u8(2));
        EXPECT_EQ(p.recv(1), std::vector<std::uint8_t>{2});
      }
      p.send(Wire().zeros(16));
      // DES-ECB of two zero blocks under the bit-reversed key of "password".
      EXPECT_EQ(p.recv(16),
                (Wire().u32(0xff97502e).u32(0x9422f089).u32(0xff97502e).u32(0x9422f089).bytes));
      // A zero result is success; the client then sends ClientInit with the shared flag 1.
      p.send(Wire().u32(0));
      EXPECT_EQ(p.recv(1), std::vector<std::uint8_t>{1});
      p.send(testing::server_init(1, 1));
      // Reads the bytes the client sends after ServerInit. Their sizes match RFB's SetPixelFormat
      // (20), a three-entry SetEncodings (16) and a FramebufferUpdateRequest (10).
      p.recv(20 + 16 + 10);
      p.client_closes_within(10s);
    });
    VncSession session = start(server, "password");
    EXPECT_TRUE(eventually([&] { return status_is(session, SessionStatus::connected()); }));
  }
}

TEST(Session, SilentServerStillGetsUpdateRequests) {
  std::promise<int> requests;
  FakeServer server([&](Peer& p) {
    handshake_none(p, 2, 2);
    for (int i = 0; i < 2; ++i) {
      auto m = p.next_update_request();
      // With no updates coming, the client still sends incremental requests for the whole 2x2
      // picture.
      EXPECT_EQ(m, (Wire().u8(3).u8(1).u16(0).u16(0).u16(2).u16(2).bytes));
    }
    // update_requests counts every request the peer has read, including the full one read before
    // this loop.
    requests.set_value(p.update_requests);
  });
  VncSession session = start(server);
  auto got = requests.get_future();
  ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(got.get(), 3);  // the full request and two incremental ones
}

TEST(Session, FullInputQueueRefusesWithoutBlocking) {
  std::promise<void> queued;
  std::promise<int> keys;
  FakeServer server([&](Peer& p) {
    // The worker does not look at the queue before the handshake is done, so
    // a silent server lets the queue fill up.
    queued.get_future().wait_for(10s);
    handshake_none(p, 2, 2);
    int n = 0;
    // Reads until 256 keys or an empty message, which ends the count early.
    while (n < 256 && !p.next_input_message().empty())
      ++n;
    keys.set_value(n);
    p.client_closes_within(10s);
  });
  VncSession session = start(server);
  // Before the handshake there is no frame size, no frame, and the status is connecting.
  EXPECT_EQ(session.frame_size(), std::nullopt);  // nothing published yet
  EXPECT_EQ(session.take_frame(), std::nullopt);
  EXPECT_EQ(session.status(), SessionStatus::connecting());
  int accepted = 0;
  int busy = 0;
  // Of 300 sends, the first 256 are queued and the other 44 are refused at once with
  // input_busy_text; send never waits for the worker.
  for (int i = 0; i < 300; ++i) {
    auto r = session.send(VncKeyEvent{true, 0x61});
    if (r) {
      ++accepted;
    } else {
      EXPECT_EQ(r.error(), input_busy_text);
      ++busy;
    }
  }
  EXPECT_EQ(accepted, 256);
  EXPECT_EQ(busy, 44);
  queued.set_value();
  // Every accepted key reaches the server once the session is up.
  auto n = keys.get_future();
  ASSERT_EQ(n.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(n.get(), 256);
}

TEST(Session, DroppingTheHandleEndsTheWorker) {
  const struct {
    const char* name;
    bool connect_first;
    // Bytes the server sends after the handshake and then stalls on. The empty cases send nothing
    // more.
    std::vector<std::uint8_t> stall_after;  // sent after the handshake
  } cases[] = {
      {"during a silent handshake", false, {}},
      {"in the message loop", true, {}},
      {"inside a stalled update", true, Wire().u8(0).update(1).rect(0, 0, 2, 2, 0).bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<bool> closed;
    std::promise<void> ready;
    FakeServer server([&](Peer& p) {
      if (c.connect_first) handshake_none(p, 2, 2);
      // In the third case the server sends a 2x2 Raw rectangle's header with no pixels, so the
      // worker is blocked reading them.
      p.send(c.stall_after);
      ready.set_value();
      closed.set_value(p.client_closes_within(10s));
    });
    {
      // The session is destroyed at the end of this block, which must make the worker close its
      // socket wherever it is waiting.
      VncSession session = start(server);
      ASSERT_EQ(ready.get_future().wait_for(10s), std::future_status::ready);
      if (c.connect_first) {
        ASSERT_TRUE(eventually([&] { return status_is(session, SessionStatus::connected()); }));
      }
    }
    // True only if the peer saw the client close within 10 s.
    EXPECT_TRUE(closed.get_future().get());
  }
}

// vnc-capture gives up on a server that stalls anywhere before the first
// picture, says why, and its worker lets go of the connection.
TEST(Capture, StalledServerTimesOut) {
  // vnc-capture returns 1 when it times out; each case stalls at a different point.
  const std::string handshake_text =
      "timed out after 0.5 s: the VNC server did not complete the handshake\n";
  const struct {
    const char* name;
    bool handshake;
    Wire stall_after;
    std::string expected;
  } cases[] = {
      {"after the version", false, Wire().text("RFB 003.008\n"), handshake_text},
      {"inside ServerInit", false,
       Wire().text("RFB 003.008\n").u8(1).u8(1).u32(0).u16(4).u16(4).u8(32), handshake_text},
      {"inside a rectangle", true, Wire().u8(0).update(1).rect(0, 0, 2, 2, 0).zeros(7),
       "timed out after 0.5 s: the VNC server sent no complete picture\n"},
  };
  // The same output path is used by every case; a timeout must not leave a file there.
  const auto out = std::filesystem::temp_directory_path() / "kova-capture-timeout.png";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<bool> closed;
    FakeServer server([&](Peer& p) {
      if (c.handshake) handshake_none(p, 4, 4);
      p.send(c.stall_after);
      closed.set_value(p.client_closes_within(30s));
    });
    const std::string port = std::to_string(server.port());
    // Options come before HOST PORT OUT.png.
    const std::string_view args[] = {"--timeout", "0.5", "127.0.0.1", port, out.native()};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vnc_capture_command(args), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_TRUE(closed.get_future().get());
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Usage errors return 2 and print a single line: the timeout message for a bad value, the usage
  // line for a missing operand.
  const struct {
    const char* name;
    std::vector<std::string_view> args;
    std::string expected;
  } usage_cases[] = {
      {"no value", {"127.0.0.1", "5900", "x.png", "--timeout"},
       "invalid timeout: give a number of seconds above 0\n"},
      {"zero", {"--timeout", "0", "127.0.0.1", "5900", "x.png"},
       "invalid timeout: give a number of seconds above 0\n"},
      {"not a number", {"--timeout", "soon", "127.0.0.1", "5900", "x.png"},
       "invalid timeout: give a number of seconds above 0\n"},
      {"missing output", {"--timeout", "3", "127.0.0.1", "5900"},
       "usage: kova-remote vnc-capture [--timeout SECONDS] HOST PORT OUT.png\n"},
  };
  for (const auto& c : usage_cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vnc_capture_command(c.args), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
}

}  // namespace
}  // namespace remote::rfb
