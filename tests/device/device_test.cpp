/*
 * Tests the remote device side in layers: pure input helpers (key names to codes, view pointer
 * positions to frame pixels, host parsing), then the mailbox types that pass work between threads
 * (a one-token channel, a newest-only slot, a frame queue that skips to key frames on overflow, a
 * picture queue that recycles pixel storage), then `DeviceSession`. The session takes device
 * events through `handle`, feeds frames to a decoder thread and hands pictures back through
 * `take_picture` or `take_next_picture`, with `recycle` returning their storage. The later tests
 * drive real encoded H.264 streams through it and poll with `eventually` or `wait_for_picture`,
 * since decoding runs on another thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "device/input.h"
#include "device/mailbox.h"
#include "device/session.h"
#include "media/decoder.h"
#include "support/eventually.h"
#include "support/h264.h"
#include "support/threads.h"

namespace {

using namespace remote::device;
using remote::SessionStatus;
using namespace std::chrono_literals;

// Anything not in the table must give no code: lowercase names, bare or overlong prefixes, and
// other key groups are all refused, not guessed.
TEST(DeviceKeys, ForwardsDigitsLettersAndTheListedKeysOnly) {
  struct Case {
    std::string_view key;
    std::optional<std::uint32_t> code;
  };
  const Case cases[] = {
      {"Digit1", 2},       {"Digit9", 10},     {"Digit0", 11},       {"KeyQ", 16},
      {"KeyP", 25},        {"KeyA", 30},       {"KeyL", 38},         {"KeyZ", 44},
      {"KeyM", 50},        {"Escape", 1},      {"Backspace", 14},    {"Tab", 15},
      {"Enter", 28},       {"ControlLeft", 29}, {"ShiftLeft", 42},   {"ShiftRight", 54},
      {"AltLeft", 56},     {"Space", 57},      {"ControlRight", 97}, {"AltRight", 100},
      {"ArrowUp", 103},    {"ArrowLeft", 105}, {"ArrowRight", 106},  {"ArrowDown", 108},
      {"Minus", {}},       {"F1", {}},         {"keya", {}},         {"Key", {}},
      {"KeyAA", {}},       {"Digit", {}},      {"DigitA", {}},       {"MetaLeft", {}},
      {"", {}},            {"Numpad1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(key_code(c.key), c.code);
  }
}

TEST(DevicePointer, MapsInsideThePictureAndClamps) {
  // Fields are edges (left, top, right, bottom), so the scale here is 1920 / 960 = 2 on both axes:
  // x 580 maps to (580 - 100) * 2 = 960, and y 320 maps to (320 - 50) * 2 = 540.
  const PictureRect picture{100, 50, 1060, 590};  // 960 x 540 on screen
  const FrameSize full_hd{1920, 1080};
  auto middle = map_pointer(580, 320, picture, full_hd);
  ASSERT_TRUE(middle.has_value());
  EXPECT_DOUBLE_EQ(middle->x, 960);
  EXPECT_DOUBLE_EQ(middle->y, 540);
  // A quarter screen pixel inside the left edge scales to 0.25 * 2 = 0.5 frame pixels.
  auto fraction = map_pointer(100.25, 50, picture, full_hd);
  ASSERT_TRUE(fraction.has_value());
  EXPECT_DOUBLE_EQ(fraction->x, 0.5);  // fractions are not truncated
  EXPECT_EQ(map_pointer(100, 50, picture, full_hd), (PointerMove{0, 0}));
  EXPECT_FALSE(map_pointer(1060, 100, picture, full_hd));  // right edge is outside
  EXPECT_FALSE(map_pointer(200, 590, picture, full_hd));   // bottom edge is outside
  EXPECT_FALSE(map_pointer(99.9, 100, picture, full_hd));
  // A picture of zero width covers no point, so even its own corner is outside.
  EXPECT_FALSE(map_pointer(100, 50, PictureRect{100, 50, 100, 590}, full_hd));
  // Unclamped this would be 959.999 * 2 = 1919.998, so the result must be clamped to the last
  // pixel, width - 1.
  auto last = map_pointer(1059.999, 589.999, picture, full_hd);
  ASSERT_TRUE(last.has_value());
  EXPECT_LE(last->x, 1919);
  EXPECT_LE(last->y, 1079);
  // An empty frame size maps every inside point to the origin rather than dividing into nothing.
  EXPECT_EQ(map_pointer(500, 300, picture, FrameSize{0, 0}), (PointerMove{0, 0}));
}

TEST(DeviceHost, OnlyAnExactEndpointIdIsAHost) {
  // Any key's text form serves here; the test needs only one valid endpoint id.
  auto key = kova::p2p::EndpointKey::from_secret({});
  EXPECT_TRUE(parse_device_host(key.to_string()).has_value());
  for (std::string_view bad : {"not-a-key", "", "studio.local"}) {
    auto parsed = parse_device_host(bad);
    ASSERT_FALSE(parsed.has_value());
    // Every refusal carries the same message, whatever was wrong with the text.
    EXPECT_EQ(parsed.error(), "Kova host must be an exact certified device endpoint id");
  }
  // Surrounding whitespace is not trimmed: the id must match exactly.
  EXPECT_FALSE(parse_device_host(" " + key.to_string()).has_value());
}

// One token fits at a time, and dropping either end closes the channel for the other.
TEST(TokenChannel, CapacityOneAndEndsNoticeEachOther) {
  auto [sender, receiver] = token_channel();
  EXPECT_EQ(sender.try_send(), TrySend::Queued);
  EXPECT_EQ(sender.try_send(), TrySend::Full);
  EXPECT_TRUE(receiver.receive());
  {
    auto [lone_sender, lone_receiver] = token_channel();
    { TokenReceiver gone = std::move(lone_receiver); }
    EXPECT_EQ(lone_sender.try_send(), TrySend::Closed);
  }
  EXPECT_EQ(sender.try_send(), TrySend::Queued);
  { TokenSender gone = std::move(sender); }
  EXPECT_TRUE(receiver.receive());   // the pending token is still delivered
  EXPECT_FALSE(receiver.receive());  // then the closed channel ends the loop
}

// `put` replaces any value not yet taken, and `take` empties the slot.
TEST(Slot, KeepsOnlyTheNewest) {
  Slot<int> slot;
  EXPECT_FALSE(slot.take());
  slot.put(1);
  slot.put(2);
  EXPECT_EQ(slot.take(), 2);
  EXPECT_FALSE(slot.take());
}

// The queue holds at most 3 frames and 100 bytes. `put` reports whether the frame was kept;
// end-of-stream marks are stored among the frames but are not dropped on overflow.
TEST(FrameQueue, OverflowSkipsToTheNextKeyFrameAndMarksEndOnlyWhatWasPut) {
  FrameQueue queue(3, 100);
  const auto frame = [](char tag, std::size_t size = 1) {
    return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(tag));
  };
  const auto taken = [&] {
    std::string out;
    while (auto item = queue.take())
      out += item->end_of_stream ? '|' : static_cast<char>(item->bytes[0]);
    return out;
  };
  // A mark needs a frame before it, and two marks in a row collapse into one.
  EXPECT_FALSE(queue.end_stream());  // nothing to end yet
  EXPECT_TRUE(queue.put(frame('K'), true));
  EXPECT_TRUE(queue.put(frame('a'), false));
  EXPECT_TRUE(queue.end_stream());
  EXPECT_FALSE(queue.end_stream());  // one mark is enough
  EXPECT_TRUE(queue.put(frame('L'), true));
  EXPECT_EQ(taken(), "Ka|L");  // frames wait in order; a key frame drops nothing
  // Full by count: the waiting frames go, and so does every frame up to a
  // key frame; marks stay.
  for (char c : std::string("cde")) EXPECT_TRUE(queue.put(frame(c), false));
  EXPECT_TRUE(queue.end_stream());
  // The fourth frame overflows the count: c, d and e are dropped and f is refused. The queue then
  // refuses every frame until a key frame, so g goes too, and the earlier mark is the only thing
  // left before M.
  EXPECT_FALSE(queue.put(frame('f'), false));
  EXPECT_FALSE(queue.put(frame('g'), false));
  EXPECT_TRUE(queue.put(frame('M'), true));
  EXPECT_TRUE(queue.put(frame('h'), false));
  EXPECT_EQ(taken(), "|Mh");
  // A key frame that finds the queue full takes the place of what waits.
  for (char c : std::string("Nij")) EXPECT_TRUE(queue.put(frame(c), c == 'N'));
  // N, i and j fill the queue, and key frame O replaces all three instead of being refused.
  EXPECT_TRUE(queue.put(frame('O'), true));
  EXPECT_EQ(taken(), "O");
  // Full by bytes; a frame larger than the whole queue is never kept.
  EXPECT_TRUE(queue.put(frame('k', 60), false));
  // 60 + 41 = 101 bytes is over the limit, so l is refused and skipping starts. P cannot fit even
  // alone, and m is still skipped. By the time key frame Q (exactly 100 bytes) is taken, k is gone
  // too.
  EXPECT_FALSE(queue.put(frame('l', 41), false));
  EXPECT_FALSE(queue.put(frame('P', 101), true));
  EXPECT_FALSE(queue.put(frame('m'), false));
  EXPECT_TRUE(queue.put(frame('Q', 100), true));
  EXPECT_EQ(taken(), "Q");
}

// Capacity 2. Each picture's pixel buffer address is recorded, so the test can check that storage
// is handed back as spares rather than newly allocated.
TEST(PictureQueue, TheNewestSkipsTheRestAndStorageCirculates) {
  struct Picture {
    std::vector<std::uint8_t> pixels;
  };
  PictureQueue<Picture> queue(2);
  std::vector<const std::uint8_t*> storage;
  const auto picture = [&](std::uint8_t tag) {
    Picture p{std::vector<std::uint8_t>(8, tag)};
    storage.push_back(p.pixels.data());
    return p;
  };
  EXPECT_FALSE(queue.take_newest());
  EXPECT_TRUE(queue.take_spare().empty());
  queue.put(picture(1));
  queue.put(picture(2));
  // The dropped picture's buffer becomes the spare taken on the next line.
  queue.put(picture(3));  // full: the oldest goes, its storage is kept
  EXPECT_EQ(queue.take_spare().data(), storage[0]);
  EXPECT_EQ(queue.take_oldest()->pixels[0], 2);
  EXPECT_EQ(queue.take_oldest()->pixels[0], 3);
  EXPECT_FALSE(queue.take_oldest());
  queue.put(picture(4));
  queue.put(picture(5));
  // `take_newest` drops the older waiting picture (4) into the spares, so the next spare is its
  // buffer.
  auto newest = queue.take_newest();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->pixels[0], 5);
  EXPECT_FALSE(queue.take_newest());
  EXPECT_EQ(queue.take_spare().data(), storage[3]);  // the skipped picture's
  // A buffer given back is offered next, and once all spares are taken `take_spare` returns an
  // empty vector.
  queue.give_back(std::move(newest->pixels));
  EXPECT_EQ(queue.take_spare().data(), storage[4]);
  EXPECT_TRUE(queue.take_spare().empty());
}

// Encodes one 64 x 48 picture of a single shade and assumes the encoder succeeds, since the result
// is dereferenced unchecked.
std::vector<std::uint8_t> encoded_frame(std::uint8_t shade) {
  auto encoder = kova::callstream::Encoder::create(64, 48, 30, 1);
  std::vector<std::uint8_t> rgba(64 * 48 * 4, shade);
  return *encoder->encode(rgba);
}

// Polls every 10 ms for about five seconds, because pictures come from the session's decoder
// thread.
std::optional<DecodedFrame> wait_for_picture(DeviceSession& session) {
  for (int i = 0; i < 500; ++i) {
    if (auto picture = session.take_picture()) return picture;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(DeviceSession, EventsDriveTheStatusAndFramesReachTheView) {
  auto session = DeviceSession::start(42);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->stream_request(), 42u);
  // A new session waits for the device's start event before it counts as connected.
  EXPECT_EQ(session->status(), SessionStatus::connecting());
  session->handle(Started{1920, 1080});
  EXPECT_EQ(session->status(), SessionStatus::connected());
  EXPECT_EQ(session->frame_size().width, 1920u);

  session->handle(Frame{encoded_frame(200)});
  auto picture = wait_for_picture(*session);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 64u);
  // The decoded picture's size overrides the 1920 x 1080 from the start event.
  EXPECT_EQ(session->frame_size().width, 64u);  // the picture's size is recorded
  // The encoding is lossy, so the shade is only checked within a tolerance.
  EXPECT_NEAR(picture->pixels[0], 200, 12);

  // An undecodable frame yields no picture but leaves the connection status alone.
  session->handle(Frame{std::vector<std::uint8_t>(100, 0x33)});  // undecodable
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(session->take_picture().has_value());
  EXPECT_EQ(session->status(), SessionStatus::connected());

  // Any other event puts the session back to connecting.
  session->handle(OtherEvent{});
  EXPECT_EQ(session->status(), SessionStatus::connecting());
}

TEST(DeviceSession, AGivenBackPictureCarriesTheNextOne) {
  auto session = DeviceSession::start(3);
  ASSERT_TRUE(session.has_value());
  session->handle(Frame{encoded_frame(40)});
  auto first = wait_for_picture(*session);
  ASSERT_TRUE(first.has_value());
  const std::uint8_t* storage = first->pixels.data();
  session->recycle(std::move(*first));
  session->handle(Frame{encoded_frame(220)});
  auto second = wait_for_picture(*session);
  ASSERT_TRUE(second.has_value());
  // The recycled buffer from the first picture carries the second one.
  EXPECT_EQ(second->pixels.data(), storage);
  EXPECT_NEAR(second->pixels[0], 220, 12);
}

TEST(DeviceSession, ClosedReasonsGiveTheirTextsAndAStartRevivesTheSession) {
  struct Case {
    Closed closed;
    const char* text;
  };
  // Each known reason has fixed text, and `Other` shows its own detail instead.
  const Case cases[] = {
      {{Closed::Reason::RevokedByTarget, ""}, "Target revoked workspace control"},
      {{Closed::Reason::TargetDisconnected, ""}, "Target disconnected"},
      {{Closed::Reason::RelayDisconnected, ""}, "Encrypted relay disconnected"},
      {{Closed::Reason::WorkspaceControlClosed, ""}, "Workspace control closed"},
      {{Closed::Reason::Other, "device rebooted"}, "device rebooted"},
  };
  auto session = DeviceSession::start(1);
  ASSERT_TRUE(session.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    session->handle(c.closed);
    EXPECT_EQ(session->status(), SessionStatus::failed(c.text));
  }
  // A start event after a failure brings the session back to connected.
  session->handle(Started{10, 10});
  EXPECT_EQ(session->status(), SessionStatus::connected());
}

TEST(DeviceSession, AbsurdStartedSizesAreOnlyRememberedUntilAPictureArrives) {
  // A started event's size is never used to reserve memory: it only scales
  // the pointer until the first decoded picture brings its own size.
  const FrameSize sizes[] = {{0, 0}, {0xFFFFFFFF, 1}, {1, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
  auto session = DeviceSession::start(5);
  ASSERT_TRUE(session.has_value());
  const PictureRect drawn{0, 0, 100, 100};
  for (const FrameSize size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    session->handle(Started{size.width, size.height});
    EXPECT_EQ(session->status(), SessionStatus::connected());
    EXPECT_EQ(session->frame_size().width, size.width);
    const auto corner = map_pointer(99.99, 99.99, drawn, session->frame_size());
    ASSERT_TRUE(corner.has_value());
    // The pointer stays within the started size, and an empty axis maps to 0.
    EXPECT_LE(corner->x, size.width == 0 ? 0.0 : size.width - 1.0);
    EXPECT_LE(corner->y, size.height == 0 ? 0.0 : size.height - 1.0);
  }
  session->handle(Frame{encoded_frame(90)});
  ASSERT_TRUE(wait_for_picture(*session).has_value());
  // The first decoded picture replaces whatever size the start event gave.
  EXPECT_EQ(session->frame_size().width, 64u);
}

// A stream with B-frames (High profile) of 60 frames, key frames every 12,
// and its pictures as plain libavcodec gives them.
struct BFrameStream {
  // Sixty frames of 160 x 96 with a key frame every 12, and the pictures a plain decoder yields
  // for them, in display order, for byte comparison.
  std::vector<kova::testing::Bytes> frames =
      kova::testing::moving_stream(160, 96, 60, 12, kova::testing::Profile::HighProfile);
  std::vector<kova::testing::Bytes> reference = kova::testing::reference_pictures(frames);
};

TEST(DeviceSession, EveryPictureOfAStreamWithBFramesIsDeliveredInOrder) {
  using kova::testing::eventually;
  const BFrameStream stream;
  ASSERT_EQ(stream.frames.size(), 60u);
  ASSERT_EQ(stream.reference.size(), 60u);
  auto session = DeviceSession::start(9);
  ASSERT_TRUE(session.has_value());
  std::vector<kova::testing::Bytes> seen;
  const auto look = [&] {
    // `take_next_picture` hands out pictures in order without skipping, unlike `take_picture`, and
    // each is recycled so storage keeps circulating.
    while (auto picture = session->take_next_picture()) {
      seen.push_back(picture->pixels);
      session->recycle(std::move(*picture));
    }
  };
  // Twice: the closed event ends the first stream, and a started event
  // begins the next one.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    seen.clear();
    session->handle(Started{160, 96});
    // Fed as a device sends, at most three frames ahead of the pictures
    // taken, so no picture waits long enough to be skipped. The decoder
    // holds some pictures back for reordering; nothing waits for them.
    for (std::size_t fed = 0; fed < stream.frames.size(); ++fed) {
      // Waits until fewer than three frames are fed ahead of the pictures seen before sending the
      // next frame.
      ASSERT_TRUE(eventually([&] {
        look();
        return fed < seen.size() + 3;
      })) << "fed " << fed << ", seen " << seen.size();
      session->handle(Frame{stream.frames[fed]});
    }
    // Some pictures are still held in the decoder for reordering when the last frame has been fed.
    EXPECT_LT(seen.size(), stream.frames.size());
    // The stream ends: the pictures held back come out too.
    session->handle(Closed{Closed::Reason::TargetDisconnected, ""});
    EXPECT_TRUE(eventually([&] {
      look();
      return seen.size() >= stream.reference.size();
    })) << seen.size();
    ASSERT_EQ(seen.size(), stream.reference.size());
    // Pictures must match the reference byte for byte and in the same order.
    for (std::size_t i = 0; i < seen.size(); ++i)
      EXPECT_TRUE(seen[i] == stream.reference[i]) << "picture " << i;
  }
}

TEST(DeviceSession, AFloodOfFramesSkipsToKeyFramesAndNeverShowsADamagedPicture) {
  using kova::testing::eventually;
  const BFrameStream stream;
  ASSERT_EQ(stream.reference.size(), 60u);
  // The flood ends with a key frame, which always finds its place, then the
  // stream's end: its picture is the last one shown.
  ASSERT_TRUE(kova::callstream::is_key_frame(stream.frames[0]));
  auto session = DeviceSession::start(10);
  ASSERT_TRUE(session.has_value());
  session->handle(Started{160, 96});
  std::vector<kova::testing::Bytes> seen;
  const auto look = [&] {
    // `take_picture` takes only the newest, so many decoded pictures are skipped by design.
    if (auto picture = session->take_picture()) seen.push_back(std::move(picture->pixels));
  };
  // All at once, far more than the decoder keeps up with, while the view
  // takes the newest picture now and then.
  for (int round = 0; round < 3; ++round) {
    for (const auto& bytes : stream.frames) {
      session->handle(Frame{bytes});
      look();
    }
  }
  // The extra key frame decodes to the first reference picture, which must be the last one shown.
  session->handle(Frame{stream.frames[0]});
  session->handle(Closed{Closed::Reason::TargetDisconnected, ""});
  EXPECT_TRUE(eventually([&] {
    look();
    return !seen.empty() && seen.back() == stream.reference[0];
  }));
  // A picture that matches no reference picture would mean a frame was decoded from a broken
  // reference chain after a skip.
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_NE(std::find(stream.reference.begin(), stream.reference.end(), seen[i]),
              stream.reference.end())
        << "picture " << i << " of " << seen.size() << " is damaged";
}

TEST(DeviceSession, DroppingTheSessionEndsTheDecoderThreadWithFramesStillQueued) {
  using kova::testing::eventually;
  using kova::testing::threads_named;
  const BFrameStream stream;
  ASSERT_EQ(stream.frames.size(), 60u);
  // Counts threads by name before the session exists, so other tests' threads do not affect the
  // result.
  const int before = threads_named("remote-kova-decode");
  {
    auto session = DeviceSession::start(11);
    ASSERT_TRUE(session.has_value());
    EXPECT_TRUE(eventually([&] { return threads_named("remote-kova-decode") == before + 1; }));
    // Ten frames are queued just before the session goes out of scope, so the decoder thread must
    // stop with work still waiting.
    for (std::size_t i = 0; i < 10; ++i) session->handle(Frame{stream.frames[i]});
  }
  EXPECT_TRUE(eventually([&] { return threads_named("remote-kova-decode") == before; }));
}

}  // namespace
