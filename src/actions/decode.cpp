// Decoding walks the strictly read value. Field readers throw a Failure that
// never leaves this file: the public functions catch it and return it as the
// error, so the walk reads as the shape it checks.
#include <array>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "actions/codec.h"
#include "actions/strict_json.h"

namespace remote::actions {

namespace {

using Json = nlohmann::json;

// Carries an Error from any field reader out to decode(), the only place that catches it. There it
// becomes the result's error, so no Failure leaves this file.
struct Failure {
  Error error;
};

// Every check in this file ends here. Because it is [[noreturn]], readers such as port_field and
// split_tagged need no return statement after the call.
[[noreturn]] void fail(ErrorCode code, std::string message) {
  throw Failure{Error{code, std::move(message)}};
}

// Gives the word used in error messages. Signed and unsigned integers both read "integer", and
// kinds not listed, such as binary, read "value".
std::string_view type_word(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Joins the names, each in backquotes, separated by ", ". For example {"Ssh", "Vnc"} gives "`Ssh`,
// `Vnc`", and an empty span gives an empty string.
std::string one_of(std::span<const std::string_view> names) {
  std::string text;
  for (auto name : names) {
    if (!text.empty()) text += ", ";
    text += "`";
    text += name;
    text += "`";
  }
  return text;
}

// An externally tagged value: the variant's index and its content (nullptr
// for the bare-string form).
struct Tagged {
  // This is a position in the names span passed to split_tagged. Callers rely on it being the enum
  // value or the variant alternative index.
  std::size_t index;
  // Points into the JSON value being walked, so it is only valid while that value lives.
  const Json* content;
};

// Accepts a bare string such as "Connect" (content stays null) or an object with exactly one
// member, such as {"Connect": {...}}. Any other shape fails with InvalidType, including an empty
// object or one with two members. `field`, when given, only adds "for `field`" to that message.
Tagged split_tagged(const Json& value, std::string_view enum_name,
                    std::span<const std::string_view> variants, std::string_view field = {}) {
  const std::string* name = nullptr;
  const Json* content = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1) {
    name = &value.begin().key();
    content = &value.begin().value();
  } else {
    const std::string where = field.empty() ? "" : " for `" + std::string(field) + "`";
    fail(ErrorCode::InvalidType,
         "invalid type" + where + ": " + std::string(type_word(value)) +
             (value.is_object() ? " with " + std::to_string(value.size()) + " entries" : "") +
             ", expected enum " + std::string(enum_name) +
             " as a string or an object with exactly one member");
  }
  // The match is exact and case-sensitive. A name not in `variants` fails with UnknownVariant,
  // quoting echo_excerpt of the name and listing every accepted name.
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == *name) return {i, content};
  }
  fail(ErrorCode::UnknownVariant,
       "unknown variant `" + echo_excerpt(*name) + "`, expected one of " + one_of(variants));
}

// A unit variant accepts the bare string or a one-member object whose content is null, such as
// {"Ssh": null}. Any other content, even an empty object, fails.
void expect_unit(const Tagged& tagged, std::string_view what) {
  if (tagged.content && !tagged.content->is_null()) {
    fail(ErrorCode::InvalidType, "invalid type: " + std::string(type_word(*tagged.content)) +
                                     ", expected unit variant " + std::string(what));
  }
}

// The fields of a struct in declaration order, from an object (any order,
// unknown members ignored; repeats were refused while reading) or from an
// array of exactly the field count.
template <std::size_t N>
std::array<const Json*, N> struct_fields(const Json* content, std::string_view shape,
                                         const std::array<std::string_view, N>& names) {
  // Each returned pointer points into `content` and follows the order of `names`, not the order of
  // the object's members.
  std::array<const Json*, N> fields{};
  // Null content means the bare-string form, which a struct variant cannot take.
  if (!content) {
    fail(ErrorCode::InvalidType, "invalid type: unit variant, expected " + std::string(shape));
  }
  // The array form is positional and its length must equal N exactly. For example, 7 elements for
  // UpsertConnection fail with "invalid length 7, expected struct variant
  // RemoteAction::UpsertConnection with 8 elements".
  if (content->is_array()) {
    if (content->size() != N) {
      fail(ErrorCode::InvalidLength, "invalid length " + std::to_string(content->size()) +
                                         ", expected " + std::string(shape) + " with " +
                                         std::to_string(N) + (N == 1 ? " element" : " elements"));
    }
    for (std::size_t i = 0; i < N; ++i)
      fields[i] = &(*content)[i];
    return fields;
  }
  if (!content->is_object()) {
    fail(ErrorCode::InvalidType,
         "invalid type: " + std::string(type_word(*content)) + ", expected " + std::string(shape));
  }
  // Names are looked up in declaration order, so the first missing one is the one reported.
  // Members not named are never inspected.
  for (std::size_t i = 0; i < N; ++i) {
    const auto found = content->find(names[i]);
    if (found == content->end()) {
      fail(ErrorCode::MissingField, "missing field `" + std::string(names[i]) + "`");
    }
    fields[i] = &*found;
  }
  return fields;
}

[[noreturn]] void wrong_type(const Json& value, std::string_view field, std::string_view expected) {
  fail(ErrorCode::InvalidType, "invalid type for `" + std::string(field) +
                                   "`: " + std::string(type_word(value)) + ", expected " +
                                   std::string(expected));
}

// No coercion is done: a number or null where a string is expected fails with InvalidType, naming
// the field.
std::string text_field(const Json& value, std::string_view field) {
  if (!value.is_string()) wrong_type(value, field, "a string");
  return value.get<std::string>();
}

bool bool_field(const Json& value, std::string_view field) {
  if (!value.is_boolean()) wrong_type(value, field, "a boolean");
  return value.get<bool>();
}

// Checks in two steps. A value that is not a string fails with InvalidType, and a string that
// ConnectionId::parse rejects fails with InvalidValue.
ConnectionId id_field(const Json& value, std::string_view field) {
  constexpr std::string_view expected = "a formatted UUID string";
  if (!value.is_string()) wrong_type(value, field, expected);
  const auto id = ConnectionId::parse(value.get_ref<const std::string&>());
  if (!id) {
    fail(ErrorCode::InvalidValue,
         "invalid value for `" + std::string(field) + "`: expected " + std::string(expected));
  }
  return *id;
}

// An unsigned value above 65535, and any value held as a signed integer, fails with InvalidValue
// and quotes the number. For example 70000 and -1 are both quoted, while 22.5 or "22" fail as the
// wrong type.
std::uint16_t port_field(const Json& value, std::string_view field) {
  constexpr std::string_view expected = "an integer from 0 to 65535";
  if (value.is_number_unsigned()) {
    const auto port = value.get<std::uint64_t>();
    if (port <= 65535) return static_cast<std::uint16_t>(port);
    fail(ErrorCode::InvalidValue, "invalid value for `" + std::string(field) + "`: " +
                                      std::to_string(port) + ", expected " + std::string(expected));
  }
  if (value.is_number_integer()) {
    fail(ErrorCode::InvalidValue, "invalid value for `" + std::string(field) +
                                      "`: " + std::to_string(value.get<std::int64_t>()) +
                                      ", expected " + std::string(expected));
  }
  wrong_type(value, field, expected);
}

// Position i must be the enumerator with value i, because kind_field and auth_field cast the
// matched index straight to the enum. Reordering either array changes what each wire name decodes
// to.
constexpr std::array<std::string_view, 4> kind_variants{"Ssh", "Vnc", "Rdp", "Kova"};
constexpr std::array<std::string_view, 3> auth_variants{"Password", "PublicKey", "DeviceIdentity"};

// For example "Vnc" matches index 1 and becomes ConnectionKind value 1. {"Vnc": {}} fails, because
// the kinds are unit variants only.
ConnectionKind kind_field(const Json& value, std::string_view field) {
  const auto tagged = split_tagged(value, "ConnectionKind", kind_variants, field);
  expect_unit(tagged, "ConnectionKind::" + std::string(kind_variants[tagged.index]));
  return static_cast<ConnectionKind>(tagged.index);
}

AuthMethod auth_field(const Json& value, std::string_view field) {
  const auto tagged = split_tagged(value, "AuthMethod", auth_variants, field);
  expect_unit(tagged, "AuthMethod::" + std::string(auth_variants[tagged.index]));
  return static_cast<AuthMethod>(tagged.index);
}

// The shape is checked here first so that the message names the field, which struct_fields alone
// would not. The key can be {"algorithm": ..., "fingerprint": ...} or a two-element array of the
// same.
HostKeyIdentity host_key_field(const Json& value, std::string_view field) {
  if (!value.is_object() && !value.is_array()) {
    wrong_type(value, field, "struct HostKeyIdentity");
  }
  const auto f = struct_fields<2>(&value, "struct HostKeyIdentity", {"algorithm", "fingerprint"});
  return HostKeyIdentity{text_field(*f[0], "algorithm"), text_field(*f[1], "fingerprint")};
}

// Every alternative of the two variants has its wire name and its reader
// below, found by its type: an alternative added later without them is a
// compile error rather than a value silently read as another one.
constexpr std::string_view name_of(std::type_identity<UpsertConnection>) {
  return "UpsertConnection";
}
constexpr std::string_view name_of(std::type_identity<RenameConnection>) {
  return "RenameConnection";
}
constexpr std::string_view name_of(std::type_identity<SetFavorite>) {
  return "SetFavorite";
}
constexpr std::string_view name_of(std::type_identity<DeleteConnection>) {
  return "DeleteConnection";
}
constexpr std::string_view name_of(std::type_identity<ShowConnections>) {
  return "ShowConnections";
}
constexpr std::string_view name_of(std::type_identity<NewConnectionForm>) {
  return "NewConnectionForm";
}
constexpr std::string_view name_of(std::type_identity<EditConnection>) {
  return "EditConnection";
}
constexpr std::string_view name_of(std::type_identity<Connect>) {
  return "Connect";
}
constexpr std::string_view name_of(std::type_identity<Disconnect>) {
  return "Disconnect";
}
constexpr std::string_view name_of(std::type_identity<SendText>) {
  return "SendText";
}
constexpr std::string_view name_of(std::type_identity<TrustSshHostKey>) {
  return "TrustSshHostKey";
}
constexpr std::string_view name_of(std::type_identity<ForgetSshHostKey>) {
  return "ForgetSshHostKey";
}

// The wire names of a variant's alternatives, in the variant's order.
template <class Variant, std::size_t... I>
constexpr auto names_in_order(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{
      name_of(std::type_identity<std::variant_alternative_t<I, Variant>>{})...};
}
template <class Variant>
constexpr auto variant_names =
    names_in_order<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});

// For example shape_of<SetFavorite>("RemoteAction") gives "struct variant
// RemoteAction::SetFavorite", the wording used in this alternative's errors.
template <class T>
std::string shape_of(std::string_view enum_name) {
  return "struct variant " + std::string(enum_name) +
         "::" + std::string(name_of(std::type_identity<T>{}));
}

// Fields are read in this order and the first bad one ends decoding. With both a malformed id and
// a port of 70000, only the id is reported.
UpsertConnection read(std::type_identity<UpsertConnection>, const Tagged& tagged) {
  const auto f = struct_fields<8>(tagged.content, shape_of<UpsertConnection>("RemoteAction"),
                                  {"id", "name", "host", "port", "user", "kind", "auth", "group"});
  return UpsertConnection{
      .id = id_field(*f[0], "id"),
      .name = text_field(*f[1], "name"),
      .host = text_field(*f[2], "host"),
      .port = port_field(*f[3], "port"),
      .user = text_field(*f[4], "user"),
      .kind = kind_field(*f[5], "kind"),
      .auth = auth_field(*f[6], "auth"),
      .group = text_field(*f[7], "group"),
  };
}

RenameConnection read(std::type_identity<RenameConnection>, const Tagged& tagged) {
  const auto f =
      struct_fields<2>(tagged.content, shape_of<RenameConnection>("RemoteAction"), {"id", "name"});
  return RenameConnection{id_field(*f[0], "id"), text_field(*f[1], "name")};
}

SetFavorite read(std::type_identity<SetFavorite>, const Tagged& tagged) {
  const auto f =
      struct_fields<2>(tagged.content, shape_of<SetFavorite>("RemoteAction"), {"id", "favorite"});
  return SetFavorite{id_field(*f[0], "id"), bool_field(*f[1], "favorite")};
}

DeleteConnection read(std::type_identity<DeleteConnection>, const Tagged& tagged) {
  const auto f =
      struct_fields<1>(tagged.content, shape_of<DeleteConnection>("RemoteAction"), {"id"});
  return DeleteConnection{id_field(*f[0], "id")};
}

// Accepts "ShowConnections" or {"ShowConnections": null}. The alternative carries no data.
ShowConnections read(std::type_identity<ShowConnections>, const Tagged& tagged) {
  expect_unit(tagged, "RemoteOperation::ShowConnections");
  return {};
}

NewConnectionForm read(std::type_identity<NewConnectionForm>, const Tagged& tagged) {
  expect_unit(tagged, "RemoteOperation::NewConnectionForm");
  return {};
}

// The single connection_id field of EditConnection, Connect, Disconnect and
// ForgetSshHostKey.
template <class T>
T read_connection_id(const Tagged& tagged) {
  // Accepts {"connection_id": "..."} or a one-element array holding the id.
  const auto f =
      struct_fields<1>(tagged.content, shape_of<T>("RemoteOperation"), {"connection_id"});
  return T{id_field(*f[0], "connection_id")};
}

EditConnection read(std::type_identity<EditConnection>, const Tagged& tagged) {
  return read_connection_id<EditConnection>(tagged);
}
Connect read(std::type_identity<Connect>, const Tagged& tagged) {
  return read_connection_id<Connect>(tagged);
}
Disconnect read(std::type_identity<Disconnect>, const Tagged& tagged) {
  return read_connection_id<Disconnect>(tagged);
}
ForgetSshHostKey read(std::type_identity<ForgetSshHostKey>, const Tagged& tagged) {
  return read_connection_id<ForgetSshHostKey>(tagged);
}

SendText read(std::type_identity<SendText>, const Tagged& tagged) {
  const auto f = struct_fields<2>(tagged.content, shape_of<SendText>("RemoteOperation"),
                                  {"connection_id", "text"});
  return SendText{id_field(*f[0], "connection_id"), text_field(*f[1], "text")};
}

TrustSshHostKey read(std::type_identity<TrustSshHostKey>, const Tagged& tagged) {
  const auto f = struct_fields<2>(tagged.content, shape_of<TrustSshHostKey>("RemoteOperation"),
                                  {"connection_id", "observed"});
  return TrustSshHostKey{id_field(*f[0], "connection_id"), host_key_field(*f[1], "observed")};
}

// Reads the alternative `tagged` names with that alternative's reader.
template <class Variant, std::size_t... I>
Variant read_alternative(const Tagged& tagged, std::index_sequence<I...>) {
  using Reader = Variant (*)(const Tagged&);
  // Holds one function pointer per alternative, built once per variant type. The unary + turns
  // each captureless lambda into a plain function pointer.
  static constexpr std::array<Reader, sizeof...(I)> readers{+[](const Tagged& t) -> Variant {
    return read(std::type_identity<std::variant_alternative_t<I, Variant>>{}, t);
  }...};
  // The index comes from split_tagged over variant_names<Variant>, so it is always within the
  // table.
  return readers[tagged.index](tagged);
}

template <class Variant>
Variant read_variant(const Json& value, std::string_view enum_name) {
  // No field name is passed, so a wrong top-level shape is reported without "for `...`".
  const auto tagged = split_tagged(value, enum_name, variant_names<Variant>);
  return read_alternative<Variant>(tagged,
                                   std::make_index_sequence<std::variant_size_v<Variant>>{});
}

RemoteAction action_from(const Json& value) {
  return read_variant<RemoteAction>(value, "RemoteAction");
}

RemoteOperation operation_from(const Json& value) {
  return read_variant<RemoteOperation>(value, "RemoteOperation");
}

// Errors from strict reading are returned unchanged. A Failure thrown during the walk becomes the
// error, and only Failure is caught here.
template <class T>
Result<T> decode(std::string_view text, T (*walk)(const Json&)) {
  auto value = read_strict_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  try {
    return walk(*value);
  } catch (Failure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

}  // namespace

Result<RemoteAction> decode_remote_action(std::string_view json) {
  return decode<RemoteAction>(json, action_from);
}

// nullopt means the type name belongs to another decoder, so the caller can try others. A matching
// name always gives a result, either a value or an error.
std::optional<Result<RemoteOperation>> decode_remote_operation(std::string_view type_name,
                                                               std::string_view json) {
  if (type_name != remote_operation_type) return std::nullopt;
  return decode<RemoteOperation>(json, operation_from);
}

}  // namespace remote::actions
