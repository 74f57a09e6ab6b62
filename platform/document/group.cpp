// Objects created concurrently under one key, read as one.
#include <algorithm>

#include "document/document_state.h"

namespace kova::doc {

const std::vector<ObjId>& Document::State::group(ObjId id) const {
  if (auto hit = groups.find(id); hit != groups.end()) return hit->second;
  groups.try_emplace(root, std::vector<ObjId>{root});
  if (!grouping()) return groups.emplace(id, std::vector<ObjId>{id}).first->second;
  // Up to the nearest object whose group is known (the root's always is),
  // then down level by level, each group giving the next one's. A loop,
  // not recursion: a merged file may nest maps arbitrarily deep.
  std::vector<ObjId> path;
  ObjId known = id;
  while (!groups.contains(known)) {
    const Object* o = find(known);
    if (!o) return groups.emplace(id, std::vector<ObjId>{id}).first->second;
    path.push_back(known);
    known = o->parent;
  }
  const std::vector<ObjId>* members = &groups.at(known);
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    const Object& o = *find(*step);
    std::vector<ObjId> next;
    bool found = false;
    for (ObjId m : *members) {
      const Object& parent = *find(m);
      auto values = parent.entries.find(o.key);
      if (values == parent.entries.end()) continue;
      for (const MapEntry& e : values->second) {
        const auto* ref = std::get_if<ObjRef>(&e.value);
        if (!ref || ref->type != o.type) continue;
        next.push_back(ref->id);
        found = found || ref->id == *step;
      }
    }
    if (!found) next.assign(1, *step);
    std::sort(next.begin(), next.end());
    members = &groups.emplace(*step, std::move(next)).first->second;
  }
  return *members;
}

std::vector<MergedElem> Document::State::merged_text(const std::vector<ObjId>& texts) const {
  struct Block {
    OpId head;
    ObjId holder;
    std::size_t begin, end;
  };
  std::vector<Block> blocks;
  std::size_t total = 0;
  for (ObjId id : texts) {
    const Object& t = *find(id);
    total += t.elems.size();
    for (std::size_t i = 0; i < t.elems.size(); ++i) {
      if (i == 0 || t.elems[i].at_start) {
        blocks.push_back(Block{t.elems[i].id, id, i, i + 1});
      } else {
        blocks.back().end = i + 1;
      }
    }
  }
  // Inserts at the start of one text go before everything with a smaller
  // id, so the blocks of several texts interleave by their first ids.
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return b.head < a.head; });
  std::vector<MergedElem> out;
  out.reserve(total);
  for (const Block& b : blocks) {
    const Object& t = *find(b.holder);
    for (std::size_t i = b.begin; i < b.end; ++i)
      out.push_back(MergedElem{&t.elems[i], b.holder});
  }
  return out;
}

const MapEntry* Document::State::current(ObjId obj, std::string_view key) const {
  const Object* o = find(obj);
  if (!o || o->type != ObjType::Map) return nullptr;
  if (!grouping()) {
    auto it = o->entries.find(key);
    return it == o->entries.end() ? nullptr : winner(it->second);
  }
  const MapEntry* best = nullptr;
  for (ObjId member : group(obj)) {
    const Object& m = *find(member);
    auto it = m.entries.find(key);
    if (it == m.entries.end()) continue;
    const MapEntry* w = winner(it->second);
    if (!best || best->id < w->id) best = w;
  }
  return best;
}

bool Document::State::replace_in_group(ObjId obj, std::string_view key) {
  if (!grouping()) return false;
  bool any = false;
  // A copy: the deletes below change the groups.
  const std::vector<ObjId> members = group(obj);
  for (ObjId member : members) {
    if (member == obj) continue;
    auto ids = current_ids(*find(member), key);
    if (ids.empty()) continue;
    record_local(DeleteOp{member, std::string(key), std::move(ids)});
    any = true;
  }
  return any;
}

}  // namespace kova::doc
