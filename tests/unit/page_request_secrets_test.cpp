// A page's request holds its PIN in storage that is wiped before it is freed: the message
// buffer, the parsed values and the request read from them.
#include <gtest/gtest.h>

#include <string>

#include "sign_lib/server/page_protocol.hpp"
#include "sign_lib/server/page_stream.hpp"
#include "support/released_secrets.hpp"

namespace {

using sign_lib::server::PageBuffer;

const std::string kRequest =
    R"({"slot_id":"3","pin":"739150","hash":"00ff","certificate":"MIIB","uuid":"u-1"})";

TEST(PageRequestSecretsTest, TheMessageBufferIsWipedAlsoWhenItGrows) {
  ReleasedSecrets secrets;
  {
    sign_lib::server::PageMemory memory;
    PageBuffer buffer{sign_lib::server::PageAllocator<char>(memory)};
    auto room = buffer.prepare(kRequest.size());
    kRequest.copy(static_cast<char*>(room.data()), kRequest.size());
    buffer.commit(kRequest.size());
    buffer.prepare(64 * 1024);  // moves the text to larger storage
  }
  ASSERT_GE(secrets.released().size(), 2u);
  for (const auto& bytes : secrets.released()) EXPECT_TRUE(ReleasedSecrets::all_zero(bytes));
}

TEST(PageRequestSecretsTest, ParsedValuesAndTheRequestAreWiped) {
  ReleasedSecrets secrets;
  {
    auto value = sign_lib::server::parse_page_json(kRequest);
    ASSERT_TRUE(value);
    auto request = sign_lib::server::read_page_request(*value);
    ASSERT_TRUE(request.pin);
    EXPECT_EQ(request.pin->view(), "739150");
    EXPECT_EQ(request.uuid, "u-1");
  }
  // The object's nodes, the strings in them (short ones live in the node) and the PIN's copy.
  EXPECT_GE(secrets.released().size(), 6u);
  for (const auto& bytes : secrets.released()) EXPECT_TRUE(ReleasedSecrets::all_zero(bytes));
}

}  // namespace
