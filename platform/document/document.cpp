// Reading and editing the current state, and sealing local changes.
#include "document/document.h"

#include <cstdio>
#include <fstream>

#include "document/document_state.h"

namespace kova::doc {
namespace {

// Two lowercase digits per byte, high nibble first: 0x3A becomes "3a".
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

}  // namespace

ActorId ActorId::random() {
  ActorId a;
  std::ifstream in("/dev/urandom", std::ios::binary);
  in.read(reinterpret_cast<char*>(a.bytes.data()), static_cast<std::streamsize>(a.bytes.size()));
  // A short read aborts instead of returning an actor whose bytes are partly unfilled.
  if (!in) {
    std::fputs("kova::doc: cannot read /dev/urandom for an actor id\n", stderr);
    std::abort();
  }
  return a;
}

std::string ActorId::to_string() const {
  return hex(bytes);
}
std::string ChangeHash::to_string() const {
  return hex(bytes);
}

// ---- Document ----

Document::Document() : Document(ActorId::random()) {}
Document::Document(ActorId actor) : state_(std::make_unique<State>(actor)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const ActorId& Document::actor() const {
  return state_->actor;
}

std::optional<Value> Document::get(ObjId obj, std::string_view key) const {
  const MapEntry* e = state_->current(obj, key);
  if (!e) return std::nullopt;
  return e->value;
}

std::optional<OpId> Document::written_by(ObjId obj, std::string_view key) const {
  const MapEntry* e = state_->current(obj, key);
  if (!e) return std::nullopt;
  return e->id;
}

std::vector<std::string> Document::keys(ObjId obj) const {
  std::vector<std::string> out;
  const Object* o = state_->find(obj);
  if (!o || o->type != ObjType::Map) return out;
  // When grouping, keys come from the merged entries; the std::map there sorts and deduplicates
  // keys shared by several maps of the group.
  if (state_->grouping()) {
    for (auto& [k, v] : entries(obj))
      out.push_back(std::move(k));
    return out;
  }
  out.reserve(o->entries.size());
  for (const auto& [k, v] : o->entries)
    out.push_back(k);
  return out;
}

// apply_map erases a key when its last value goes, so every stored key has at least one value and
// winner() never returns null here.
std::vector<std::pair<std::string, Value>> Document::entries(ObjId obj) const {
  std::vector<std::pair<std::string, Value>> out;
  const Object* o = state_->find(obj);
  if (!o || o->type != ObjType::Map) return out;
  if (!state_->grouping()) {
    out.reserve(o->entries.size());
    for (const auto& [k, v] : o->entries)
      out.emplace_back(k, winner(v)->value);
    return out;
  }
  // With grouping, each member map's winner for a key competes with the others by op id. For
  // example, "a" written by (5, A) in one map and by (7, B) in another reads as the (7, B) value.
  // The string_view keys point into the objects' own keys, which stay alive for this call.
  std::map<std::string_view, const MapEntry*> merged;
  for (ObjId member : state_->group(obj)) {
    for (const auto& [k, v] : state_->find(member)->entries) {
      const MapEntry*& best = merged[k];
      const MapEntry* w = winner(v);
      if (!best || best->id < w->id) best = w;
    }
  }
  out.reserve(merged.size());
  for (const auto& [k, e] : merged)
    out.emplace_back(std::string(k), e->value);
  return out;
}

Result<std::string> Document::text(ObjId obj) const {
  auto o = state_->need(obj, ObjType::Text);
  if (!o) return std::unexpected(o.error());
  std::string out;
  if (!state_->grouping()) {
    for (const auto& e : (*o)->elems) {
      if (!e.deleted) utf8::append(out, e.ch);
    }
    return out;
  }
  for (const MergedElem& e : state_->merged_text(state_->group(obj))) {
    if (!e.elem->deleted) utf8::append(out, e.elem->ch);
  }
  return out;
}

Result<std::size_t> Document::text_length(ObjId obj) const {
  auto o = state_->need(obj, ObjType::Text);
  if (!o) return std::unexpected(o.error());
  if (!state_->grouping()) return (*o)->visible;
  std::size_t length = 0;
  // Members of a group are distinct texts, so the visible counts add up to the length text()
  // produces.
  for (ObjId member : state_->group(obj))
    length += state_->find(member)->visible;
  return length;
}

std::optional<ObjType> Document::object_type(ObjId obj) const {
  const Object* o = state_->find(obj);
  if (!o) return std::nullopt;
  return o->type;
}

namespace {
Result<void> check_key(std::string_view key) {
  if (key.empty() || key.size() > max_key_bytes || !utf8::valid(key)) {
    return std::unexpected(error(ErrorCode::InvalidInput, "map keys are 1 to 4096 bytes of UTF-8"));
  }
  return {};
}
}  // namespace

// Every check runs before anything is changed, so a refused put leaves the document and the
// pending change untouched. The PutOp's predecessors are the key's current ids in `obj`, so the
// new value overwrites exactly what this replica saw there.
Result<void> Document::put(ObjId obj, std::string_view key, Scalar value) {
  auto o = state_->need(obj, ObjType::Map);
  if (!o) return std::unexpected(o.error());
  if (auto k = check_key(key); !k) return k;
  if (const auto* s = std::get_if<std::string>(&value);
      s && (s->size() > max_string_bytes || !utf8::valid(*s))) {
    return std::unexpected(
        error(ErrorCode::InvalidInput, "string is not valid UTF-8 or over 4 MiB"));
  }
  if (const auto* b = std::get_if<Bytes>(&value); b && b->size() > max_string_bytes) {
    return std::unexpected(error(ErrorCode::InvalidInput, "bytes over 4 MiB"));
  }
  state_->replace_in_group(obj, key);
  state_->record_local(
      PutOp{obj, std::string(key), state_->current_ids(**o, key), std::move(value)});
  return {};
}

Result<ObjId> Document::put_object(ObjId obj, std::string_view key, ObjType type) {
  auto o = state_->need(obj, ObjType::Map);
  if (!o) return std::unexpected(o.error());
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  if (type != ObjType::Map && type != ObjType::Text) {
    return std::unexpected(error(ErrorCode::WrongType, "only maps and texts can be created"));
  }
  state_->replace_in_group(obj, key);
  // Read before record_local, which gives the op this same id, because a seal inside record_local
  // leaves max_op unchanged; apply_op creates the object under it.
  const ObjId created{state_->next_id()};
  state_->record_local(MakeObjOp{obj, std::string(key), state_->current_ids(**o, key), type});
  return created;
}

Result<void> Document::delete_key(ObjId obj, std::string_view key) {
  auto o = state_->need(obj, ObjType::Map);
  if (!o) return std::unexpected(o.error());
  const bool elsewhere = state_->replace_in_group(obj, key);
  auto ids = state_->current_ids(**o, key);
  // NotFound only when neither this map nor another map of its group held the key. If only other
  // maps held it, replace_in_group has already removed those values and no DeleteOp is needed
  // here.
  if (ids.empty() && !elsewhere) return std::unexpected(error(ErrorCode::NotFound, "no such key"));
  if (!ids.empty()) state_->record_local(DeleteOp{obj, std::string(key), std::move(ids)});
  return {};
}

Result<void> Document::splice_text(ObjId obj, std::size_t pos, std::size_t delete_count,
                                   std::string_view insert) {
  auto found = state_->need(obj, ObjType::Text);
  if (!found) return std::unexpected(found.error());
  const std::size_t visible = *text_length(obj);
  // Written as `visible - pos` so that `pos + delete_count` cannot overflow. On a text of 4
  // characters, pos 3 with count 2 is refused.
  if (pos > visible || delete_count > visible - pos) {
    return std::unexpected(
        error(ErrorCode::InvalidInput, "splice reaches past the end of the text"));
  }
  if (insert.size() > max_string_bytes || !utf8::valid(insert)) {
    return std::unexpected(error(ErrorCode::InvalidInput, "inserted text is not valid UTF-8"));
  }
  // The character to insert after and the doomed ones, each with the text
  // that holds it (always `obj` unless texts are read as one).
  OpId after{};
  ObjId after_holder = obj;
  std::map<ObjId, std::vector<OpId>> doomed;
  std::size_t seen = 0;
  // Walks visible characters in reading order. `after` ends as the last visible character before
  // `pos`, or stays zero for pos 0, meaning the text's start. Tracing "abcd" with pos 2 and count
  // 1: after=b, c is doomed, and the walk stops at c. With count 0, the walk stops at the first
  // visible character.
  auto visit = [&](const TextElem& e, ObjId holder) {
    if (e.deleted) return true;
    if (seen < pos) {
      after = e.id;
      after_holder = holder;
    }
    if (seen >= pos && seen < pos + delete_count) doomed[holder].push_back(e.id);
    return ++seen < pos + delete_count;
  };
  if (!state_->grouping()) {
    for (const auto& e : (*found)->elems) {
      if (!visit(e, obj)) break;
    }
  } else {
    for (const MergedElem& e : state_->merged_text(state_->group(obj))) {
      if (!visit(*e.elem, e.holder)) break;
    }
  }
  for (const auto& [holder, ids] : doomed) {
    // Each holder's ids are cut into ops of at most max_deleted_chars_per_op. If the limit were
    // 1000, 2500 ids would give ops of 1000, 1000 and 500.
    for (std::size_t from = 0; from < ids.size(); from += max_deleted_chars_per_op) {
      const std::size_t n = std::min<std::size_t>(max_deleted_chars_per_op, ids.size() - from);
      const auto first = ids.begin() + static_cast<std::ptrdiff_t>(from);
      state_->record_local(
          DeleteTextOp{holder, std::vector<OpId>(first, first + static_cast<std::ptrdiff_t>(n))});
    }
  }
  // The insert goes after `after` in the text that holds it, which lies before the deleted range,
  // so the new tombstones do not move it. An empty insert records nothing.
  if (!insert.empty()) state_->record_local(InsertTextOp{after_holder, after, std::string(insert)});
  return {};
}

bool Document::has_pending() const {
  return !state_->pending.empty();
}

std::optional<Commit> Document::commit(std::string_view message) {
  return state_->seal(message);
}

std::optional<Commit> Document::State::seal(std::string_view message) {
  State& s = *this;
  if (s.pending.empty()) return std::nullopt;
  Commit c;
  c.actor = s.actor;
  // The first commit of an actor gets seq 1, and each later one gets one more than its last.
  c.seq = (s.last_seq.contains(s.actor) ? s.last_seq.at(s.actor) : 0) + 1;
  c.start_op = s.pending_start;
  // The dependencies are all current heads, so register_commit leaves this commit as the only
  // head.
  c.deps.assign(s.heads.begin(), s.heads.end());
  c.message = utf8::valid_prefix(message, max_message_bytes);
  c.ops = std::move(s.pending);
  // The vector is cleared explicitly because a moved-from vector's contents are unspecified.
  s.pending.clear();
  seal_commit(c);
  // The last counter is max_op, which record_local advanced past the width of every pending op.
  s.register_commit(c, s.max_op);
  return c;
}

std::vector<ChangeHash> Document::heads() const {
  return {state_->heads.begin(), state_->heads.end()};
}

const std::vector<Commit>& Document::history() const {
  return state_->history;
}

// Commits still waiting for dependencies are not in end_op, so they do not count as known here.
bool Document::has_commit(const ChangeHash& hash) const {
  return state_->end_op.contains(hash);
}

std::size_t Document::waiting_count() const {
  return state_->waiting.size();
}

// ---- Diffed splice ----

Result<void> splice_text_diffed(Document& doc, ObjId obj, std::string_view new_text) {
  auto old_text = doc.text(obj);
  if (!old_text) return std::unexpected(old_text.error());
  auto a = utf8::decode(*old_text);
  auto b = utf8::decode(new_text);
  if (!b) return std::unexpected(error(ErrorCode::InvalidInput, "new text is not valid UTF-8"));
  // The prefix is counted in code points. The suffix may not reach into the prefix, so "aa"
  // becoming "aaa" gives prefix 2, suffix 0, and inserts one "a" at 2.
  std::size_t prefix = 0;
  while (prefix < a->size() && prefix < b->size() && (*a)[prefix] == (*b)[prefix])
    ++prefix;
  std::size_t suffix = 0;
  while (suffix < a->size() - prefix && suffix < b->size() - prefix &&
         (*a)[a->size() - 1 - suffix] == (*b)[b->size() - 1 - suffix]) {
    ++suffix;
  }
  // For "abcd" to "abXd": prefix 2 and suffix 1, so one code point is removed and "X" is inserted,
  // giving splice_text(obj, 2, 1, "X").
  const std::size_t removed = a->size() - prefix - suffix;
  std::string inserted;
  for (std::size_t i = prefix; i < b->size() - suffix; ++i)
    utf8::append(inserted, (*b)[i]);
  if (removed == 0 && inserted.empty()) return {};
  return doc.splice_text(obj, prefix, removed, inserted);
}

}  // namespace kova::doc
