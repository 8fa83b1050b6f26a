// Hostile pages against the server host: pages that leave while their request waits, floods of
// waiting requests, many pages holding large messages, and a PIN that must not stay in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sign_lib/hand_off/channels.hpp"
#include "support/server_harness.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using sign_lib::hand_off::RequestId;

const std::string kWaiting = "{\"info\":\"PIN veya Slot ID eksik, UI\u2019dan bekleniyor...\"}";
const std::string kRefused =
    R"j({"error":"İmzalama başarısız","errors":["Bekleyen PIN isteği sınırı aşıldı; istek reddedildi."],"messages":[]})j";
const std::string kHashOnly = R"({"hash":"00ff"})";

// A field of /proc/<pid>/status in KiB ("VmHWM:", "VmRSS:").
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// How often `needle` occurs in the readable memory of process `pid`.
std::size_t occurrences_in_memory(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (mem < 0) throw std::runtime_error("cannot open the memory of the server host");
  std::size_t found = 0;
  std::vector<char> chunk;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.empty() || perms[0] != 'r' || line.find("[vvar]") != std::string::npos ||
        line.find("[vsyscall]") != std::string::npos) {
      continue;
    }
    const auto dash = range.find('-');
    const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Chunks overlap by the needle's length, so no occurrence falls between two of them.
    constexpr std::uint64_t kChunk = 1 << 20;
    for (std::uint64_t at = start; at < end; at += kChunk) {
      const std::uint64_t size = std::min<std::uint64_t>(kChunk + needle.size(), end - at);
      chunk.resize(size);
      const ssize_t got = ::pread(mem, chunk.data(), size, static_cast<off_t>(at));
      if (got <= 0) break;
      std::string_view view(chunk.data(), static_cast<std::size_t>(got));
      for (auto hit = view.find(needle); hit != std::string_view::npos;
           hit = view.find(needle, hit + 1)) {
        if (hit < kChunk) ++found;
      }
    }
  }
  ::close(mem);
  return found;
}

class HostilePages : public ::testing::Test {
 protected:
  HostilePages() : host_(options()) {}
  static ServerHostOptions options() {
    ServerHostOptions o;
    o.softhsm = false;
    o.report_jobs = true;
    return o;
  }

  // A page whose hash-only request waits for the window; the id of its notice.
  std::pair<std::unique_ptr<WssClient>, RequestId> waiting_page(
      std::optional<std::string> origin = std::nullopt) {
    auto page = host_.page(std::move(origin));
    page->send_text(kHashOnly);
    EXPECT_EQ(page->read(10s), kWaiting);
    auto notice = host_.expect_line("pin_request ", 10s);
    EXPECT_TRUE(notice);
    return {std::move(page), notice ? std::stoull(notice->substr(12)) : 0};
  }
  bool waiting(RequestId id) {
    host_.process_command_line("waiting " + std::to_string(id));
    return host_.expect_line("waiting ", 10s) == "waiting true";
  }
  bool stops_waiting_within(RequestId id, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (waiting(id)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  ServerHost host_;
};

// A page that leaves while its request waits is noticed at once, whatever it sent meanwhile; its
// kept messages are dropped, never run. More than eight close its connection with a close frame
// that says why.
TEST_F(HostilePages, APageThatLeavesWhileItsRequestWaitsIsNoticedAtOnceWhateverItSent) {
  struct Case {
    int listings;  // sent while the request waits
    bool drops;    // then drops the connection itself
  };
  for (const Case& c : {Case{7, true}, Case{8, true}, Case{30, true}, Case{9, false}}) {
    SCOPED_TRACE(std::to_string(c.listings) + (c.drops ? " listings, then dropped" : " listings"));
    auto [page, id] = waiting_page();
    try {
      for (int i = 0; i < c.listings; ++i) page->send_text(R"({"get_certificates":true})");
    } catch (const std::runtime_error&) {
      // closed by the server
    }
    if (c.drops) {
      page->drop();
    } else {
      EXPECT_FALSE(page->read(5s)) << "more than eight kept messages close the connection";
      EXPECT_EQ(page->close_reason().code, boost::beast::websocket::close_code::policy_error);
      EXPECT_EQ(page->close_reason().reason, "İstek beklerken en fazla 8 mesaj gönderilebilir.");
    }
    EXPECT_TRUE(stops_waiting_within(id, 2s));
  }
  host_.poll(500ms);
  EXPECT_TRUE(host_.seen("job list").empty()) << "a departed page's listings ran";
  EXPECT_TRUE(host_.seen("status ").empty());
}

// Two pages wait at once, and one of them goes without a closing handshake (a reset or a FIN),
// the first or the second to ask, with messages sent before or after its request: its request
// stops waiting at once and is never signed, while the other page's request goes on waiting.
TEST_F(HostilePages, OfTwoWaitingPagesTheOneThatDropsStopsWaitingAtOnce) {
  struct Sent {
    const char* name;
    std::vector<std::string> messages;
  };
  const std::string listing = R"({"get_certificates":true})";
  const Sent sent[] = {{"hash only", {kHashOnly}},
                       {"listing before", {listing, kHashOnly}},
                       {"listing after", {kHashOnly, listing}}};
  for (const Sent& s : sent) {
    for (bool drops_first : {true, false}) {
      for (bool reset : {true, false}) {
        SCOPED_TRACE(std::string(s.name) + (drops_first ? ", the first" : ", the second") +
                     (reset ? " resets" : " sends a FIN"));
        auto a = host_.page("https://a.example");
        auto b = host_.page("https://b.example");
        for (const auto& message : s.messages) {
          a->send_text(message);
          b->send_text(message);
        }
        std::map<std::string, RequestId> ids;  // by origin
        for (int i = 0; i < 2; ++i) {
          auto notice = host_.expect_line("pin_request ", 10s);
          ASSERT_TRUE(notice);
          auto rest = notice->substr(12);
          ids[rest.substr(rest.find(' ') + 1)] = std::stoull(rest.substr(0, rest.find(' ')));
        }
        const bool a_first = ids["https://a.example"] < ids["https://b.example"];
        auto& gone = a_first == drops_first ? a : b;
        auto& stays = a_first == drops_first ? b : a;
        const RequestId gone_id = ids[gone == a ? "https://a.example" : "https://b.example"];
        const RequestId stays_id = ids[stays == a ? "https://a.example" : "https://b.example"];
        if (reset) {
          gone->reset();
        } else {
          gone->drop();
        }
        EXPECT_TRUE(stops_waiting_within(gone_id, 500ms));
        EXPECT_TRUE(waiting(stays_id));
        host_.process_command_line("confirm " + std::to_string(gone_id) + " 0 1234 -");
        EXPECT_EQ(host_.expect_line("confirm ", 10s), "confirm false");
        host_.process_command_line("cancel " + std::to_string(stays_id));
        EXPECT_EQ(host_.expect_line("cancel ", 10s), "cancel true");
      }
    }
  }
  host_.poll(300ms);
  EXPECT_TRUE(host_.seen("job sign").empty());
}

// Waiting requests are bounded per site and in total; one over a bound is refused at
// once, and a place comes free when a waiting page leaves.
TEST_F(HostilePages, WaitingRequestsOverTheBoundsAreRefusedAtOnce) {
  std::vector<std::unique_ptr<WssClient>> kept;
  for (int i = 0; i < 4; ++i) kept.push_back(waiting_page("https://a.example").first);
  auto refused = host_.page("https://a.example");
  refused->send_text(kHashOnly);
  EXPECT_EQ(refused->read(2s), kRefused) << "the fifth of one site";
  for (int i = 0; i < 12; ++i) {
    kept.push_back(waiting_page("https://b" + std::to_string(i) + ".example").first);
  }
  auto over = host_.page("https://c.example");
  over->send_text(kHashOnly);
  EXPECT_EQ(over->read(2s), kRefused) << "the seventeenth in all";

  kept.front()->drop();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<std::string> reply;
  do {
    std::this_thread::sleep_for(50ms);
    over->send_text(kHashOnly);
    reply = over->read(2s);
  } while (reply == kRefused && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(reply, kWaiting) << "a place came free";
  host_.poll(200ms);
  EXPECT_TRUE(host_.seen("status ").empty()) << "refusals do not reach the window";
}

// Waiting requests are counted by site, not by origin: pages of four subdomains of one site,
// four each, hold that site's four places only, and a page of another site still gets its
// dialog.
TEST_F(HostilePages, OneSiteHoldsAtMostFourPlacesWhateverItsSubdomains) {
  std::vector<std::unique_ptr<WssClient>> pages;
  int waiting_replies = 0;
  for (const char* subdomain : {"a", "b", "c", "d"}) {
    for (int i = 0; i < 4; ++i) {
      auto page = host_.page(std::string("https://") + subdomain + ".evil.example");
      page->send_text(kHashOnly);
      auto reply = page->read(10s);
      if (reply == kWaiting) {
        ++waiting_replies;
      } else {
        EXPECT_EQ(reply, kRefused);
      }
      pages.push_back(std::move(page));
    }
  }
  EXPECT_EQ(waiting_replies, 4);
  for (int i = 0; i < waiting_replies; ++i) {
    auto notice = host_.expect_line("pin_request ", 10s);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->ends_with(".evil.example")) << *notice;
  }
  auto [other, id] = waiting_page("https://imza.ornek.com.tr");
  EXPECT_TRUE(waiting(id));
}

// 100 pages each start a text of almost 1 MiB and hold it. The bytes of page messages
// are bounded over all connections (32 MiB), pages over the bound are closed, and the memory
// goes back once they have gone (large buffers are mapped and unmapped on their own). Without
// the bound the server grew by more than 100 MiB.
TEST_F(HostilePages, ManyPagesHoldingLargeMessagesStayWithinThePageMemoryBound) {
  std::vector<std::unique_ptr<WssClient>> pages;
  for (int i = 0; i < 100; ++i) pages.push_back(host_.page());
  std::this_thread::sleep_for(300ms);
  const long start = status_kib(host_.pid(), "VmRSS:");
  std::ofstream("/proc/" + std::to_string(host_.pid()) + "/clear_refs") << "5";
  const std::string text((1 << 20) - (16 << 10), 'x');
  for (auto& page : pages) {
    try {
      page->send_text_start(text, 5s);
    } catch (const std::runtime_error&) {
      // closed by the server
    }
  }
  std::this_thread::sleep_for(1s);
  const long peak = status_kib(host_.pid(), "VmHWM:");
  EXPECT_LT(peak - start, 48 * 1024) << "KiB of peak growth";
  EXPECT_TRUE(host_.wait_for_log("buffer overflow", 50, 10s)) << "pages over the bound closed";
  auto page = host_.page();
  page->send_text("{}");
  EXPECT_EQ(page->read(10s), R"({"error":"Eksik parametreler"})") << "small requests still pass";
  for (auto& held : pages) held->drop();
  pages.clear();
  std::this_thread::sleep_for(2s);
  EXPECT_LT(status_kib(host_.pid(), "VmRSS:") - start, 16 * 1024) << "KiB left after they left";
}

// A PIN sent by a page is nowhere in the server's memory once the page has gone: not in
// the TLS records, the WebSocket layer's read buffer, the message buffer or the parsed request.
TEST_F(HostilePages, APinSentByAPageIsGoneFromMemoryAfterThePageCloses) {
  std::random_device random;
  std::ostringstream marker;
  marker << "pin-" << std::hex << random() << random() << "-end";
  const std::string pin = marker.str();
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"request longer than the layer's read buffer",
       Json{{"pin", pin}, {"note", std::string(20000, 'n')}}.dump()},
      {"short request", Json{{"pin", pin}}.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = host_.page();
    page->send_text(c.request);
    EXPECT_EQ(page->read(10s), R"({"error":"Eksik parametreler"})");
    page->close();
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(occurrences_in_memory(host_.pid(), pin), 0u);
}

}  // namespace
