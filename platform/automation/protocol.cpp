/*
 * Turns request lines into Request values and results into reply lines for the automation
 * endpoint, and gives the client side a way to build request lines and read replies. parse_request
 * checks bracket depth before any parsing, then reads the id, looks the method up in method_names
 * and hands the object to read_fields. Each field reader returns an error text that parse_request
 * wraps with the id once the id is known. The encoders build nlohmann trees and write them out
 * through dump, so bytes that are not valid UTF-8 are replaced rather than making the reply
 * invalid.
 */
#include "automation/protocol.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "automation/limits.h"

namespace kova::automation {

namespace {

using nlohmann::json;
using actions::operation::Outcome;
using actions::resource::OperationClass;

// Host texts may hold any bytes; replies are always valid UTF-8.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Nesting depth of a JSON text, counting brackets outside strings. Checked
// before parsing so no tree is built for hostile nesting.
bool nesting_within(std::string_view text, std::size_t limit) {
  // Closing brackets at depth zero are ignored, so unbalanced text cannot underflow the counter;
  // whether brackets match is left to the parser.
  std::size_t depth = 0;
  bool in_string = false;
  // With the string and escape flags, brackets inside string literals are not counted: in
  // "[\"]\"]", the \" does not end the string, so only the outer bracket counts.
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  // For example, "[[1]]" with limit 1 fails at the second '[', where depth becomes 2; text within
  // the limit passes here even when it is not valid JSON.
  return true;
}

struct MethodName {
  std::string_view name;
  Method method;
};
// parse_request searches this table linearly with an exact, case-sensitive match. A name missing
// from it is reported as an unknown method, even when read_fields handles its Method.
constexpr std::array method_names{
    MethodName{"ping", Method::Ping},           MethodName{"resources", Method::Resources},
    MethodName{"invoke", Method::Invoke},       MethodName{"execute", Method::Execute},
    MethodName{"start", Method::Start},         MethodName{"poll", Method::Poll},
    MethodName{"change", Method::Change},       MethodName{"connections", Method::Connections},
    MethodName{"tree", Method::Tree},           MethodName{"act", Method::Act},
    MethodName{"snapshot", Method::Snapshot},   MethodName{"input", Method::Input},
};

using FieldResult = std::expected<void, std::string>;

// On any error, `out` is left as it was; the message names the key.
FieldResult required_text(const json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(std::string("missing field \"") + key + "\"");
  if (!it->is_string()) return std::unexpected(std::string("field \"") + key + "\" must be a string");
  out = it->get<std::string>();
  return {};
}

// An absent field and an explicit null both leave `out` unset, so "text": null behaves like an
// omitted text.
FieldResult optional_text(const json& obj, const char* key, std::optional<std::string>& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(std::string("field \"") + key + "\" must be a string");
  out = it->get<std::string>();
  return {};
}

// An absent or null "type" becomes the empty string.
FieldResult optional_type(const json& obj, std::string& out) {
  std::optional<std::string> type;
  if (auto r = optional_text(obj, "type", type); !r) return r;
  out = type.value_or("");
  return {};
}

// "json": a string holding JSON text, or the JSON value itself.
FieldResult payload(const json& obj, std::string& out) {
  // A string is taken as it is, without checking that it holds JSON. Any other value is written
  // back compactly: {"json":{"a":1}} gives the text {"a":1}.
  const auto it = obj.find("json");
  if (it == obj.end()) return std::unexpected(std::string("missing field \"json\""));
  out = it->is_string() ? it->get<std::string>() : dump(*it);
  return {};
}

FieldResult operation_class(const json& obj, OperationClass& out) {
  const auto it = obj.find("class");
  if (it == obj.end()) return std::unexpected(std::string("missing field \"class\""));
  // Only unsigned integers pass: -1 is a signed integer and 1.0 a float in nlohmann, so both are
  // refused, as is 3.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 2)
    return std::unexpected(std::string("field \"class\" must be 0, 1 or 2"));
  out = static_cast<OperationClass>(it->get<std::uint64_t>());
  return {};
}

FieldResult coordinate(const json& obj, const char* key, double& out) {
  const auto it = obj.find(key);
  // Integers are accepted and read as double; non-finite values are refused.
  if (it == obj.end() || !it->is_number() || !std::isfinite(it->get<double>()))
    return std::unexpected(std::string("field \"") + key + "\" must be a number");
  out = it->get<double>();
  return {};
}

// An input event as a user's pointer or keyboard would give it.
FieldResult input_event(const json& obj, ui::Event& out) {
  std::string event;
  if (auto r = required_text(obj, "event", event); !r) return r;
  // Pointer events need both coordinates. A move carries nothing else and returns before "button"
  // is read.
  if (event == "move" || event == "press" || event == "release") {
    ui::Point at;
    if (auto r = coordinate(obj, "x", at.x); !r) return r;
    if (auto r = coordinate(obj, "y", at.y); !r) return r;
    if (event == "move") {
      out = ui::PointerMoveEvent{at};
      return {};
    }
    std::optional<std::string> name;
    if (auto r = optional_text(obj, "button", name); !r) return r;
    // A button that is absent or null means primary. Any name other than the three listed is an
    // error.
    ui::PointerButton button = ui::PointerButton::Primary;
    if (name == "secondary") button = ui::PointerButton::Secondary;
    else if (name == "middle") button = ui::PointerButton::Middle;
    else if (name && name != "primary")
      return std::unexpected(std::string("field \"button\" must be primary, secondary or middle"));
    out = ui::PointerButtonEvent{button, event == "press", at, 1};
    return {};
  }
  // For key events the logical key is always Other, and only the physical usage is set from the
  // request. For example, "usage": 4 gives physical 4, while 0 or 65536 is refused.
  if (event == "key-down" || event == "key-up") {
    const auto it = obj.find("usage");
    if (it == obj.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() == 0 ||
        it->get<std::uint64_t>() > 0xffff)
      return std::unexpected(std::string("field \"usage\" must be a USB HID usage (1 to 65535)"));
    ui::KeyEvent key;
    key.key = ui::Key::Other;
    key.pressed = event == "key-down";
    key.physical = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    out = key;
    return {};
  }
  // Any other event name, including a pointer name in another case, is refused with the list of
  // accepted names.
  return std::unexpected("unknown input event \"" + event + "\" (move, press, release, key-down, key-up)");
}

FieldResult access_action(const json& obj, ui::AccessAction& out) {
  std::string name;
  if (auto r = required_text(obj, "action", name); !r) return r;
  // The mapping from names to actions belongs to the UI toolkit; this function only turns its
  // empty result into an error text.
  const auto parsed = ui::parse_action_name(name);
  if (!parsed)
    return std::unexpected("unknown action \"" + name +
                           "\" (activate, focus, toggle, set-value, scroll-into-view)");
  out = *parsed;
  return {};
}

// Only the fields of the request's method are read; the others keep the defaults from Request.
// Fields that the method does not use are ignored rather than refused.
FieldResult read_fields(const json& obj, Request& req) {
  switch (req.method) {
    case Method::Ping:
    case Method::Resources:
    case Method::Connections:
    case Method::Tree:
      return {};
    case Method::Invoke:
      if (auto r = required_text(obj, "resource", req.resource); !r) return r;
      if (auto r = required_text(obj, "action", req.action); !r) return r;
      return optional_text(obj, "text", req.text);
    case Method::Execute:
    case Method::Start:
      if (auto r = operation_class(obj, req.operation_class); !r) return r;
      if (auto r = optional_type(obj, req.type_name); !r) return r;
      return payload(obj, req.json);
    case Method::Change:
      if (auto r = optional_type(obj, req.type_name); !r) return r;
      return payload(obj, req.json);
    case Method::Poll: {
      if (auto r = required_text(obj, "invocation", req.invocation); !r) return r;
      // A missing "cancel" means false; one that is present but not a boolean is an error, not
      // false.
      const auto it = obj.find("cancel");
      if (it != obj.end() && !it->is_boolean())
        return std::unexpected(std::string("field \"cancel\" must be true or false"));
      req.cancel = it != obj.end() && it->get<bool>();
      return {};
    }
    case Method::Act:
      if (auto r = required_text(obj, "node", req.node); !r) return r;
      if (auto r = access_action(obj, req.access_action); !r) return r;
      return optional_text(obj, "value", req.value);
    case Method::Input:
      return input_event(obj, req.input);
    case Method::Snapshot:
      if (auto r = required_text(obj, "path", req.path); !r) return r;
      // Only the leading '/' is checked; the path is passed on otherwise unchanged.
      if (req.path.empty() || req.path.front() != '/')
        return std::unexpected(std::string("field \"path\" must be an absolute path"));
      return {};
  }
  // Reached only for a Method value outside the enumerators.
  return {};
}

json rect_json(const std::optional<ui::Rect>& rect) {
  // A node without bounds gets null; otherwise left and top become x and y.
  if (!rect) return nullptr;
  return {{"x", rect->left}, {"y", rect->top}, {"width", rect->width()}, {"height", rect->height()}};
}

json action_json(const actions::resource::ActionSpec& spec) {
  json out = {{"id", spec.id}, {"label", spec.label}};
  // Every key is present in the output; optional parts that are absent appear as null, not
  // omitted.
  out["description"] = spec.description ? json(*spec.description) : json(nullptr);
  json params = json::array();
  for (const auto& p : actions::resource::derive_input(spec).parameters) {
    params.push_back({{"name", p.name},
                      {"type", p.type},
                      {"label", p.label},
                      {"placeholder", p.placeholder},
                      {"description", p.description},
                      {"required", p.required}});
  }
  out["input"] = {{"parameters", std::move(params)}};
  // A parameterised action shows the invocation its arguments are absent
  // from; clients pass the text with "invoke".
  const auto invocation = spec.invocation_for({});
  out["invocation"] = {{"type", invocation.type_name},
                       {"json", invocation.json},
                       {"takes_input", static_cast<bool>(spec.builder)}};
  // Written as an integer, the form that the "class" field of execute and start reads back.
  out["operation_class"] = static_cast<int>(spec.operation_class);
  out["contract"] = spec.contract ? json{{"capabilities", spec.contract->capabilities}} : json(nullptr);
  out["destructive"] = spec.is_destructive;
  out["unavailable"] = spec.unavailable
                           ? json{{"code", spec.unavailable->code}, {"reason", spec.unavailable->reason}}
                           : json(nullptr);
  return out;
}

// Recurses once per nesting level, for children as well as for their actions.
json resource_json(const actions::resource::Resource& res) {
  json actions_out = json::array();
  for (const auto& spec : res.actions) actions_out.push_back(action_json(spec));
  json children = json::array();
  for (const auto& child : res.children) children.push_back(resource_json(child));
  return {{"kind", res.kind},
          {"id", res.id},
          {"label", res.label},
          {"actions", std::move(actions_out)},
          {"children", std::move(children)}};
}

// Only states that are set appear, so a node with none gets {}.
json states_json(const ui::AccessStates& s) {
  json out = json::object();
  if (s.selected) out["selected"] = *s.selected;
  if (s.toggled) out["toggled"] = *s.toggled;
  if (s.focused) out["focused"] = *s.focused;
  if (s.expanded) out["expanded"] = *s.expanded;
  return out;
}

json node_json(const ui::AccessNode& node) {
  json actions_out = json::array();
  // Actions are listed only for nodes with a non-empty id, because act addresses a node by its id.
  if (!node.id.empty())
    for (const auto a : ui::default_actions(node.role)) actions_out.push_back(ui::action_name(a));
  json children = json::array();
  for (const auto& child : node.children) children.push_back(node_json(child));
  return {{"role", role_name(node.role)},
          {"label", node.label},
          {"description", node.description ? json(*node.description) : json(nullptr)},
          {"value", node.value ? json(*node.value) : json(nullptr)},
          {"id", node.id},
          {"bounds", rect_json(node.bounds)},
          {"states", states_json(node.states)},
          {"actions", std::move(actions_out)},
          {"children", std::move(children)}};
}

}  // namespace

// The depth check runs first, so hostile nesting is refused without building a tree. Until the id
// is read, every error is answered with id null.
std::expected<Request, RequestError> parse_request(std::string_view line) {
  if (!nesting_within(line, max_request_depth))
    return std::unexpected(RequestError{"null", "bad_json", "request nests too deeply"});
  // Parsing with exceptions off gives a discarded value for invalid text instead of throwing.
  const json doc = json::parse(line, nullptr, false);
  if (doc.is_discarded())
    return std::unexpected(RequestError{"null", "bad_json", "request is not valid JSON"});
  if (!doc.is_object())
    return std::unexpected(RequestError{"null", "bad_request", "request must be a JSON object"});
  Request req;
  const auto id = doc.find("id");
  if (id == doc.end())
    return std::unexpected(RequestError{"null", "bad_request", "missing field \"id\""});
  // Any primitive is accepted, including null and booleans. The id is kept as compact JSON: "abc"
  // becomes "\"abc\"" and 7 becomes "7".
  if (!id->is_primitive())
    return std::unexpected(RequestError{"null", "bad_request", "field \"id\" must be a string or number"});
  req.id_json = dump(*id);
  std::string method;
  if (auto r = required_text(doc, "method", method); !r)
    return std::unexpected(RequestError{req.id_json, "bad_request", r.error()});
  const auto* found = std::ranges::find_if(method_names, [&](const MethodName& m) { return m.name == method; });
  if (found == method_names.end())
    return std::unexpected(RequestError{req.id_json, "bad_request", "unknown method \"" + method + "\""});
  req.method = found->method;
  if (auto r = read_fields(doc, req); !r)
    return std::unexpected(RequestError{req.id_json, "bad_request", r.error()});
  return req;
}

// The reply is assembled by concatenation without re-parsing, so an invalid result_json yields an
// invalid line. The fixed text is 29 bytes, within the extra 32 reserved.
std::string reply_ok(std::string_view id_json, std::string_view result_json) {
  std::string out;
  out.reserve(id_json.size() + result_json.size() + 32);
  out.append("{\"id\":").append(id_json).append(",\"ok\":true,\"result\":").append(result_json).append("}\n");
  return out;
}

std::string reply_error(std::string_view id_json, std::string_view code, std::string_view message,
                        std::optional<std::string_view> result_json) {
  std::string out = "{\"id\":";
  out.append(id_json).append(",\"ok\":false,\"error\":");
  // The error object goes through dump so that code and message are escaped; result_json, by
  // contrast, is appended verbatim.
  out.append(dump(json{{"code", code}, {"message", message}}));
  if (result_json) out.append(",\"result\":").append(*result_json);
  out.append("}\n");
  return out;
}

std::string resources_json(const std::vector<actions::resource::Resource>& resources) {
  json out = json::array();
  for (const auto& res : resources) out.push_back(resource_json(res));
  return dump(out);
}

// A value outside the enumerators maps to "not_handled".
std::string_view outcome_status_name(Outcome::Status status) {
  switch (status) {
    case Outcome::Status::NotHandled: return "not_handled";
    case Outcome::Status::Completed: return "completed";
    case Outcome::Status::Pending: return "pending";
    case Outcome::Status::Failed: return "failed";
    case Outcome::Status::NoNews: return "no_news";
    case Outcome::Status::Cancelled: return "cancelled";
  }
  return "not_handled";
}

// Each of the four keys is always present; the invocation id may be empty.
std::string outcome_json(const Outcome& outcome, std::string_view invocation_id) {
  return dump(json{{"status", outcome_status_name(outcome.status)},
                   {"code", outcome.code},
                   {"message", outcome.message},
                   {"invocation", invocation_id}});
}

// A role outside the enumerators is reported as "group".
std::string_view role_name(ui::AccessRole role) {
  switch (role) {
    case ui::AccessRole::Window: return "window";
    case ui::AccessRole::Dialog: return "dialog";
    case ui::AccessRole::Group: return "group";
    case ui::AccessRole::Toolbar: return "toolbar";
    case ui::AccessRole::List: return "list";
    case ui::AccessRole::ListItem: return "list-item";
    case ui::AccessRole::Button: return "button";
    case ui::AccessRole::ToggleButton: return "toggle-button";
    case ui::AccessRole::Option: return "option";
    case ui::AccessRole::TextInput: return "text-input";
    case ui::AccessRole::Text: return "text";
    case ui::AccessRole::Heading: return "heading";
    case ui::AccessRole::Terminal: return "terminal";
    case ui::AccessRole::Canvas: return "canvas";
  }
  return "group";
}

std::string tree_json(const ui::AccessNode& root) { return dump(node_json(root)); }

bool is_json(std::string_view text) {
  // Host results may nest four times deeper than requests (256 levels). accept also requires that
  // the whole text is a single value with nothing after it.
  return nesting_within(text, 4 * max_request_depth) && json::accept(text);
}

// For example, the text a"b gives "a\"b".
std::string json_quote(std::string_view text) { return dump(json(std::string(text))); }

// Invalid or non-object field text becomes {}, and id and method overwrite any fields of the same
// name. Keys come out sorted: ("poll", {"invocation":"automation-1"}, 3) gives
// {"id":3,"invocation":"automation-1","method":"poll"} and a newline.
std::string request_line(std::string_view method, std::string_view fields_json, unsigned id) {
  json fields = json::parse(fields_json, nullptr, false);
  if (!fields.is_object()) fields = json::object();
  fields["id"] = id;
  fields["method"] = method;
  return dump(fields) + "\n";
}

std::expected<Reply, std::string> parse_reply(std::string_view line) {
  const json doc = json::parse(line, nullptr, false);
  // Unlike requests, replies get no depth check here.
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("the reply is not a JSON object"));
  const auto ok = doc.find("ok");
  if (ok == doc.end() || !ok->is_boolean()) return std::unexpected(std::string("the reply has no \"ok\" field"));
  Reply reply;
  reply.ok = ok->get<bool>();
  // A missing result leaves the "null" default, and a present result is written back compactly.
  // Error fields are read only when they are strings; otherwise they stay empty.
  if (const auto r = doc.find("result"); r != doc.end()) reply.result_json = dump(*r);
  if (const auto e = doc.find("error"); e != doc.end() && e->is_object()) {
    if (const auto c = e->find("code"); c != e->end() && c->is_string()) reply.error_code = c->get<std::string>();
    if (const auto m = e->find("message"); m != e->end() && m->is_string())
      reply.error_message = m->get<std::string>();
  }
  return reply;
}

}  // namespace kova::automation
