// Hand-written on the strict JSON front end because the manifest rules are stricter than any
// stock deserialiser: a known key given twice is an error, the strategy tag may stand anywhere
// among an entry's keys, types are never converted, and every record also has an array form.

#include "app/update/manifest_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <span>
#include <string>
#include <utility>

#include "sign_lib/protocol/strict_json.hpp"

namespace app::update {
namespace {

using sign_lib::Result;
using sign_lib::Unit;

// A record's fields in declaration order; the first `required` of them must be given.
struct Record {
  // Used as the expected type in type errors and in array length errors.
  std::string_view name;
  std::span<const std::string_view> fields;
  // For example, kInfoRecord has 1, so only latest_version must be present; the other five may be
  // left out.
  std::size_t required = 0;
};

constexpr std::array<std::string_view, 6> kInfoFields = {
    "latest_version",     "release_notes",      "windows_download_url",
    "linux_download_url", "macos_download_url", "platforms"};
constexpr std::array<std::string_view, 3> kPlatformFields = {"windows", "linux", "macos"};
constexpr std::array<std::string_view, 1> kInstallerFields = {"url"};
constexpr std::array<std::string_view, 2> kNotifyFields = {"package", "info_url"};

constexpr Record kInfoRecord{"struct UpdateInfo", kInfoFields, 1};
constexpr Record kPlatformsRecord{"struct UpdatePlatforms", kPlatformFields, 0};
// Installer needs its url; both Notify fields are optional, and the unit variant has no fields at
// all.
constexpr Record kInstallerRecord{"struct variant PlatformUpdate::Installer", kInstallerFields, 1};
constexpr Record kNotifyRecord{"struct variant PlatformUpdate::Notify", kNotifyFields, 0};
// With no fields, the object form skips every key other than the tag, and the array form accepts
// only the tag itself.
constexpr Record kFieldlessRecord{"unit variant", {}, 0};

constexpr std::string_view kTagKey = "strategy";
constexpr std::string_view kEntryName = "internally tagged enum PlatformUpdate";
constexpr std::array<std::string_view, 3> kKnownTags = {"installer", "notify", "unsupported"};

// This is the size of the `seen` bitset. kInfoFields is the longest field list, so this one
// assertion covers every record.
constexpr std::size_t kMaxFields = 8;
static_assert(kInfoFields.size() <= kMaxFields);

template <class T>
Result<T> fail(std::string text) {
  return Result<T>::fail(std::move(text));
}

std::string wrong_type(const JsonNode& value, std::string_view expected) {
  return sign_lib::protocol::strict_json::invalid_type(kind_name(value.kind), expected);
}

Result<Unit> read_text(const JsonNode& value, std::string& out) {
  if (value.kind != JsonNode::Kind::string) return fail<Unit>(wrong_type(value, "a string"));
  out = value.text;
  return Unit{};
}

Result<Unit> read_optional_text(const JsonNode& value, std::optional<std::string>& out) {
  if (value.kind == JsonNode::Kind::null) {
    out.reset();
    return Unit{};
  }
  if (value.kind != JsonNode::Kind::string) return fail<Unit>(wrong_type(value, "a string"));
  out = value.text;
  return Unit{};
}

// Object form: known keys in any order, each at most once; other keys are skipped.
template <class ReadField>
Result<Unit> read_members(const std::vector<JsonMember>& members, const Record& record,
                          ReadField read_field) {
  // Indexed by the field's position in the record, not by the member's position in the object.
  std::bitset<kMaxFields> seen;
  for (const JsonMember& member : members) {
    auto known = std::find(record.fields.begin(), record.fields.end(), member.key);
    // Unknown keys, including an entry's "strategy" key, are skipped, and they may repeat freely.
    if (known == record.fields.end()) continue;
    auto index = static_cast<std::size_t>(known - record.fields.begin());
    if (seen[index]) return fail<Unit>(fmt::format("duplicate field `{}`", member.key));
    seen[index] = true;
    // The first field error stops the read and is passed up unchanged.
    if (auto read = read_field(index, member.value); !read) return read;
  }
  // Checked only after every member has been read, so {"release_notes": 1} reports a type error
  // rather than a missing latest_version.
  for (std::size_t index = 0; index < record.required; ++index) {
    if (!seen[index]) return fail<Unit>(fmt::format("missing field `{}`", record.fields[index]));
  }
  return Unit{};
}

// Array form: the field values in declaration order; missing trailing ones take their defaults.
template <class ReadField>
Result<Unit> read_elements(std::span<const JsonNode> elements, const Record& record,
                           ReadField read_field) {
  // Example: the entry ["installer"] leaves zero elements for Installer, whose record needs 1 to
  // 1, so this gives "invalid length 0, expected struct variant PlatformUpdate::Installer with 1
  // to 1 elements".
  if (elements.size() < record.required || elements.size() > record.fields.size()) {
    return fail<Unit>(fmt::format("invalid length {}, expected {} with {} to {} elements",
                                  elements.size(), record.name, record.required,
                                  record.fields.size()));
  }
  for (std::size_t index = 0; index < elements.size(); ++index) {
    if (auto read = read_field(index, elements[index]); !read) return read;
  }
  return Unit{};
}

template <class ReadField>
Result<Unit> read_record(const JsonNode& value, const Record& record, ReadField read_field) {
  if (value.kind == JsonNode::Kind::object) return read_members(value.members, record, read_field);
  if (value.kind == JsonNode::Kind::array) return read_elements(value.elements, record, read_field);
  // Scalars and null are rejected, naming the record as the type that was expected.
  return fail<Unit>(wrong_type(value, record.name));
}

// Binds the variant's fields; with `fields` the entry's values other than the tag.
template <class Fields>
Result<PlatformUpdate> read_variant(std::size_t tag, const Fields& fields) {
  // The form is chosen from the static type of `fields`: a member vector means the object form,
  // and a span means the array form after the tag.
  auto read = [&](const Record& record, auto read_field) {
    if constexpr (std::is_same_v<Fields, std::vector<JsonMember>>) {
      return read_members(fields, record, read_field);
    } else {
      return read_elements(fields, record, read_field);
    }
  };
  switch (tag) {
    case 0: {
      strategy::Installer installer;
      auto done = read(kInstallerRecord, [&](std::size_t, const JsonNode& value) {
        return read_text(value, installer.url);
      });
      if (!done) return fail<PlatformUpdate>(done.error());
      return PlatformUpdate{std::move(installer)};
    }
    case 1: {
      strategy::Notify notify;
      auto done = read(kNotifyRecord, [&](std::size_t index, const JsonNode& value) {
        // Index 0 is package and index 1 is info_url; null leaves either one empty.
        return read_optional_text(value, index == 0 ? notify.package : notify.info_url);
      });
      if (!done) return fail<PlatformUpdate>(done.error());
      return PlatformUpdate{std::move(notify)};
    }
    // Tag 2 ("unsupported") and tag 3 (any other string) both take no fields. An unrecognised tag
    // is therefore not an error; it yields Unknown.
    default: {
      auto done =
          read(kFieldlessRecord, [](std::size_t, const JsonNode&) { return Result<Unit>(Unit{}); });
      if (!done) return fail<PlatformUpdate>(done.error());
      if (tag == 2) return PlatformUpdate{strategy::Unsupported{}};
      return PlatformUpdate{strategy::Unknown{}};
    }
  }
}

Result<PlatformUpdate> read_entry_object(const JsonNode& entry) {
  std::optional<std::size_t> tag;
  for (const JsonMember& member : entry.members) {
    // The tag may stand anywhere, so every member is scanned for it before any field is bound.
    if (member.key != kTagKey) continue;
    // A second "strategy" key is an error even when its value is the same as the first.
    if (tag) return fail<PlatformUpdate>(fmt::format("duplicate field `{}`", kTagKey));
    auto visited = platform_update_tag_visitor(member.value);
    // A non-string tag fails here, before a later duplicate tag would be noticed.
    if (!visited) return fail<PlatformUpdate>(visited.error());
    tag = *visited;
  }
  if (!tag) return fail<PlatformUpdate>(fmt::format("missing field `{}`", kTagKey));
  // The tag is not a field of any variant, so the field readers skip it.
  return read_variant(*tag, entry.members);
}

Result<PlatformUpdate> read_entry_array(const JsonNode& entry) {
  // The first element is the tag and the rest are the variant's fields. For example, ["notify",
  // null] gives a Notify with package empty and info_url left at its default.
  if (entry.elements.empty()) {
    return fail<PlatformUpdate>(fmt::format("invalid length 0, expected {}", kEntryName));
  }
  auto visited = platform_update_tag_visitor(entry.elements.front());
  if (!visited) return fail<PlatformUpdate>(visited.error());
  return read_variant(*visited, std::span<const JsonNode>(entry.elements).subspan(1));
}

}  // namespace

Result<std::size_t> platform_update_tag_visitor(const JsonNode& tag) {
  if (tag.kind != JsonNode::Kind::string) {
    return fail<std::size_t>(wrong_type(tag, "variant identifier"));
  }
  auto known = std::find(kKnownTags.begin(), kKnownTags.end(), tag.text);
  // std::find returns end() for an unknown string, which gives index 3 (the size of kKnownTags). A
  // string tag therefore never fails.
  return static_cast<std::size_t>(known - kKnownTags.begin());
}

Result<std::optional<PlatformUpdate>> deserialize_platform_update(const JsonNode& value) {
  using R = Result<std::optional<PlatformUpdate>>;
  // This is the error for every kind other than null, object and array; the other kinds overwrite
  // it.
  Result<PlatformUpdate> entry = fail<PlatformUpdate>(wrong_type(value, kEntryName));
  switch (value.kind) {
    case JsonNode::Kind::null:
      // A null entry leaves that platform empty, just as leaving the key out does.
      return R(std::nullopt);
    case JsonNode::Kind::object:
      entry = read_entry_object(value);
      break;
    case JsonNode::Kind::array:
      entry = read_entry_array(value);
      break;
    default:
      break;
  }
  if (!entry) return R::fail(entry.error());
  return R(std::move(entry).value());
}

Result<std::optional<UpdatePlatforms>> deserialize_update_platforms(const JsonNode& value) {
  using R = Result<std::optional<UpdatePlatforms>>;
  if (value.kind == JsonNode::Kind::null) return R(std::nullopt);
  UpdatePlatforms platforms;
  // The slot order matches kPlatformFields, so a field index picks its slot directly.
  std::array<std::optional<PlatformUpdate>*, 3> slots = {&platforms.windows, &platforms.linux,
                                                         &platforms.macos};
  auto done = read_record(value, kPlatformsRecord,
                          [&](std::size_t index, const JsonNode& entry) -> Result<Unit> {
                            auto read = deserialize_platform_update(entry);
                            if (!read) return fail<Unit>(read.error());
                            *slots[index] = std::move(read).value();
                            return Unit{};
                          });
  if (!done) return R::fail(done.error());
  return R(std::move(platforms));
}

Result<UpdateInfo> deserialize_update_info(std::string_view body) {
  // JSON syntax and encoding errors are returned before any record rule is applied.
  auto tree = read_json_tree(body);
  if (!tree) return fail<UpdateInfo>(tree.error());
  UpdateInfo info;
  std::array<std::string*, 5> texts = {&info.latest_version, &info.release_notes,
                                       &info.windows_download_url, &info.linux_download_url,
                                       &info.macos_download_url};
  auto done = read_record(*tree, kInfoRecord,
                          [&](std::size_t index, const JsonNode& value) -> Result<Unit> {
                            // Indexes 0 to 4 are the strings, read by read_text, so null is
                            // refused for them; index 5 is platforms, where null is allowed.
                            if (index < texts.size()) return read_text(value, *texts[index]);
                            auto read = deserialize_update_platforms(value);
                            if (!read) return fail<Unit>(read.error());
                            info.platforms = std::move(read).value();
                            return Unit{};
                          });
  if (!done) return fail<UpdateInfo>(done.error());
  return info;
}

}  // namespace app::update
