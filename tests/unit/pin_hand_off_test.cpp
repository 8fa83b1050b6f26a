// The PIN hand-off: a confirmation reaches the one request it was given for, answers for requests
// that no longer wait are refused, and every PIN copy is wiped.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sign_lib/hand_off/pin_hand_off.hpp"
#include "support/released_secrets.hpp"

namespace {

using sign_lib::SecretText;
using sign_lib::hand_off::HandOff;
using sign_lib::hand_off::HandOffAnswer;
using sign_lib::hand_off::HandOffCancelled;
using sign_lib::hand_off::HandOffRefused;
using sign_lib::hand_off::PinHandOff;

// Gives the confirmed values only when an answer exists and holds a HandOff, so cancel and refusal
// answers give null.
const HandOff* values_of(const std::optional<HandOffAnswer>& answer) {
  return answer ? std::get_if<HandOff>(&*answer) : nullptr;
}

TEST(PinHandOff, AConfirmationReachesItsOwnRequestOnly) {
  auto hand_off = PinHandOff::create();
  int first_woken = 0, second_woken = 0;
  // Each registration takes a wake callback, run when that request's own answer arrives; the
  // counters show which callback ran and how often.
  auto first = hand_off->register_request([&] { ++first_woken; });
  auto second = hand_off->register_request([&] { ++second_woken; });
  EXPECT_TRUE(hand_off->waiting(first.id()));
  EXPECT_TRUE(hand_off->waiting(second.id()));

  // confirm takes the id, PIN, slot and certificate; it wakes only the matching request and
  // removes it from the waiting set.
  EXPECT_TRUE(hand_off->confirm(first.id(), "4821", "7", "MIIB"));
  EXPECT_EQ(first_woken, 1);
  EXPECT_EQ(second_woken, 0);
  EXPECT_FALSE(hand_off->waiting(first.id()));
  EXPECT_TRUE(hand_off->waiting(second.id()));
  // The second request has no answer yet, so take_answer gives an empty optional.
  EXPECT_FALSE(second.take_answer());

  auto answer = first.take_answer();
  const HandOff* values = values_of(answer);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->pin.view(), "4821");
  EXPECT_EQ(values->slot_id, "7");
  EXPECT_EQ(values->certificate, "MIIB");
  EXPECT_FALSE(first.take_answer()) << "an answer is taken once";
}

// "İptal" or "Onayla" without a certificate, and a request the window turns down unasked: each
// ends the request with its reason, and nothing is accepted for it afterwards.
TEST(PinHandOff, ACancelOrARefusalEndsTheRequestWithItsReason) {
  // Each ending runs on a fresh hand-off; it wakes the request once, and every later confirm,
  // cancel or refuse for that id returns false.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "cancelled");
    auto hand_off = PinHandOff::create();
    int woken = 0;
    auto request = hand_off->register_request([&] { ++woken; });
    EXPECT_TRUE(refused ? hand_off->refuse(request.id(), "yok")
                        : hand_off->cancel(request.id(), "iptal"));
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(hand_off->waiting(request.id()));
    EXPECT_FALSE(hand_off->confirm(request.id(), "4821", "7", "MIIB"));
    EXPECT_FALSE(hand_off->cancel(request.id(), "iptal"));
    EXPECT_FALSE(hand_off->refuse(request.id(), "yok"));
    auto answer = request.take_answer();
    ASSERT_TRUE(answer);
    if (refused) {
      ASSERT_TRUE(std::holds_alternative<HandOffRefused>(*answer));
      EXPECT_EQ(std::get<HandOffRefused>(*answer).reason, "yok");
    } else {
      ASSERT_TRUE(std::holds_alternative<HandOffCancelled>(*answer));
      EXPECT_EQ(std::get<HandOffCancelled>(*answer).reason, "iptal");
    }
  }
}

// Every way a request stops waiting; afterwards nothing is accepted for it and the refused
// PIN's copy is zero when released.
TEST(PinHandOff, AnswersForRequestsThatNoLongerWaitAreRefusedAndTheirPinWiped) {
  struct Case {
    std::string name;
    // end brings the request into a state where it no longer waits; the optional lets a case drop
    // the registration entirely.
    std::function<void(PinHandOff&, std::optional<PinHandOff::Registration>&)> end;
  };
  const std::vector<Case> cases = {
      {"never registered", [](auto&, auto& request) { request.reset(); }},
      {"confirmed",
       [](auto& hand_off, auto& request) { hand_off.confirm(request->id(), "1111", "1", "MIIB"); }},
      {"cancelled", [](auto& hand_off, auto& request) { hand_off.cancel(request->id(), "iptal"); }},
      {"answer taken",
       [](auto& hand_off, auto& request) {
         hand_off.confirm(request->id(), "1111", "1", "MIIB");
         request->take_answer();
       }},
      {"closed by its waiter", [](auto&, auto& request) { request->close(); }},
      {"waiter gone", [](auto&, auto& request) { request.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hand_off = PinHandOff::create();
    std::optional<PinHandOff::Registration> request;
    // An arbitrary id that no registration was given; cases that register overwrite it.
    sign_lib::hand_off::RequestId id = 42;
    if (c.name != "never registered") {
      request.emplace(hand_off->register_request({}));
      id = request->id();
    }
    c.end(*hand_off, request);

    // secrets starts after the ending, so it sees only the copy made from the refused SecretText:
    // exactly one released block, five bytes long and all zero.
    ReleasedSecrets secrets;
    EXPECT_FALSE(hand_off->confirm(id, SecretText("4821"), "7", "MIIB"));
    EXPECT_FALSE(hand_off->cancel(id, "iptal"));
    EXPECT_FALSE(hand_off->waiting(id));
    ASSERT_EQ(secrets.released().size(), 1u);
    EXPECT_EQ(secrets.released()[0].size(), 5u);
    EXPECT_TRUE(ReleasedSecrets::all_zero(secrets.released()[0]));
  }
}

// A confirmed PIN stays with the registration; no copy is released until the registration is
// destroyed at the end of the block, and then it is zero.
TEST(PinHandOff, AConfirmationNobodyTakesIsWipedWithTheRequest) {
  auto hand_off = PinHandOff::create();
  ReleasedSecrets secrets;
  {
    auto request = hand_off->register_request({});
    ASSERT_TRUE(hand_off->confirm(request.id(), SecretText("4821"), "7", "MIIB"));
    EXPECT_TRUE(secrets.released().empty());
  }
  ASSERT_EQ(secrets.released().size(), 1u);
  EXPECT_TRUE(ReleasedSecrets::all_zero(secrets.released()[0]));
}

// Ids grow strictly, so an id from a finished request can never match a new one.
TEST(PinHandOff, IdsAreNeverReused) {
  auto hand_off = PinHandOff::create();
  sign_lib::hand_off::RequestId last = 0;
  for (int i = 0; i < 3; ++i) {
    auto request = hand_off->register_request({});
    EXPECT_GT(request.id(), last);
    last = request.id();
  }
}

// A confirmation racing the waiter's give-up: the confirmation is accepted exactly when the
// waiter gets it.
TEST(PinHandOff, AConfirmationIsAcceptedExactlyWhenItsWaiterGetsIt) {
  // Across 1000 rounds a spinning thread's confirm races close(), which returns whatever answer
  // was delivered; confirm must report true exactly when that answer carries values.
  auto hand_off = PinHandOff::create();
  for (int round = 0; round < 1000; ++round) {
    auto request = hand_off->register_request({});
    std::atomic<bool> go{false};
    bool confirmed = false;
    // Spinning on go starts the confirm as close as possible to the main thread's close.
    std::thread window([&] {
      while (!go) {
      }
      confirmed = hand_off->confirm(request.id(), "4821", "7", "MIIB");
    });
    go = true;
    auto answer = request.close();
    window.join();
    ASSERT_EQ(confirmed, values_of(answer) != nullptr) << "round " << round;
  }
}

TEST(PinHandOff, OfManyConcurrentAnswersExactlyOneIsAccepted) {
  auto hand_off = PinHandOff::create();
  // Two confirms and two cancels race for one request; exactly one is accepted, and its answer can
  // then be taken.
  for (int round = 0; round < 200; ++round) {
    auto request = hand_off->register_request({});
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        bool taken = t % 2 == 0 ? hand_off->confirm(request.id(), "4821", std::to_string(t), "MIIB")
                                : hand_off->cancel(request.id(), "iptal");
        if (taken) ++accepted;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(accepted, 1);
    EXPECT_TRUE(request.take_answer());
  }
}

// Waiting requests are bounded per site and in all; a refused request never waits, and a
// place comes free when a waiting request ends.
TEST(PinHandOff, WaitingRequestsAreBoundedPerSiteAndInAll) {
  using sign_lib::hand_off::kMaxWaitingPerSite;
  using sign_lib::hand_off::kMaxWaitingRequests;
  // These limits fix the arithmetic below: four requests from a.test, then twelve from distinct b
  // sites, reach sixteen.
  ASSERT_EQ(kMaxWaitingPerSite, 4u);
  ASSERT_EQ(kMaxWaitingRequests, 16u);
  auto hand_off = PinHandOff::create();
  std::list<PinHandOff::Registration> waiting;
  for (std::size_t i = 0; i < kMaxWaitingPerSite; ++i) {
    waiting.push_back(hand_off->register_request({}, "https://a.test"));
    ASSERT_TRUE(waiting.back().admitted());
  }
  // A request over its site's limit still gets an id but is not admitted, so it never waits and
  // never receives an answer.
  auto fifth = hand_off->register_request({}, "https://a.test");
  EXPECT_FALSE(fifth.admitted());
  EXPECT_FALSE(hand_off->waiting(fifth.id()));
  EXPECT_FALSE(fifth.take_answer());
  for (std::size_t i = waiting.size(); i < kMaxWaitingRequests; ++i) {
    waiting.push_back(hand_off->register_request({}, "https://b" + std::to_string(i) + ".test"));
    ASSERT_TRUE(waiting.back().admitted());
  }
  // With sixteen waiting, a request from a new site is refused as well.
  EXPECT_FALSE(hand_off->register_request({}, "https://c.test").admitted());

  waiting.pop_front();  // one of a.test ends
  // The freed place admits a.test again, since it now has three waiting and the total is back
  // under sixteen.
  EXPECT_TRUE(hand_off->register_request({}, "https://a.test").admitted());
}

}  // namespace
