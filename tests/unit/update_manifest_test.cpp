// Reading update.json, and the one-line rendering of what was read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/update/manifest_reader.hpp"

namespace {

using namespace app::update;
using strategy::Installer;
using strategy::Notify;
using strategy::Unknown;
using strategy::Unsupported;

// A document holding only latest_version reads to this: notes and all three legacy addresses
// empty, and no platforms table.
UpdateInfo only(std::string version) { return {std::move(version), "", "", "", "", std::nullopt}; }

// Arguments follow the order windows, linux, macos, the same order the positional platforms array
// uses below.
UpdateInfo with_platforms(std::optional<PlatformUpdate> windows,
                          std::optional<PlatformUpdate> linux,
                          std::optional<PlatformUpdate> macos) {
  UpdateInfo info = only("1.0.0");
  info.platforms = UpdatePlatforms{std::move(windows), std::move(linux), std::move(macos)};
  return info;
}

UpdateInfo with_macos(PlatformUpdate macos) {
  return with_platforms(std::nullopt, std::nullopt, std::move(macos));
}

// A document with `entry` as its macos entry.
std::string macos_entry(const std::string& entry) {
  // The entry text is spliced in verbatim, so it may be any JSON value, even an invalid one.
  // latest_version is fixed at 1.0.0 to match with_macos.
  return R"({"latest_version":"1.0.0","platforms":{"macos":)" + entry + "}}";
}

struct ReadCase {
  const char* name;
  std::string body;
  std::optional<UpdateInfo> expected;  // none: the manifest is rejected
};

// Entry rules: an object entry needs a string strategy and key order does not matter. Unknown,
// empty or other-case tags read as Unknown and their other keys are ignored. installer needs one
// string url. notify's package and info_url are optional, with null read as absent. unsupported
// ignores even duplicated keys. A malformed entry for any system rejects the whole document.
TEST(UpdateManifest, ReadingRules) {
  // Both the object spelling and the array spelling of the same document must read to this value.
  const UpdateInfo full{"0.7.0",
                        "Notlar",
                        "https://w",
                        "https://l",
                        "https://m",
                        UpdatePlatforms{Installer{"https://w/setup.exe"},
                                        Notify{"inkwarden", "https://l/info"}, Unsupported{}}};
  // Document rules: latest_version is required, and any text field present must be a string, so
  // null or a number rejects. Texts are kept as written. Keys compare after unescaping, and any
  // duplicate rejects. Unknown keys, nested ones and unknown platforms are skipped but must be
  // valid JSON. platforms may be null, meaning absent. Only one object or array, surrounded by
  // white space at most, is accepted.
  const ReadCase cases[] = {
      // The document.
      {"only latest_version", R"({"latest_version":"0.7.0"})", only("0.7.0")},
      {"every field",
       R"({"latest_version":"0.7.0","release_notes":"Notlar","windows_download_url":"https://w",)"
       R"("linux_download_url":"https://l","macos_download_url":"https://m","platforms":{)"
       R"("windows":{"strategy":"installer","url":"https://w/setup.exe"},)"
       R"("linux":{"strategy":"notify","package":"inkwarden","info_url":"https://l/info"},)"
       R"("macos":{"strategy":"unsupported"}}})",
       full},
      {"white space around the document", " \n\t{\"latest_version\":\"0.7.0\"}\r\n ",
       only("0.7.0")},
      {"texts kept as they are",
       R"({"latest_version":" v0.7.0 ","release_notes":"Ş\u0130\n\"x\""})",
       UpdateInfo{" v0.7.0 ", "Şİ\n\"x\"", "", "", "", std::nullopt}},
      {"escaped key names count as the key", R"({"latest\u005fversion":"0.7.0"})", only("0.7.0")},
      {"latest_version missing", R"({"release_notes":"x"})", std::nullopt},
      {"latest_version null", R"({"latest_version":null})", std::nullopt},
      {"release_notes null", R"({"latest_version":"1","release_notes":null})", std::nullopt},
      {"windows_download_url null", R"({"latest_version":"1","windows_download_url":null})",
       std::nullopt},
      {"linux_download_url null", R"({"latest_version":"1","linux_download_url":null})",
       std::nullopt},
      {"macos_download_url null", R"({"latest_version":"1","macos_download_url":null})",
       std::nullopt},
      {"a number for a text", R"({"latest_version":1})", std::nullopt},
      {"platforms null", R"({"latest_version":"1.0.0","platforms":null})", only("1.0.0")},
      {"platforms a string", R"({"latest_version":"1.0.0","platforms":"macos"})", std::nullopt},
      {"unknown keys skipped, nested values too",
       R"({"x":{"y":[1,{"z":null}],"latest_version":5},"latest_version":"1.0.0",)"
       R"("platforms":{"bsd":{"strategy":7},"macos":null},"w":[true,false]})",
       with_platforms(std::nullopt, std::nullopt, std::nullopt)},
      {"unknown key with invalid JSON", R"({"latest_version":"1.0.0","x":[1,}})", std::nullopt},
      {"unknown key with a bare word", R"({"latest_version":"1.0.0","x":nope})", std::nullopt},
      {"latest_version twice, equal values", R"({"latest_version":"1","latest_version":"1"})",
       std::nullopt},
      {"latest_version twice, once escaped", R"({"latest_version":"1","latest\u005fversion":"1"})",
       std::nullopt},
      {"platforms twice", R"({"latest_version":"1","platforms":null,"platforms":null})",
       std::nullopt},
      {"a platform twice", R"({"latest_version":"1","platforms":{"linux":null,"linux":null}})",
       std::nullopt},
      {"empty body", "", std::nullopt},
      {"only white space", "  \n", std::nullopt},
      {"an HTML error page", "<html><body><h1>404 Not Found</h1></body></html>", std::nullopt},
      {"JSON followed by text", R"({"latest_version":"1"} trailing)", std::nullopt},
      {"two documents", R"({"latest_version":"1"}{"latest_version":"1"})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"latest_version\":\"1\"}", std::nullopt},
      {"invalid UTF-8 in a text", "{\"latest_version\":\"1\xFF\"}", std::nullopt},
      {"a string document", R"("1.0.0")", std::nullopt},
      {"null document", "null", std::nullopt},

      // Strategy entries.
      {"installer", macos_entry(R"({"strategy":"installer","url":"https://x"})"),
       with_macos(Installer{"https://x"})},
      {"url before the tag", macos_entry(R"({"url":"https://x","strategy":"installer"})"),
       with_macos(Installer{"https://x"})},
      {"installer with other keys",
       macos_entry(R"({"sha256":{"a":1},"strategy":"installer","url":"https://x","b":[]})"),
       with_macos(Installer{"https://x"})},
      {"installer without url (macos)", macos_entry(R"({"strategy":"installer"})"), std::nullopt},
      {"installer without url (windows)",
       R"({"latest_version":"1","platforms":{"windows":{"strategy":"installer"}}})", std::nullopt},
      {"installer without url (linux)",
       R"({"latest_version":"1","platforms":{"linux":{"strategy":"installer"}}})", std::nullopt},
      {"installer url null", macos_entry(R"({"strategy":"installer","url":null})"), std::nullopt},
      {"installer url twice",
       macos_entry(R"({"strategy":"installer","url":"https://x","url":"https://x"})"),
       std::nullopt},
      {"notify without other keys", macos_entry(R"({"strategy":"notify"})"), with_macos(Notify{})},
      {"notify with null package",
       macos_entry(R"({"strategy":"notify","package":null,"info_url":null})"),
       with_macos(Notify{})},
      {"notify with both fields",
       macos_entry(R"({"info_url":"https://i","strategy":"notify","package":"p"})"),
       with_macos(Notify{"p", "https://i"})},
      {"notify package twice", macos_entry(R"({"strategy":"notify","package":"p","package":null})"),
       std::nullopt},
      {"notify package a number", macos_entry(R"({"strategy":"notify","package":1})"),
       std::nullopt},
      {"unsupported ignores every other key",
       macos_entry(R"({"url":1,"url":2,"strategy":"unsupported"})"), with_macos(Unsupported{})},
      {"unknown tag", macos_entry(R"({"strategy":"store","url":"https://x","x":null})"),
       with_macos(Unknown{})},
      {"tag in other letter case", macos_entry(R"({"strategy":"Installer","url":"https://x"})"),
       with_macos(Unknown{})},
      {"empty tag", macos_entry(R"({"strategy":""})"), with_macos(Unknown{})},
      {"numeric tag", macos_entry(R"({"strategy":1,"url":"https://x"})"), std::nullopt},
      {"null tag", macos_entry(R"({"strategy":null})"), std::nullopt},
      {"tag twice", macos_entry(R"({"strategy":"notify","strategy":"notify"})"), std::nullopt},
      {"empty object as an entry", macos_entry("{}"), std::nullopt},
      {"a string as an entry", macos_entry(R"("installer")"), std::nullopt},
      {"a number as an entry", macos_entry("1"), std::nullopt},
      {"a boolean as an entry", macos_entry("true"), std::nullopt},
      {"an error in another system's entry rejects the document",
       R"({"latest_version":"1","platforms":{"windows":{"strategy":5},)"
       R"("macos":{"strategy":"unsupported"}}})",
       std::nullopt},

      // Array forms.
      {"document as an array of every field",
       R"(["0.7.0","Notlar","https://w","https://l","https://m",)"
       R"([["installer","https://w/setup.exe"],["notify","inkwarden","https://l/info"],)"
       R"(["unsupported"]]])",
       full},
      {"document as one string", R"(["0.7.0"])", only("0.7.0")},
      {"document as an empty array", "[]", std::nullopt},
      {"document array with too many elements", R"(["1","","","","",null,"x"])", std::nullopt},
      {"document array with null notes", R"(["1",null])", std::nullopt},
      {"platforms as an empty array", R"({"latest_version":"1.0.0","platforms":[]})",
       with_platforms(std::nullopt, std::nullopt, std::nullopt)},
      {"platforms array with too many elements",
       R"({"latest_version":"1","platforms":[null,null,null,null]})", std::nullopt},
      {"installer as an array", macos_entry(R"(["installer","https://x"])"),
       with_macos(Installer{"https://x"})},
      {"installer array without url", macos_entry(R"(["installer"])"), std::nullopt},
      {"installer array with too many elements", macos_entry(R"(["installer","https://x",1])"),
       std::nullopt},
      {"notify as a one-element array", macos_entry(R"(["notify"])"), with_macos(Notify{})},
      {"notify array with null package", macos_entry(R"(["notify",null,"https://i"])"),
       with_macos(Notify{std::nullopt, "https://i"})},
      {"unsupported array with an extra element", macos_entry(R"(["unsupported",1])"),
       std::nullopt},
      {"empty array as an entry", macos_entry("[]"), std::nullopt},
      {"array entry with a numeric tag", macos_entry(R"([1,"https://x"])"), std::nullopt},
  };
  // Array forms are positional: version, notes, three addresses, then a platforms array of
  // windows, linux, macos. Each array entry starts with its tag, and missing trailing elements
  // read as absent. An empty array, an extra element (even for unsupported), or null where a
  // string is required all reject.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_update_info(c.body);
    if (c.expected) {
      // A streamed failure message is evaluated only when the assertion fails, so read.error()
      // runs only when the read failed.
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read.value(), *c.expected);
    } else {
      // Likewise, read.value() here is reached only when the read wrongly succeeded, so it prints
      // what was accepted.
      EXPECT_FALSE(read.ok()) << debug_text(read.value());
    }
  }
}

TEST(UpdateManifest, TagVisitor) {
  // A bare JsonNode with only kind and text lets the visitor be tested apart from any parsing.
  auto tag = [](JsonNode::Kind kind, std::string text = "") {
    JsonNode node;
    node.kind = kind;
    node.text = std::move(text);
    return platform_update_tag_visitor(node);
  };
  // String tags map to indexes 0, 1 and 2 for the three known strategies and 3 for any other
  // string, a case variant included. Non-string nodes are errors, which matches the document cases
  // where a numeric or null tag rejects.
  EXPECT_EQ(tag(JsonNode::Kind::string, "installer").value(), 0u);
  EXPECT_EQ(tag(JsonNode::Kind::string, "notify").value(), 1u);
  EXPECT_EQ(tag(JsonNode::Kind::string, "unsupported").value(), 2u);
  EXPECT_EQ(tag(JsonNode::Kind::string, "NOTIFY").value(), 3u);
  EXPECT_FALSE(tag(JsonNode::Kind::number).ok());
  EXPECT_FALSE(tag(JsonNode::Kind::null).ok());
}

TEST(UpdateManifest, DiagnosticRendering) {
  UpdateInfo info{
      "0.7.0",     "a \"b\"\nc",
      "",          "",
      "https://m", UpdatePlatforms{Unknown{}, Notify{std::nullopt, "https://i"}, Unsupported{}}};
  // The rendering writes the type name and braces, then fields as name: value. Strings are quoted
  // with quotes and newlines escaped, optionals show as Some(...) or None, and tags without fields
  // show as a bare name.
  EXPECT_EQ(debug_text(info),
            R"(UpdateInfo { latest_version: "0.7.0", release_notes: "a \"b\"\nc", )"
            R"(windows_download_url: "", linux_download_url: "", macos_download_url: )"
            R"("https://m", platforms: Some(UpdatePlatforms { windows: Some(Unknown), linux: )"
            R"(Some(Notify { package: None, info_url: Some("https://i") }), macos: )"
            R"(Some(Unsupported) }) })");
  EXPECT_EQ(debug_text(PlatformUpdate{Installer{"https://x"}}),
            R"(Installer { url: "https://x" })");
  // A default-built table has no entry for any system.
  EXPECT_EQ(debug_text(UpdatePlatforms{}),
            "UpdatePlatforms { windows: None, linux: None, macos: None }");
}

}  // namespace
