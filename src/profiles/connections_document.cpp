#include "profiles/connections_document.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

namespace remote::profiles {

namespace {

namespace doc = kova::doc;

constexpr std::string_view connections_key = "connections";

// Creating an object on a map we hold, or putting a scalar into it, can only
// fail if the document broke its own contract; going on would silently lose
// the user's edit.
[[noreturn]] void invariant_broken(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::optional<doc::ObjId> object_at(const doc::Document& document, doc::ObjId obj,
                                    std::string_view key, doc::ObjType type) {
  const auto value = document.get(obj, key);
  if (!value) return std::nullopt;
  const auto* ref = std::get_if<doc::ObjRef>(&*value);
  if (!ref || ref->type != type) return std::nullopt;
  return ref->id;
}

std::optional<doc::Scalar> scalar_at(const doc::Document& document, doc::ObjId obj,
                                     std::string_view key) {
  auto value = document.get(obj, key);
  if (!value) return std::nullopt;
  auto* scalar = std::get_if<doc::Scalar>(&*value);
  if (!scalar) return std::nullopt;
  return std::move(*scalar);
}

std::string string_at(const doc::Document& document, doc::ObjId obj, std::string_view key) {
  auto scalar = scalar_at(document, obj, key);
  if (!scalar) return {};
  auto* text = std::get_if<std::string>(&*scalar);
  return text ? std::move(*text) : std::string();
}

// Truncates toward zero, saturating at the signed 64-bit limits (NaN is 0).
std::int64_t saturating_integer(double value) {
  if (std::isnan(value)) return 0;
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Any integer-like scalar keeps its low 16 bits, as a stored 70000 reads as
// 4464; anything else is 0.
std::uint16_t port_at(const doc::Document& document, doc::ObjId obj) {
  const auto scalar = scalar_at(document, obj, "port");
  if (!scalar) return 0;
  const auto low_bits = [](std::int64_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFFu);
  };
  if (const auto* v = std::get_if<std::int64_t>(&*scalar)) return low_bits(*v);
  if (const auto* v = std::get_if<std::uint64_t>(&*scalar)) {
    return static_cast<std::uint16_t>(*v & 0xFFFFu);
  }
  if (const auto* v = std::get_if<doc::Counter>(&*scalar)) return low_bits(v->value);
  if (const auto* v = std::get_if<doc::Timestamp>(&*scalar)) return low_bits(v->millis);
  if (const auto* v = std::get_if<double>(&*scalar)) return low_bits(saturating_integer(*v));
  return 0;
}

bool favorite_at(const doc::Document& document, doc::ObjId obj) {
  const auto scalar = scalar_at(document, obj, "favorite");
  if (!scalar) return false;
  const auto* flag = std::get_if<bool>(&*scalar);
  return flag && *flag;
}

std::string name_at(const doc::Document& document, doc::ObjId obj) {
  const auto text = object_at(document, obj, "name", doc::ObjType::Text);
  if (!text) return {};
  auto content = document.text(*text);
  return content ? std::move(*content) : std::string();
}

// A connection may be stored under more than one key: another replica may
// write its id in upper case, and earlier versions of this program then
// added a second entry under the canonical text. All of them are one
// connection; each field is read from the map whose value of it was
// written last (as one map's key would be), so no edit is lost.
using Copies = std::vector<doc::ObjId>;

doc::ObjId latest(const doc::Document& document, const Copies& copies, std::string_view key) {
  doc::ObjId best = copies.front();
  if (copies.size() == 1) return best;
  std::optional<doc::OpId> best_id = document.written_by(best, key);
  for (std::size_t i = 1; i < copies.size(); ++i) {
    const auto id = document.written_by(copies[i], key);
    if (id && (!best_id || *best_id < *id)) {
      best = copies[i];
      best_id = id;
    }
  }
  return best;
}

ConnectionProfile read_profile(const doc::Document& document, const ConnectionId& id,
                               const Copies& copies) {
  const auto at = [&](std::string_view key) { return latest(document, copies, key); };
  return ConnectionProfile{
      .id = id,
      .name = name_at(document, at("name")),
      .host = string_at(document, at("host"), "host"),
      .port = port_at(document, at("port")),
      .user = string_at(document, at("user"), "user"),
      .group = string_at(document, at("group"), "group"),
      .kind = kind_from_text(string_at(document, at("kind"), "kind")),
      .auth = auth_from_label(string_at(document, at("auth"), "auth")),
      .favorite = favorite_at(document, at("favorite")),
      .last_used = string_at(document, at("last_used"), "last_used"),
      .presence = presence_from_text(string_at(document, at("presence"), "presence")),
  };
}

std::optional<doc::ObjId> connections_map(const doc::Document& document) {
  return object_at(document, doc::root, connections_key, doc::ObjType::Map);
}

// Every well-formed connection in store order (of its first key), with the
// maps of all the keys that name it.
std::vector<std::pair<ConnectionId, Copies>> stored_connections(const doc::Document& document) {
  std::vector<std::pair<ConnectionId, Copies>> out;
  const auto connections = connections_map(document);
  if (!connections) return out;
  std::map<ConnectionId, std::size_t> position;
  for (const auto& [key, value] : document.entries(*connections)) {
    const auto id = ConnectionId::parse(key);
    if (!id) continue;
    const auto* ref = std::get_if<doc::ObjRef>(&value);
    if (ref == nullptr || ref->type != doc::ObjType::Map) continue;
    const auto [at, fresh] = position.try_emplace(*id, out.size());
    if (fresh) {
      out.emplace_back(*id, Copies{ref->id});
    } else {
      out[at->second].second.push_back(ref->id);
    }
  }
  return out;
}

// The keys that may name `id`: its canonical text and that text in upper
// case (the form other replicas write). A lookup each, where scanning every
// key would make writing a list quadratic in its length.
std::array<std::string, 2> keys_of(const ConnectionId& id) {
  std::string canonical = id.to_string();
  std::string upper = canonical;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return {std::move(canonical), std::move(upper)};
}

// The maps stored under the keys that name `id`, upper case first (the
// store's order).
Copies copies_of(const doc::Document& document, doc::ObjId connections, const ConnectionId& id) {
  Copies out;
  const auto [canonical, upper] = keys_of(id);
  for (const std::string* key : {&upper, &canonical}) {
    if (key == &canonical && canonical == upper) break;  // no letters: one key
    if (auto map = object_at(document, connections, *key, doc::ObjType::Map)) out.push_back(*map);
  }
  return out;
}

// Puts the scalar only when the stored value is not already the same scalar.
void put_if_changed(doc::Document& document, doc::ObjId obj, std::string_view key,
                    doc::Scalar value) {
  if (scalar_at(document, obj, key) == value) return;
  if (!document.put(obj, key, std::move(value))) {
    invariant_broken("put on a connection map never fails");
  }
}

doc::ObjId name_text(doc::Document& document, doc::ObjId connection) {
  if (auto text = object_at(document, connection, "name", doc::ObjType::Text)) return *text;
  auto created = document.put_object(connection, "name", doc::ObjType::Text);
  if (!created) invariant_broken("put_object name never fails");
  return *created;
}

void set_name(doc::Document& document, doc::ObjId connection, std::string_view name) {
  // The outcome is not examined: a name the store refuses (not UTF-8) keeps
  // the stored one rather than stopping anything.
  (void)kova::doc::splice_text_diffed(document, name_text(document, connection), name);
}

}  // namespace

std::vector<ConnectionProfile> load_connections(const doc::Document& document) {
  std::vector<ConnectionProfile> profiles;
  for (const auto& [id, copies] : stored_connections(document))
    profiles.push_back(read_profile(document, id, copies));
  return profiles;
}

std::optional<ConnectionProfile> find_connection(const doc::Document& document,
                                                 const ConnectionId& id) {
  const auto connections = connections_map(document);
  if (!connections) return std::nullopt;
  const Copies copies = copies_of(document, *connections, id);
  if (copies.empty()) return std::nullopt;
  return read_profile(document, id, copies);
}

doc::ObjId ensure_connections_map(doc::Document& document) {
  if (auto map = connections_map(document)) return *map;
  auto created = document.put_object(doc::root, connections_key, doc::ObjType::Map);
  if (!created) invariant_broken("put_object connections on root never fails");
  return *created;
}

// Writes go to every key that names the connection, so whichever of them a
// replica reads shows the change; the canonical key is created only for a
// connection stored under none.
void write_profile(doc::Document& document, const ConnectionProfile& profile) {
  const auto connections = ensure_connections_map(document);
  Copies copies = copies_of(document, connections, profile.id);
  if (copies.empty()) {
    auto created = document.put_object(connections, profile.id.to_string(), doc::ObjType::Map);
    if (!created) invariant_broken("put_object connection map never fails");
    copies.push_back(*created);
  }
  for (const doc::ObjId connection : copies) {
    set_name(document, connection, profile.name);
    put_if_changed(document, connection, "host", profile.host);
    put_if_changed(document, connection, "port", std::int64_t{profile.port});
    put_if_changed(document, connection, "user", profile.user);
    put_if_changed(document, connection, "kind", std::string(kind_document_text(profile.kind)));
    put_if_changed(document, connection, "auth", std::string(auth_label(profile.auth)));
    put_if_changed(document, connection, "last_used", profile.last_used);
    put_if_changed(document, connection, "presence",
                   std::string(presence_document_text(profile.presence)));
    put_if_changed(document, connection, "group", profile.group);
    put_if_changed(document, connection, "favorite", profile.favorite);
  }
}

void write_rename(doc::Document& document, const ConnectionId& id, std::string_view name) {
  const auto connections = ensure_connections_map(document);
  for (const doc::ObjId connection : copies_of(document, connections, id))
    set_name(document, connection, name);
}

void write_favorite(doc::Document& document, const ConnectionId& id, bool favorite) {
  const auto connections = ensure_connections_map(document);
  for (const doc::ObjId connection : copies_of(document, connections, id))
    put_if_changed(document, connection, "favorite", favorite);
}

void write_delete(doc::Document& document, const ConnectionId& id) {
  const auto connections = ensure_connections_map(document);
  // Every key naming the connection, whatever it holds. A key that is not
  // there means the connection is already gone.
  for (const auto& key : keys_of(id))
    (void)document.delete_key(connections, key);
}

}  // namespace remote::profiles
