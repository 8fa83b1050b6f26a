/*
 * Tests the line protocol between the desktop side and its worker child. Requests and responses
 * are written as single JSON lines and read back under strict rules; responses are also rendered
 * for diagnostics and written to a descriptor. Writer tests pin the exact bytes. Round-trip tests
 * feed each writer's output to the matching reader and compare values, so any field that is
 * dropped or altered fails. Reject tests check part of each error text and that every error
 * carries a " at line " position. The last group points standard error at a temporary file,
 * through Redirect and StderrCapture, to check what write_response logs when it cannot serialise
 * or write.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sign_lib/common/text.hpp"
#include "sign_lib/protocol/protocol.hpp"
#include "sign_lib/protocol/signature_data.hpp"

namespace {

using namespace sign_lib;
using namespace sign_lib::protocol;
using namespace std::string_literals;

// The eight fields are positional, in the order the writer emits them: slot_id, label, serial,
// manufacturer, model, owner_cn, id_number, dll_path. Non-ASCII values check that the writer keeps
// them unescaped.
TokenSlotInfo sample_token() {
  return {"1", "İmza Kartı", "0042", "AKİS", "v3", "ÇAĞRI ÖZ", "12345678901", "/opt/lib/x.so"};
}

// n becomes the slot id, so records built in a loop differ. The label holds a quote to force
// escaping.
CertificateInfo sample_certificate(int n = 0) {
  return {std::to_string(n),
          "Sign \"key\"",
          "CN=Ali Şahin,SERIALNUMBER=12345678901,C=TR",
          "CN=Kamu SM,C=TR",
          "2027-01-01 00:00:00 UTC",
          "MIIBszCCAVmgAwIBAgIUY2VydA==",
          {"CKM_RSA_PKCS", "CKM_SHA256_RSA_PKCS"},
          "RSA"};
}

// ---------------------------------------------------------------------------------------------
// Writing: exact lines.

struct WriteCase {
  const char* name;
  // The variant lets one table cover both the request writer and the response writer.
  std::variant<WorkerRequest, WorkerResponse> message;
  std::string line;
};

// A writer error is recorded as a test failure and yields an empty string, so the caller's exact
// comparison fails as well. The request writer's result is read through view(), while the response
// writer returns the string itself.
std::string write_any(const std::variant<WorkerRequest, WorkerResponse>& message) {
  if (const auto* request = std::get_if<WorkerRequest>(&message)) {
    auto written = write_request(*request);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    return written.ok() ? std::string(written.value().view()) : "";
  }
  auto written = write_response_line(std::get<WorkerResponse>(message));
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
  return written.ok() ? written.value() : "";
}

TEST(WorkerProtocolWrite, ExactLines) {
  const WriteCase cases[] = {
      {"ping", WorkerRequest{request::Ping{}}, R"({"op":"ping"})"},
      {"scan", WorkerRequest{request::ScanTokens{}}, R"({"op":"scan_tokens"})"},
      {"list", WorkerRequest{request::ListCertificates{}}, R"({"op":"list_certificates"})"},
      {"sign without certificate and uuid: both null",
       WorkerRequest{request::Sign{"3", "1234", "ab01", std::nullopt, std::nullopt}},
       R"({"op":"sign","slot_id":"3","pin":"1234","hash_hex":"ab01","certificate":null,"uuid":null})"},
      {"sign with certificate and uuid",
       WorkerRequest{request::Sign{"3", "1234", "ab01", "MIIB", "u-1"}},
       R"({"op":"sign","slot_id":"3","pin":"1234","hash_hex":"ab01","certificate":"MIIB","uuid":"u-1"})"},
      {"change pin", WorkerRequest{request::ChangePin{"7", "1111", "2222"}},
       R"({"op":"change_pin","slot_id":"7","old_pin":"1111","new_pin":"2222"})"},
      {"pong", WorkerResponse{response::Pong{}}, R"({"result":"pong"})"},
      {"tokens without data", WorkerResponse{response::Tokens{{std::nullopt, {"m"}, {"e1", "e2"}}}},
       R"({"result":"tokens","data":null,"messages":["m"],"errors":["e1","e2"]})"},
      {"tokens, non-ASCII as is", WorkerResponse{response::Tokens{{{{sample_token()}}, {}, {}}}},
       R"({"result":"tokens","data":[{"slot_id":"1","label":"İmza Kartı","serial":"0042",)"
       R"("manufacturer":"AKİS","model":"v3","owner_cn":"ÇAĞRI ÖZ","id_number":"12345678901",)"
       R"("dll_path":"/opt/lib/x.so"}],"messages":[],"errors":[]})"},
      {"certificates", WorkerResponse{response::Certificates{{{{sample_certificate(2)}}, {}, {}}}},
       R"({"result":"certificates","data":[{"slot_id":"2","label":"Sign \"key\"",)"
       R"("subject":"CN=Ali Şahin,SERIALNUMBER=12345678901,C=TR","issuer":"CN=Kamu SM,C=TR",)"
       R"("not_after":"2027-01-01 00:00:00 UTC","base64":"MIIBszCCAVmgAwIBAgIUY2VydA==",)"
       R"("mechanisms":["CKM_RSA_PKCS","CKM_SHA256_RSA_PKCS"],"key_type":"RSA"}],)"
       R"("messages":[],"errors":[]})"},
      {"signature payload written as given",
       WorkerResponse{response::Signature{
           {Json{{"certificate", "Q0VSVA=="}, {"signature", "U0lH"}}, {"ok"}, {}}}},
       R"({"result":"signature","data":{"certificate":"Q0VSVA==","signature":"U0lH"},)"
       R"("messages":["ok"],"errors":[]})"},
      {"pin_changed always carries data null",
       WorkerResponse{response::PinChanged{{NoData{}, {"PIN değişti"}, {}}}},
       R"({"result":"pin_changed","data":null,"messages":["PIN değişti"],"errors":[]})"},
      {"pin_changed without data",
       WorkerResponse{response::PinChanged{{std::nullopt, {}, {"hata"}}}},
       R"({"result":"pin_changed","data":null,"messages":[],"errors":["hata"]})"},
      {"escapes: quote, backslash, line feed, control characters; DEL and non-ASCII as is",
       WorkerResponse{response::Tokens{{std::nullopt, {"a\"b\\c\nd\r\te\b\f\x01\x1f\x7fğ"}, {}}}},
       R"({"result":"tokens","data":null,"messages":["a\"b\\c\nd\r\te\b\f\u0001\u001f)"
       "\x7f"
       R"(ğ"],"errors":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = write_any(c.message);
    EXPECT_EQ(line, c.line);
    // No raw line feed may remain: a line feed inside a message is written as \n, so each message
    // stays on one line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

// The signature data of both paths as the child writes it.
TEST(WorkerProtocolWrite, SignatureDataInWireOrder) {
  // A slot signature writes certificate, then signature; a certificate signature writes signature,
  // then uuid, keeping an empty uuid as "". A failure writes data null.
  const std::pair<SignatureDataResult, const char*> cases[] = {
      {SignatureDataResult::success(SlotSignature{"Q0VSVA==", "U0lH"}, {"İmzalama başarılı"}),
       R"({"result":"signature","data":{"certificate":"Q0VSVA==","signature":"U0lH"},"messages":["İmzalama başarılı"],"errors":[]})"},
      {SignatureDataResult::success(CertificateSignature{"U0lH", ""},
                                    {"Sertifika ile imzalama başarılı"}),
       R"({"result":"signature","data":{"signature":"U0lH","uuid":""},"messages":["Sertifika ile imzalama başarılı"],"errors":[]})"},
      {SignatureDataResult::failure({"m"}, {"e"}),
       R"({"result":"signature","data":null,"messages":["m"],"errors":["e"]})"},
  };
  for (const auto& [result, line] : cases) {
    // signature_result turns the result into the payload of a Signature response before it is
    // written.
    EXPECT_EQ(write_response_line(response::Signature{signature_result(result)}).value(), line);
  }
}

TEST(WorkerProtocolWrite, InvalidUtf8IsAWriterError) {
  // The PIN ends in a truncated two-byte sequence; the writer refuses it and names UTF-8 in the
  // error.
  auto request = write_request(request::Sign{"1", "12\xC3", "ab", std::nullopt, std::nullopt});
  ASSERT_FALSE(request.ok());
  EXPECT_NE(request.error().find("UTF-8"), std::string::npos) << request.error();

  // A bad byte in any message, or an overlong encoding inside the signature payload, also makes
  // the writer fail rather than write the bytes.
  auto tokens = write_response_line(response::Tokens{{std::nullopt, {"ok", "bad \xFF"}, {}}});
  EXPECT_FALSE(tokens.ok());
  auto signature =
      write_response_line(response::Signature{{Json{{"signature", "\xC0\x80"}}, {}, {}}});
  EXPECT_FALSE(signature.ok());
}

// Operation and result names match the strings used on the wire.
TEST(WorkerProtocolWrite, Names) {
  EXPECT_EQ(op_name(request::Ping{}), "ping");
  EXPECT_EQ(op_name(request::ScanTokens{}), "scan_tokens");
  EXPECT_EQ(op_name(request::ListCertificates{}), "list_certificates");
  EXPECT_EQ(op_name(request::Sign{}), "sign");
  EXPECT_EQ(op_name(request::ChangePin{}), "change_pin");
  EXPECT_EQ(result_name(response::Pong{}), "pong");
  EXPECT_EQ(result_name(response::PinChanged{}), "pin_changed");
}

// ---------------------------------------------------------------------------------------------
// Round trips of every variant.

TEST(WorkerProtocolRoundTrip, Requests) {
  // The string mixes a quote, backslash, line feed, CR, tab, a control byte, two-byte and
  // four-byte characters and DEL, so it exercises every escaping path.
  const std::string awkward = "\"\\\n\r\t\x01 İ ğ 😀 \x7f";
  // The cases include empty PIN and hash, a slot id that is 2^64 − 1 written as text, a uuid
  // without a certificate, and a 100,000-character PIN.
  const WorkerRequest requests[] = {
      request::Ping{},
      request::ScanTokens{},
      request::ListCertificates{},
      request::Sign{"0", "", "", std::nullopt, std::nullopt},
      request::Sign{"18446744073709551615", awkward, "00ff", awkward, "b3c1"},
      request::Sign{"1", "1234", "ab", std::nullopt, "only uuid"},
      request::ChangePin{"2", awkward, std::string(100000, '7')},
  };
  for (const auto& original : requests) {
    auto line = write_request(original);
    ASSERT_TRUE(line.ok()) << line.error();
    auto back = read_request(line.value().view());
    ASSERT_TRUE(back.ok()) << back.error();
    // Value equality means no field may be lost, reordered into another field or changed on the
    // way.
    EXPECT_EQ(back.value(), original) << line.value().view();
  }
}

TEST(WorkerProtocolRoundTrip, Responses) {
  std::vector<CertificateInfo> certificates;
  for (int i = 0; i < 3; ++i) certificates.push_back(sample_certificate(i));
  // An empty mechanisms list, a token with all fields empty, and Tokens data that is either null
  // or an empty list must come back as given; null and [] stay distinct.
  certificates[1].mechanisms.clear();
  TokenSlotInfo empty_token{};
  const WorkerResponse responses[] = {
      response::Pong{},
      response::Tokens{{std::nullopt, {}, {}}},
      response::Tokens{{std::vector<TokenSlotInfo>{}, {}, {}}},
      response::Tokens{{{{sample_token(), empty_token}}, {"a", "b"}, {"c"}}},
      response::Certificates{{certificates, {"İşlem"}, {}}},
      response::Certificates{{std::nullopt, {}, {"Sertifika yok"}}},
      response::Signature{{Json{{"signature", "U0lH"}, {"uuid", "x"}}, {}, {}}},
      response::Signature{{Json::array({1, -2, 3.5, true, nullptr, "s", Json::object()}), {}, {}}},
      response::Signature{{Json("just text"), {}, {}}},
      response::Signature{{std::nullopt, {}, {"PIN hatalı"}}},
      response::PinChanged{{std::nullopt, {"m"}, {"e"}}},
  };
  for (const auto& original : responses) {
    auto line = write_response_line(original);
    ASSERT_TRUE(line.ok()) << line.error();
    auto back = read_response(line.value());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), original) << line.value();
  }
}

TEST(WorkerProtocolRoundTrip, VeryLongStrings) {
  // Two million bytes with a quote at index 1000 and a line feed at index 2000 force escapes deep
  // inside one very long string; the same text also travels as a message.
  std::string label(2'000'000, 'x');
  label[1000] = '"';
  label[2000] = '\n';
  TokenSlotInfo token = sample_token();
  token.label = label;
  WorkerResponse original = response::Tokens{{{{token}}, {label}, {}}};
  auto line = write_response_line(original);
  ASSERT_TRUE(line.ok());
  auto back = read_response(line.value());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), original);
}

// ---------------------------------------------------------------------------------------------
// Reading requests.

struct ReadRequestCase {
  const char* name;
  std::string line;
  WorkerRequest expected;
};

TEST(WorkerProtocolReadRequest, Accepted) {
  const request::Sign bare_sign{"1", "1234", "ab", std::nullopt, std::nullopt};
  const ReadRequestCase cases[] = {
      {"ping alone", R"({"op":"ping"})", request::Ping{}},
      {"tag last", R"({"slot_id":"1","pin":"1234","hash_hex":"ab","op":"sign"})", bare_sign},
      {"tag in the middle", R"({"slot_id":"1","op":"sign","pin":"1234","hash_hex":"ab"})",
       bare_sign},
      {"optional keys omitted", R"({"op":"sign","slot_id":"1","pin":"1234","hash_hex":"ab"})",
       bare_sign},
      {"optional keys null",
       R"({"op":"sign","slot_id":"1","pin":"1234","hash_hex":"ab","certificate":null,"uuid":null})",
       bare_sign},
      {"optional keys given",
       R"({"uuid":"u","op":"sign","certificate":"C","slot_id":"1","pin":"1234","hash_hex":"ab"})",
       request::Sign{"1", "1234", "ab", "C", "u"}},
      {"unknown keys of any shape ignored",
       R"({"op":"scan_tokens","x":[1,{"a":[null]}],"y":{"op":"sign"},"z":1.5e3})",
       request::ScanTokens{}},
      {"fields of other variants ignored, even duplicated or mistyped",
       R"({"op":"ping","slot_id":5,"slot_id":true,"pin":{}})", request::Ping{}},
      {"unknown key given twice", R"({"op":"list_certificates","n":1,"n":2})",
       request::ListCertificates{}},
      {"sign key ignored in a change_pin request",
       R"({"op":"change_pin","slot_id":"2","old_pin":"1","new_pin":"2","pin":"x","pin":"y"})",
       request::ChangePin{"2", "1", "2"}},
      {"whitespace and CRLF around the value", " \t{\"op\":\"ping\"} \r\n", request::Ping{}},
      {"whitespace between tokens", "{ \"op\" :\n \"ping\" }", request::Ping{}},
      {"escaped characters",
       R"({"op":"change_pin","slot_id":"1","old_pin":"\u0130\ud83d\ude00","new_pin":"a\"\\\/\n"})",
       request::ChangePin{"1", "İ😀", "a\"\\/\n"}},
      {"escaped NUL inside a string",
       R"({"op":"change_pin","slot_id":"1","old_pin":"a\u0000b","new_pin":""})",
       request::ChangePin{"1", "a\0b"s, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_request(c.line);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), c.expected);
  }
}

struct RejectCase {
  const char* name;
  std::string line;
  std::string error;  // expected part of the message
};

// Lists the five ops in declaration order; the reject tests expect this text inside the message.
const char* const kUnknownOp =
    "unknown variant `foo`, expected one of `ping`, `scan_tokens`, `list_certificates`, `sign`, "
    "`change_pin`";

// Columns count bytes up to the failing token. {"op":"foo" is 11 bytes, so the error is at column
// 11, and {"op":5 gives column 7. On a third line after two spaces, the same text reaches column 2
// + 11 = 13. A duplicate optional key is refused even when its first value is null, and a NUL byte
// or a byte-order mark is named in the error.
TEST(WorkerProtocolReadRequest, Rejected) {
  const RejectCase cases[] = {
      {"empty line", "", "at line 1 column 0"},
      {"whitespace only", "   ", "syntax error"},
      {"not JSON", "hello", "syntax error"},
      {"positional array form", R"(["ping"])", "invalid type: sequence, expected"},
      {"a bare string", R"("ping")", "invalid type: string \"ping\", expected"},
      {"null", "null", "invalid type: null"},
      {"unknown op", R"({"op":"foo"})", kUnknownOp + " at line 1 column 11"s},
      {"unknown op after other keys", R"({"slot_id":"1","op":"foo"})", kUnknownOp},
      {"op not a string", R"({"op":5})",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      {"op null", R"({"op":null})", "invalid type: null, expected a string"},
      {"op missing", R"({})", "missing field `op` at line 1 column 2"},
      {"op missing among other keys", R"({"slot_id":"1"})", "missing field `op`"},
      {"op twice", R"({"op":"ping","op":"ping"})", "duplicate field `op`"},
      {"op twice, not first", R"({"x":1,"op":"ping","op":"sign"})", "duplicate field `op`"},
      {"slot_id as a number", R"({"op":"sign","slot_id":5,"pin":"1","hash_hex":"ab"})",
       "invalid type: integer `5`, expected a string at line 1 column 24"},
      {"slot_id as a number, tag last", R"({"slot_id":5,"pin":"1","hash_hex":"ab","op":"sign"})",
       "invalid type: integer `5`, expected a string"},
      {"hash_hex as an array", R"({"op":"sign","slot_id":"1","pin":"1","hash_hex":["ab"]})",
       "invalid type: sequence, expected a string"},
      {"certificate as a number",
       R"({"op":"sign","slot_id":"1","pin":"1","hash_hex":"ab","certificate":1})",
       "invalid type: integer, expected a string"},
      {"uuid as false", R"({"op":"sign","slot_id":"1","pin":"1","hash_hex":"ab","uuid":false})",
       "invalid type: boolean, expected a string"},
      {"missing hash_hex", R"({"op":"sign","slot_id":"1","pin":"1"})", "missing field `hash_hex`"},
      {"missing new_pin", R"({"op":"change_pin","slot_id":"1","old_pin":"1"})",
       "missing field `new_pin`"},
      {"slot_id twice", R"({"op":"sign","slot_id":"1","slot_id":"2","pin":"1","hash_hex":"ab"})",
       "duplicate field `slot_id`"},
      {"optional key twice, first null",
       R"({"op":"sign","slot_id":"1","pin":"1","hash_hex":"ab","uuid":null,"uuid":"u"})",
       "duplicate field `uuid`"},
      {"text after the value", R"({"op":"ping"} x)", "syntax error"},
      {"second value", R"({"op":"ping"}{"op":"ping"})", "syntax error"},
      {"NUL byte after the value", "{\"op\":\"ping\"}\0"s, "NUL"},
      {"NUL byte after the value, then text", "{\"op\":\"ping\"}\0{}"s, "NUL"},
      {"byte-order mark", "\xEF\xBB\xBF{\"op\":\"ping\"}", "byte-order mark"},
      {"comment", R"({"op":"ping"} // hi)", "syntax error"},
      {"single quotes", R"({'op':'ping'})", "syntax error"},
      {"trailing comma", R"({"op":"ping",})", "syntax error"},
      {"position on a later line", "\n\n  {\"op\":\"foo\"}", "at line 3 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_request(c.line);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    // Every refusal, whatever its kind, must report a position.
    EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
  }
}

// Reader messages are logged and sent back; a PIN, and what a page sent for signing (hash,
// certificate, request id), must never show in them.
TEST(WorkerProtocolReadRequest, ErrorsNeverQuoteAPinOrWhatAPageSent) {
  // 908172 stands in the PIN, hash, certificate and uuid positions as a wrong type, a bad escape,
  // an unterminated string, a bad number and an overflowing exponent. No error may contain even
  // the prefix 9081, and each error must remain valid UTF-8 even when the input is not.
  const std::string cases[] = {
      R"({"op":"sign","slot_id":"1","pin":"1","hash_hex":908172})",
      R"({"op":"sign","slot_id":"1","pin":"1","hash_hex":908172.5})",
      R"({"op":"sign","slot_id":"1","pin":"1","hash_hex":"ab","certificate":908172})",
      R"({"op":"sign","slot_id":"1","pin":"1","hash_hex":"ab","uuid":908172})",
      R"({"op":"sign","slot_id":"1","pin":908172,"hash_hex":"ab"})",
      R"({"op":"sign","slot_id":"1","pin":908172.5,"hash_hex":"ab"})",
      R"({"op":"change_pin","slot_id":"1","old_pin":908172,"new_pin":"1"})",
      R"({"op":"change_pin","slot_id":"1","old_pin":"1","new_pin":908172})",
      "{\"op\":\"sign\",\"slot_id\":\"1\",\"pin\":\"908172\t\",\"hash_hex\":\"ab\"}",
      "{\"op\":\"sign\",\"slot_id\":\"1\",\"pin\":\"908172\xC3\",\"hash_hex\":\"ab\"}",
      R"({"op":"sign","slot_id":"1","pin":"908172\x","hash_hex":"ab"})",
      R"({"op":"sign","slot_id":"1","pin":"908172)",
      R"({"op":"sign","slot_id":"1","pin":908172x})",
      R"({"op":"sign","slot_id":"1","pin":9081e72222})",
  };
  for (const auto& line : cases) {
    SCOPED_TRACE(line);
    auto read = read_request(line);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().find("9081"), std::string::npos) << read.error();
    EXPECT_TRUE(text::is_valid_utf8(read.error())) << read.error();
  }
  // For these fields the type is named without the value, unlike a numeric slot_id, whose error
  // quotes `5`.
  auto typed = read_request(cases[0]);
  EXPECT_NE(typed.error().find("invalid type: integer, expected a string"), std::string::npos)
      << typed.error();
}

TEST(WorkerProtocolReadRequest, InvalidUtf8IsUnreadable) {
  // Each sequence is refused by a strict UTF-8 check: overlong forms, surrogates, values above
  // U+10FFFF, lone continuations and truncations.
  const std::string bad[] = {
      "\xC3",              // truncated two-byte sequence
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // UTF-16 surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // lone continuation byte
      "\xFF",
      "\xE2\x82",  // truncated three-byte sequence
  };
  for (const auto& bytes : bad) {
    // The trace shows the bytes in hex, so the trace text itself stays readable.
    SCOPED_TRACE(text::hex_lower(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    // Each bad sequence is placed inside a string value, inside a key, after the value and before
    // it.
    const std::string lines[] = {
        R"({"op":"change_pin","slot_id":"1","old_pin":"a)" + bytes + R"(b","new_pin":"1"})",
        R"({"op":"ping","x)" + bytes + R"(":1})",
        R"({"op":"ping"})" + bytes,
        bytes + R"({"op":"ping"})",
    };
    // Whatever the position, the read fails and the error text is valid UTF-8.
    for (const auto& line : lines) {
      auto read = read_request(line);
      ASSERT_FALSE(read.ok()) << line;
      EXPECT_TRUE(text::is_valid_utf8(read.error())) << read.error();
    }
  }
}

TEST(WorkerProtocolReadRequest, DeepNestingIsRefusedWithoutCrash) {
  // Depths of 200, 100,000 and 1,000,000 are tried with arrays and with objects. Each is refused
  // with a recursion error inside an ignored key, and also refused when sent as the whole line.
  for (std::size_t depth : {200u, 100000u, 1000000u}) {
    for (const char* open_close : {"[]", "{}"}) {
      std::string nested;
      for (std::size_t i = 0; i < depth; ++i) {
        nested += open_close[0];
        // Every level but the innermost gets a "k": key, so for objects depth 2 builds {"k":{}}, a
        // valid object.
        if (open_close[0] == '{' && i + 1 < depth) nested += "\"k\":";
      }
      nested.append(depth, open_close[1]);
      auto read = read_request(R"({"op":"ping","x":)" + nested + "}");
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().find("recursion limit exceeded"), std::string::npos) << read.error();
      EXPECT_FALSE(read_request(nested).ok());
    }
  }
}

// 100 nested arrays in an ignored key still read; together with the test above, this places the
// limit between 100 and 200.
TEST(WorkerProtocolReadRequest, ModerateNestingInIgnoredKeysIsAccepted) {
  std::string nested = std::string(100, '[') + std::string(100, ']');
  auto read = read_request(R"({"op":"ping","x":)" + nested + "}");
  ASSERT_TRUE(read.ok()) << read.error();
}

// ---------------------------------------------------------------------------------------------
// Reading responses.

struct ReadResponseCase {
  const char* name;
  std::string line;
  WorkerResponse expected;
};

// Pong ignores any other keys, even duplicated or mistyped. Missing data reads as null. Token
// records may carry unknown keys in any order. Signature data may be any JSON value, including a
// string, and pin_changed data may be null or absent.
TEST(WorkerProtocolReadResponse, Accepted) {
  TokenSlotInfo token = sample_token();
  std::string token_json = R"({"slot_id":"1","label":"İmza Kartı","serial":"0042",)"
                           R"("manufacturer":"AKİS","model":"v3","owner_cn":"ÇAĞRI ÖZ",)"
                           R"("id_number":"12345678901","dll_path":"/opt/lib/x.so"})";
  std::string token_reordered = R"({"dll_path":"/opt/lib/x.so","extra":{"a":[1]},"slot_id":"1",)"
                                R"("label":"İmza Kartı","serial":"0042","manufacturer":"AKİS",)"
                                R"("model":"v3","owner_cn":"ÇAĞRI ÖZ","id_number":"12345678901"})";
  const ReadResponseCase cases[] = {
      {"pong", R"({"result":"pong"})", response::Pong{}},
      {"pong with further keys",
       R"({"data":[1],"result":"pong","messages":5,"errors":null,"data":"again"})",
       response::Pong{}},
      {"tokens without data", R"({"result":"tokens","messages":["m"],"errors":[]})",
       response::Tokens{{std::nullopt, {"m"}, {}}}},
      {"tokens with data null", R"({"result":"tokens","data":null,"messages":[],"errors":["e"]})",
       response::Tokens{{std::nullopt, {}, {"e"}}}},
      {"tokens, records with unknown keys and in any key order",
       R"({"errors":[],"x":1,"data":[)" + token_json + "," + token_reordered +
           R"(],"messages":[],"result":"tokens"})",
       response::Tokens{{{{token, token}}, {}, {}}}},
      {"certificates with unknown keys in the record",
       R"({"result":"certificates","data":[{"slot_id":"0","label":"L","subject":"S",)"
       R"("issuer":"I","not_after":"N","base64":"QQ==","mechanisms":[],"key_type":"EC",)"
       R"("more":[{"x":null}]}],"messages":[],"errors":[]})",
       response::Certificates{
           {{{CertificateInfo{"0", "L", "S", "I", "N", "QQ==", {}, "EC"}}}, {}, {}}}},
      {"signature data of any shape",
       R"({"result":"signature","data":{"signature":"U0lH","n":[1,2.5,-3,true,null,{}]},"messages":[],"errors":[]})",
       response::Signature{{Json{{"signature", "U0lH"},
                                 {"n", Json::array({1, 2.5, -3, true, nullptr, Json::object()})}},
                            {},
                            {}}}},
      {"signature data a string", R"({"result":"signature","data":"x","messages":[],"errors":[]})",
       response::Signature{{Json("x"), {}, {}}}},
      {"signature data null", R"({"result":"signature","data":null,"messages":[],"errors":["e"]})",
       response::Signature{{std::nullopt, {}, {"e"}}}},
      {"pin_changed with data null",
       R"({"result":"pin_changed","data":null,"messages":["ok"],"errors":[]})",
       response::PinChanged{{std::nullopt, {"ok"}, {}}}},
      {"pin_changed without data", R"({"result":"pin_changed","messages":[],"errors":[]})",
       response::PinChanged{{std::nullopt, {}, {}}}},
      {"spaces before the opening brace", R"(   {"result":"pong"})", response::Pong{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_response(c.line);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), c.expected);
  }
}

// Every result but pong needs both messages and errors. pin_changed data may only be null. The
// 200-level nesting limit also applies to the signature payload, and records must be objects that
// have all their fields.
TEST(WorkerProtocolReadResponse, Rejected) {
  const std::string certificate_without_key_type =
      R"({"slot_id":"0","label":"L","subject":"S","issuer":"I","not_after":"N","base64":"QQ==",)"
      R"("mechanisms":[]})";
  const RejectCase cases[] = {
      {"unknown result", R"({"result":"ping"})",
       "unknown variant `ping`, expected one of `pong`, `tokens`, `certificates`, `signature`, "
       "`pin_changed`"},
      {"result missing", R"({"data":null,"messages":[],"errors":[]})", "missing field `result`"},
      {"result twice", R"({"result":"pong","result":"pong"})", "duplicate field `result`"},
      {"tokens without messages", R"({"result":"tokens","data":null,"errors":[]})",
       "missing field `messages`"},
      {"tokens without errors", R"({"result":"tokens","messages":[]})", "missing field `errors`"},
      {"pin_changed without messages", R"({"result":"pin_changed","errors":[]})",
       "missing field `messages`"},
      {"messages twice", R"({"result":"tokens","messages":[],"messages":[],"errors":[]})",
       "duplicate field `messages`"},
      {"data twice, first null",
       R"({"result":"signature","data":null,"data":{},"messages":[],"errors":[]})",
       "duplicate field `data`"},
      {"messages a string", R"({"result":"tokens","messages":"m","errors":[]})",
       "invalid type: string \"m\", expected a sequence"},
      {"messages holding a number", R"({"result":"tokens","messages":["a",1],"errors":[]})",
       "invalid type: integer `1`, expected a string"},
      {"errors holding null", R"({"result":"tokens","messages":[],"errors":[null]})",
       "invalid type: null, expected a string"},
      {"errors holding an object", R"({"result":"tokens","messages":[],"errors":[{}]})",
       "invalid type: map, expected a string"},
      {"tokens data an object", R"({"result":"tokens","data":{},"messages":[],"errors":[]})",
       "invalid type: map, expected a sequence"},
      {"tokens data a record in positional form",
       R"({"result":"tokens","data":[["1","l","s","m","mo","o","i","d"]],"messages":[],"errors":[]})",
       "invalid type: sequence, expected struct TokenSlotInfo"},
      {"certificate lacking key_type",
       R"({"result":"certificates","data":[)" + certificate_without_key_type +
           R"(],"messages":[],"errors":[]})",
       "missing field `key_type`"},
      {"mechanisms holding a number",
       R"({"result":"certificates","data":[{"slot_id":"0","label":"L","subject":"S","issuer":"I",)"
       R"("not_after":"N","base64":"QQ==","mechanisms":[4161],"key_type":"RSA"}],"messages":[],"errors":[]})",
       "invalid type: integer `4161`, expected a string"},
      {"token record with a key twice",
       R"({"result":"tokens","data":[{"slot_id":"1","slot_id":"1","label":"","serial":"",)"
       R"("manufacturer":"","model":"","owner_cn":"","id_number":"","dll_path":""}],"messages":[],"errors":[]})",
       "duplicate field `slot_id`"},
      {"token record with a number",
       R"({"result":"tokens","data":[{"slot_id":1,"label":"","serial":"","manufacturer":"",)"
       R"("model":"","owner_cn":"","id_number":"","dll_path":""}],"messages":[],"errors":[]})",
       "invalid type: integer `1`, expected a string"},
      {"pin_changed data not null",
       R"({"result":"pin_changed","data":{},"messages":[],"errors":[]})",
       "invalid type: map, expected null"},
      {"pin_changed data true", R"({"result":"pin_changed","data":true,"messages":[],"errors":[]})",
       "invalid type: boolean `true`, expected null"},
      {"signature data nested too deeply",
       R"({"result":"signature","data":)" + std::string(200, '[') + std::string(200, ']') +
           R"(,"messages":[],"errors":[]})",
       "recursion limit exceeded"},
      {"text after the closing brace", R"({"result":"pong"}])", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_response(c.line);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
  }
}

// ---------------------------------------------------------------------------------------------
// Diagnostic rendering.

TEST(WorkerProtocolDebug, RendersVariantAndEveryField) {
  // The text is the variant name and then the result with data as None or Some(...). Strings are
  // quoted with their escapes, and token and certificate records show every field by name.
  EXPECT_EQ(debug_render(response::Pong{}), "Pong");
  EXPECT_EQ(debug_render(response::PinChanged{{std::nullopt, {"a\"b"}, {}}}),
            R"(PinChanged(OperationResult { data: None, messages: ["a\"b"], errors: [] }))");
  EXPECT_EQ(
      debug_render(response::Signature{{Json{{"signature", "U0lH"}}, {}, {"e"}}}),
      R"(Signature(OperationResult { data: Some({"signature":"U0lH"}), messages: [], errors: ["e"] }))");
  EXPECT_EQ(debug_render(response::Tokens{
                {{{TokenSlotInfo{"1", "L", "S", "M", "Mo", "O", "I", "D"}}}, {}, {}}}),
            R"(Tokens(OperationResult { data: Some([TokenSlotInfo { slot_id: "1", label: "L", )"
            R"(serial: "S", manufacturer: "M", model: "Mo", owner_cn: "O", id_number: "I", )"
            R"(dll_path: "D" }]), messages: [], errors: [] }))");
  std::string certificates =
      debug_render(response::Certificates{{{{sample_certificate()}}, {"m"}, {}}});
  EXPECT_TRUE(certificates.starts_with(
      "Certificates(OperationResult { data: Some([CertificateInfo { slot_id: \"0\""))
      << certificates;
  EXPECT_NE(certificates.find(
                R"(mechanisms: ["CKM_RSA_PKCS", "CKM_SHA256_RSA_PKCS"], key_type: "RSA" })"),
            std::string::npos)
      << certificates;
}

// ---------------------------------------------------------------------------------------------
// write_response: the answer descriptor and its failures.

// Points a standard descriptor somewhere else for the life of the object.
class Redirect {
 public:
  // Flushing all C streams first sends text buffered before the swap to the old target. The dup
  // keeps the old descriptor so the destructor can restore it.
  Redirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) {
    std::fflush(nullptr);
    ::dup2(target, fd);
  }
  // Flushes again so text buffered during the redirect lands in the target, then restores the
  // descriptor.
  ~Redirect() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// Reads until end of stream, so the write end must already be closed or the read blocks.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

// Standard error of the test, collected in a temporary file.
class StderrCapture {
 public:
  StderrCapture() {
    // mkstemp fills in the XXXXXX in place, so the path is taken from pattern after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "protocol-XXXXXX").string();
    fd_ = ::mkstemp(pattern.data());
    path_ = pattern;
    redirect_.emplace(2, fd_);
  }
  // The redirect is undone before the file is closed, so descriptor 2 never points at a closed
  // file; then the file is removed.
  ~StderrCapture() {
    redirect_.reset();
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  // Reads the file by its path, so it sees whatever has been written through descriptor 2 so far.
  std::string text() {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  int fd_;
  std::filesystem::path path_;
  // Optional, so the redirect is made only after the file exists and undone before its descriptor
  // is closed.
  std::optional<Redirect> redirect_;
};

// Each call writes one line ending in a line feed; "a\nb" stays escaped. Closing the write end
// lets read_all stop.
TEST(WorkerProtocolWriteResponse, OneLineOnTheAnswerDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  write_response(fds[1], response::PinChanged{{NoData{}, {"a\nb"}, {}}});
  write_response(fds[1], response::Pong{});
  ::close(fds[1]);
  EXPECT_EQ(read_all(fds[0]),
            "{\"result\":\"pin_changed\",\"data\":null,\"messages\":[\"a\\nb\"],\"errors\":[]}\n"
            "{\"result\":\"pong\"}\n");
  ::close(fds[0]);
}

// A response that cannot be serialised is logged and answered with a failure of its own kind,
// so the desktop side never waits for an answer that does not come.
TEST(WorkerProtocolWriteResponse, UnwritableResponseIsAnsweredWithAFailureOfItsKind) {
  // The failure answer keeps the result kind, with data null, empty messages and one error that
  // says why writing failed.
  const std::pair<WorkerResponse, std::string> cases[] = {
      {response::Tokens{{std::nullopt, {"\xFF"}, {}}},
       R"({"result":"tokens","data":null,"messages":[],"errors":["Worker yanıtı yazılamadı: invalid UTF-8 in a string at byte 0"]})"},
      {response::Signature{{Json{{"signature", "\xFF!"}}, {}, {}}},
       R"({"result":"signature","data":null,"messages":[],"errors":["Worker yanıtı yazılamadı: invalid UTF-8 byte at index 0: 0xFF"]})"},
  };
  for (const auto& [unwritable, answer] : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string log;
    {
      StderrCapture err;
      write_response(fds[1], unwritable);
      // The log is read inside the block, while standard error still points at the file.
      log = err.text();
    }
    ::close(fds[1]);
    EXPECT_EQ(read_all(fds[0]), answer + "\n");
    ::close(fds[0]);
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("sign_lib::worker"), std::string::npos) << log;
    EXPECT_NE(log.find("[WORKER] Yanıt serileştirilemedi: invalid UTF-8"), std::string::npos)
        << log;
  }
}

TEST(WorkerProtocolWriteResponse, WriteFailureIsLoggedAndSurvived) {
  std::signal(SIGPIPE, SIG_IGN);  // as the product does at process start
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // the reader has gone
  std::string log;
  {
    StderrCapture err;
    // The write fails because no reader is left; write_response returns, and the test goes on to
    // check the log.
    write_response(fds[1], response::Pong{});
    log = err.text();
  }
  ::close(fds[1]);
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("sign_lib::worker"), std::string::npos) << log;
  EXPECT_NE(log.find("[WORKER] Yanıt yazılamadı; ana süreç kapanmış olabilir.\n"),
            std::string::npos)
      << log;
}

}  // namespace
