/*
 * Runs a three-message handshake between a controller (Initiator) and a device (Responder), then
 * the sealed record streams it yields. The controller sends a version byte and an ephemeral key.
 * The device answers with its ephemeral key, its endpoint key, a signature over the exchange so
 * far and its stream header. The controller checks these and sends its own stream header plus a
 * first sealed record holding its endpoint key, a signature over the whole exchange and its name.
 * Each side derives session keys with libsodium key exchange and builds a Sealer and an Opener
 * from secret streams.
 */
#include "device_net/channel.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/utf8.h"
#include "device_net/bytes.h"
#include "device_net/limits.h"

namespace kova::device_net::e2e {

// The protocol's declared wire sizes must match libsodium's, or the fixed-size spans below would
// cut messages in the wrong places.
static_assert(crypto_kx_PUBLICKEYBYTES == 32 && crypto_kx_SESSIONKEYBYTES == 32);
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == stream_header_bytes);
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == record_tag_bytes);

namespace {

constexpr std::uint8_t version = 1;
// A separate label for each role keeps a device's signature from being accepted as a controller's
// over the same transcript.
constexpr std::string_view device_label = "kova-e2e device 1";
constexpr std::string_view controller_label = "kova-e2e controller 1";
constexpr std::size_t tag_bytes = crypto_secretstream_xchacha20poly1305_ABYTES;

void ensure_sodium() {
  // The static makes sodium_init run once per process; the library cannot be used if it fails, so
  // the process stops.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

using SessionKey = std::array<std::uint8_t, crypto_kx_SESSIONKEYBYTES>;

// What each side signs: a label naming the signer's role, then a hash of
// every handshake byte so far.
std::vector<std::uint8_t> signed_part(std::string_view label, std::span<const std::uint8_t> transcript) {
  // An unkeyed 32-byte BLAKE2b hash, so the signed message has a fixed length however long the
  // transcript is.
  std::vector<std::uint8_t> out(label.begin(), label.end());
  std::array<std::uint8_t, 32> hash{};
  crypto_generichash(hash.data(), hash.size(), transcript.data(), transcript.size(), nullptr, 0);
  append(out, hash);
  return out;
}

std::optional<p2p::EndpointKey> key_from(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // Turns the first 32 bytes into 64 lower-case hex digits so that the key goes through
  // EndpointKey::parse; a key that parse rejects gives nullopt. Callers pass at least 32 bytes.
  for (std::uint8_t b : bytes.first(32)) text += {digits[b >> 4], digits[b & 0x0f]};
  return p2p::EndpointKey::parse(text);
}

Signature signature_at(std::span<const std::uint8_t> bytes) {
  Signature s{};
  // Copies a signature's worth of bytes from the start of the span; callers pass a span at least
  // that long.
  std::memcpy(s.data(), bytes.data(), s.size());
  return s;
}

bool acceptable_name(std::string_view name) {
  // The length is limited in bytes before decoding. Control characters (a newline, 0x0a, fails
  // here), DEL and direction controls are refused, while an empty name passes.
  if (name.size() > max_peer_name_bytes || !utf8::valid(name)) return false;
  std::size_t i = 0;
  while (i < name.size()) {
    const char32_t cp = utf8::next(name, i);
    if (cp < 0x20 || cp == 0x7f || utf8::is_direction_control(cp)) return false;
  }
  return true;
}

}  // namespace

struct Sealer::State {
  crypto_secretstream_xchacha20poly1305_state stream{};
  // The stream state holds the session key, so it is wiped when the Sealer or Opener goes away.
  ~State() { sodium_memzero(&stream, sizeof stream); }
};
struct Opener::State {
  crypto_secretstream_xchacha20poly1305_state stream{};
  ~State() { sodium_memzero(&stream, sizeof stream); }
};

// Builds the two directions' streams from session keys.
struct Keys {
  static Sealer sealer(const SessionKey& key, std::array<std::uint8_t, stream_header_bytes>& header) {
    Sealer s;
    // init_push picks a fresh header and writes it into `header`; the peer needs that header to
    // start its Opener.
    crypto_secretstream_xchacha20poly1305_init_push(&s.state_->stream, header.data(), key.data());
    return s;
  }
  static std::optional<Opener> opener(const SessionKey& key,
                                      std::span<const std::uint8_t, stream_header_bytes> header) {
    Opener o;
    // init_pull fails on a header it cannot accept, and then no Opener is made.
    if (crypto_secretstream_xchacha20poly1305_init_pull(&o.state_->stream, header.data(),
                                                        key.data()) != 0)
      return std::nullopt;
    return o;
  }
};

Sealer::Sealer() : state_(std::make_unique<State>()) {}
Sealer::~Sealer() = default;
// A move hands over the state pointer, so a moved-from Sealer or Opener holds no state.
Sealer::Sealer(Sealer&&) noexcept = default;
Sealer& Sealer::operator=(Sealer&&) noexcept = default;
Opener::Opener() : state_(std::make_unique<State>()) {}
Opener::~Opener() = default;
Opener::Opener(Opener&&) noexcept = default;
Opener& Opener::operator=(Opener&&) noexcept = default;

std::vector<std::uint8_t> Sealer::seal(std::span<const std::uint8_t> plaintext) {
  const std::size_t length = plaintext.size() + tag_bytes;
  std::vector<std::uint8_t> out(record_length_bytes + length);
  // The length counts the ciphertext, plaintext plus the 17-byte tag: a 100-byte plaintext gives
  // 117, written 00 00 00 75, in a 121-byte record.
  out[0] = static_cast<std::uint8_t>(length >> 24);
  out[1] = static_cast<std::uint8_t>(length >> 16);
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);
  // Each push advances the stream, so records must be opened in the order they were sealed.
  crypto_secretstream_xchacha20poly1305_push(&state_->stream, out.data() + record_length_bytes,
                                             nullptr, plaintext.data(), plaintext.size(), nullptr,
                                             0, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  return out;
}

std::optional<std::vector<std::uint8_t>> Opener::open(std::span<const std::uint8_t> ciphertext) {
  // These checks mirror record_length: fewer bytes than a tag cannot authenticate, and anything
  // that would decrypt to more than max_message_bytes is refused before allocating.
  if (ciphertext.size() < tag_bytes || ciphertext.size() - tag_bytes > max_message_bytes)
    return std::nullopt;
  std::vector<std::uint8_t> plaintext(ciphertext.size() - tag_bytes);
  unsigned char tag = 0;
  if (crypto_secretstream_xchacha20poly1305_pull(&state_->stream, plaintext.data(), nullptr, &tag,
                                                 ciphertext.data(), ciphertext.size(), nullptr,
                                                 0) != 0 ||
      tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
    return std::nullopt;
  return plaintext;
}

std::expected<std::size_t, std::string> record_length(
    std::span<const std::uint8_t, record_length_bytes> header) {
  // Read big-endian, matching seal; the caller reads this many bytes next and hands them to open.
  const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                               std::uint32_t{header[2]} << 8 | header[3];
  if (length < tag_bytes) return std::unexpected("a record too short to be authentic");
  if (length - tag_bytes > max_message_bytes)
    return std::unexpected("a record of " + std::to_string(length) + " bytes is too long");
  return length;
}

Initiator::Initiator(Identity me, p2p::EndpointKey expected_device, std::string my_name)
    : me_(std::move(me)), expected_(expected_device), name_(std::move(my_name)) {
  ensure_sodium();
  // A fresh ephemeral key pair for each handshake; the destructor wipes its secret.
  crypto_kx_keypair(public_.data(), secret_.data());
}

Initiator::~Initiator() { sodium_memzero(secret_.data(), secret_.size()); }

std::vector<std::uint8_t> Initiator::first_message() const {
  // The output is deterministic, so on_reply can rebuild the exact bytes the device received.
  std::vector<std::uint8_t> out{version};
  append(out, public_);
  return out;
}

std::expected<Established, std::pair<Initiator::Failure, std::string>> Initiator::on_reply(
    std::span<const std::uint8_t, reply_message_bytes> reply, std::vector<std::uint8_t>& third) {
  // The reply holds the device's ephemeral key, then its endpoint key, then a 64-byte signature,
  // then from byte 128 the device's stream header.
  const auto their_ephemeral = reply.subspan<0, 32>();
  const auto their_key = key_from(reply.subspan<32, 32>());
  // The key is compared with the expected one before the signature is checked, and a mismatch is
  // reported as WrongKey.
  if (!their_key || *their_key != expected_)
    return std::unexpected(std::pair{Failure::WrongKey, std::string("the device presented another endpoint key")});
  // The device signed the first message plus the first 64 bytes of the reply, its ephemeral and
  // endpoint keys.
  std::vector<std::uint8_t> transcript = first_message();
  append(transcript, reply.first(64));
  if (!verify(*their_key, signed_part(device_label, transcript), signature_at(reply.subspan<64, 64>())))
    return std::unexpected(std::pair{Failure::WrongKey, std::string("the device could not prove its endpoint key")});

  SessionKey receive{}, send{};
  // On the client side, the first key opens what the device sealed and the second seals what the
  // controller sends.
  if (crypto_kx_client_session_keys(receive.data(), send.data(), public_.data(), secret_.data(),
                                    their_ephemeral.data()) != 0)
    return std::unexpected(std::pair{Failure::Malformed, std::string("the device's key exchange is invalid")});
  auto opener = Keys::opener(receive, reply.subspan<128, stream_header_bytes>());
  std::array<std::uint8_t, stream_header_bytes> header{};
  Sealer sealer = Keys::sealer(send, header);
  // Wiped before the opener check, so both keys are erased on the failure path too; the streams
  // were built from them already.
  sodium_memzero(receive.data(), receive.size());
  sodium_memzero(send.data(), send.size());
  if (!opener)
    return std::unexpected(std::pair{Failure::Malformed, std::string("the device's stream header is invalid")});

  // The controller signs the first message plus the entire reply, signature and header included,
  // which is the transcript the Responder holds by now.
  std::vector<std::uint8_t> whole = first_message();
  append(whole, reply);
  const Signature mine = me_.sign(signed_part(controller_label, whole));
  // The introduction is the controller's endpoint key, its signature, and then its name as the
  // rest of the record; on_third splits it at 32 + signature_bytes.
  std::vector<std::uint8_t> hello(me_.endpoint().bytes().begin(), me_.endpoint().bytes().end());
  append(hello, mine);
  append(hello, name_);
  // The third message is the controller's stream header followed directly by the first record,
  // length prefix included.
  third.assign(header.begin(), header.end());
  const auto record = sealer.seal(hello);
  append(third, record);
  // The device sends no name in the handshake, so the name stays empty.
  return Established{std::move(sealer), std::move(*opener), *their_key, {}};
}

Responder::Responder(Identity me) : me_(std::move(me)) { ensure_sodium(); }

Responder::~Responder() { sodium_memzero(receive_key_.data(), receive_key_.size()); }

std::expected<std::vector<std::uint8_t>, std::string> Responder::on_first(
    std::span<const std::uint8_t, first_message_bytes> first) {
  // The version byte is checked first; the bytes after it are the controller's ephemeral public
  // key.
  if (first[0] != version) return std::unexpected("the controller speaks another version");
  std::array<std::uint8_t, 32> mine_public{}, mine_secret{};
  crypto_kx_keypair(mine_public.data(), mine_secret.data());
  SessionKey send{};
  // receive_key_ is kept until on_third, when the controller's stream header arrives; the send key
  // builds the Sealer now.
  const int derived = crypto_kx_server_session_keys(receive_key_.data(), send.data(),
                                                    mine_public.data(), mine_secret.data(),
                                                    first.data() + 1);
  // The ephemeral secret serves only this derivation and is wiped before any error return.
  sodium_memzero(mine_secret.data(), mine_secret.size());
  if (derived != 0) return std::unexpected("the controller's key exchange is invalid");
  std::array<std::uint8_t, stream_header_bytes> header{};
  Sealer sealer = Keys::sealer(send, header);
  sodium_memzero(send.data(), send.size());

  // transcript_ becomes first message, ephemeral public key and endpoint key, which is what the
  // device signs and what on_reply rebuilds.
  transcript_.assign(first.begin(), first.end());
  append(transcript_, mine_public);
  append(transcript_, me_.endpoint().bytes());
  const Signature signature = me_.sign(signed_part(device_label, transcript_));
  // The reply starts with the transcript minus the first message, 64 bytes of keys, followed by
  // the signature and header.
  std::vector<std::uint8_t> reply(transcript_.begin() + first_message_bytes, transcript_.end());
  append(reply, signature);
  append(reply, header);
  // Adding the signature and header makes transcript_ the first message plus the whole reply, the
  // bytes the controller signs.
  append(transcript_, std::span(reply).subspan(64));
  // Holds the Sealer until on_third; on_third replaces the Opener and key stored here.
  pending_ = Established{std::move(sealer), Opener(), me_.endpoint(), {}};
  return reply;
}

std::expected<Established, std::string> Responder::on_third(
    std::span<const std::uint8_t, stream_header_bytes> header,
    std::span<const std::uint8_t> first_record) {
  // on_first must have succeeded first; after a completed handshake pending_ is empty again, so a
  // repeated third message is refused.
  if (!pending_) return std::unexpected("the handshake is out of order");
  auto opener = Keys::opener(receive_key_, header);
  if (!opener) return std::unexpected("the controller's stream header is invalid");
  const auto hello = opener->open(first_record);
  if (!hello) return std::unexpected("the controller's first record does not authenticate");
  // The endpoint key and signature come first; whatever follows is the name, which may be empty.
  constexpr std::size_t fixed = 32 + signature_bytes;
  if (hello->size() < fixed) return std::unexpected("the controller's introduction is malformed");
  const auto their_key = key_from(*hello);
  const std::string name(hello->begin() + fixed, hello->end());
  if (!their_key || !acceptable_name(name))
    return std::unexpected("the controller's introduction is malformed");
  if (!verify(*their_key, signed_part(controller_label, transcript_),
              signature_at(std::span(*hello).subspan(32, signature_bytes))))
    return std::unexpected("the controller could not prove its endpoint key");
  // The Sealer from on_first is paired with the new Opener and the controller's verified key and
  // name.
  Established out{std::move(pending_->sealer), std::move(*opener), *their_key, name};
  pending_.reset();
  return out;
}

}  // namespace kova::device_net::e2e
