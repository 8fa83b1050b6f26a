// The life of the pages' requests in the window, without a frame: intake, the order of the
// PIN-entry dialogs, pages that leave, and the answers that reach the signing server.
#include "app/state/pin_requests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using app::state::PinRequests;
using sign_lib::hand_off::HandOff;
using sign_lib::hand_off::HandOffAnswer;
using sign_lib::hand_off::HandOffCancelled;
using sign_lib::hand_off::HandOffRefused;
using sign_lib::hand_off::PinHandOff;
using sign_lib::protocol::CertificateInfo;
using Confirmation = PinRequests::Confirmation;

// Builds a listed certificate from only its slot and base64 body; every other field keeps its
// default, so a test that needs a key type sets it on the result afterwards.
CertificateInfo certificate(std::string slot_id, std::string base64) {
  return CertificateInfo{.slot_id = std::move(slot_id), .base64 = std::move(base64)};
}

// Three listed certificates, two of them on slot 9.
std::vector<CertificateInfo> three_certificates() {
  // The order decides which certificate intake chooses: naming nothing gives "AAAA", the first
  // entry; naming slot 9 alone gives "BBBB", the first on that slot; reaching "CCCC" takes naming
  // both slot 9 and that certificate.
  return {certificate("7", "AAAA"), certificate("9", "BBBB"), certificate("9", "CCCC")};
}

// The PIN field is empty and every byte it held is zero.
bool wiped(app::state::PinText& pin) {
  // Every byte up to capacity is read, not just up to size, so a field that only had its length
  // reset while its old bytes remained would not pass as wiped.
  const char* bytes = pin.buffer();
  return pin.empty() && std::all_of(bytes, bytes + pin.capacity(), [](char c) { return c == 0; });
}

// Why the window ended the request unsigned, when it ended it so.
template <class Ending>
std::optional<std::string> ended_with(PinHandOff::Registration& registration) {
  // The answer is read once here, and the result is nullopt both when no answer has arrived and
  // when the answer holds another alternative, such as a HandOff where a refusal was expected;
  // either way, a comparison with a reason text fails.
  const auto answer = registration.take_answer();
  const auto* ending = answer ? std::get_if<Ending>(&*answer) : nullptr;
  return ending ? std::optional(ending->reason) : std::nullopt;
}

// `requests` holds the same `hand_off` the tests register with, so an answer PinRequests posts
// reaches the registration the test holds; `listed` is passed at each intake, so a test can change
// it before a page arrives.
struct PinRequestsTest : ::testing::Test {
  std::shared_ptr<PinHandOff> hand_off = PinHandOff::create();
  PinRequests requests{hand_off};
  std::vector<CertificateInfo> listed = three_certificates();

  // A page's request that waits, as its connection registers it, and its notice taken.
  PinHandOff::Registration page(std::optional<std::string> slot_id = std::nullopt,
                                std::optional<std::string> named = std::nullopt,
                                bool taken = true) {
    // The registration is made first so that the notice carries an id the hand-off knows; with
    // `taken` false the window never sees it, which lets a test close the page before its notice
    // arrives.
    auto registration = hand_off->register_request({});
    if (taken) {
      // EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a function that returns a
      // value; a refused intake is reported, and the registration is still returned.
      EXPECT_TRUE(requests.take({registration.id(), "https://a.test", slot_id, named}, listed));
    }
    return registration;
  }

  sign_lib::hand_off::RequestId open_id() const {
    // Yields 0 when no dialog is open, so a comparison with a registration id fails instead of
    // dereferencing an empty result.
    return requests.open_request() ? requests.open_request()->request.id : 0;
  }
};

// Every case registers a fresh page on the same PinRequests; a refused case leaves the queue
// empty, and a waiting case is confirmed before the next one runs, so cases cannot see each
// other's requests.
TEST_F(PinRequestsTest, IntakeRefusesWhatIsNotListedAndKeepsTheChosenCertificate) {
  struct Case {
    const char* name;
    std::optional<std::string> slot_id, named;
    const char* refusal;     // the page's answer at intake, or none
    const char* signs_with;  // the chosen certificate, when it waits
  };
  // Naming "CCCC" with slot 7 is refused even though "CCCC" is listed, because it sits on slot 9:
  // the slot and the certificate must match the same entry.
  const Case cases[] = {
      {"nothing named", {}, {}, nullptr, "AAAA"},
      {"a slot", "9", {}, nullptr, "BBBB"},
      {"a certificate in its slot", "9", "CCCC", nullptr, "CCCC"},
      {"a slot not listed", "5", {}, "İstenen slot listede bulunamadı.", nullptr},
      {"a certificate not listed", {}, "DDDD", "İstenen sertifika listede bulunamadı.", nullptr},
      {"a certificate in another slot", "7", "CCCC", "İstenen sertifika listede bulunamadı.",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto registration = hand_off->register_request({});
    const bool waits =
        requests.take({registration.id(), "https://a.test", c.slot_id, c.named}, listed);
    // take returns true exactly when the request is kept to wait for a dialog, and false when it
    // was answered at intake.
    EXPECT_EQ(waits, c.refusal == nullptr);
    if (c.refusal) {
      EXPECT_EQ(ended_with<HandOffRefused>(registration), c.refusal);
      // A refused request is answered at once and never queued, so no dialog can follow it.
      EXPECT_EQ(requests.queued(), 0U);
      EXPECT_FALSE(requests.open_next());
      continue;
    }
    // The choice is the dialog's from intake on: a list refreshed meanwhile does not change it.
    const std::vector<CertificateInfo> before = std::exchange(listed, {});
    ASSERT_TRUE(requests.open_next());
    ASSERT_TRUE(requests.open_request()->certificate);
    EXPECT_EQ(requests.open_request()->certificate->base64, c.signs_with);
    // A non-empty PIN is needed; with one, confirm posts the chosen certificate's base64 to the
    // waiting registration as a HandOff.
    requests.pin_entry().assign("1234");
    ASSERT_EQ(requests.confirm(), Confirmation::handed_over);
    const auto answer = registration.take_answer();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<HandOff>(*answer));
    EXPECT_EQ(std::get<HandOff>(*answer).certificate, c.signs_with);
    listed = before;
  }
}

TEST_F(PinRequestsTest, ANoticeOfAPageThatLeftIsDropped) {
  // The page closes before its notice is taken, so intake finds it gone, returns false and queues
  // nothing.
  auto gone = page({}, {}, /*taken=*/false);
  gone.close();
  EXPECT_FALSE(requests.take({gone.id(), "https://a.test"}, listed));
  EXPECT_EQ(requests.queued(), 0U);
  EXPECT_FALSE(requests.open_next());
}

// Only the RSA key and the RSA-PSS kind demand a 32-byte hash; EC and the last kind pass 16 or 64
// bytes unchanged.
TEST_F(PinRequestsTest, AHashTheChosenRsaKeyCannotSignIsRefusedAtIntake) {
  struct Case {
    const char* key_type;
    std::size_t hash_size;
    const char* refusal;  // or none: it waits for the dialog
  };
  const Case cases[] = {
      {"RSA", 32, nullptr},
      {"RSA", 16, "RSA anahtarıyla imzalanacak hash 32 bayt (SHA-256) olmalı; gelen hash 16 bayt."},
      {"RSA", 64, "RSA anahtarıyla imzalanacak hash 32 bayt (SHA-256) olmalı; gelen hash 64 bayt."},
      {"UNKNOWN (1.2.840.113549.1.1.10)", 32, nullptr},  // RSA-PSS
      {"UNKNOWN (1.2.840.113549.1.1.10)", 20,
       "RSA anahtarıyla imzalanacak hash 32 bayt (SHA-256) olmalı; gelen hash 20 bayt."},
      {"EC", 16, nullptr},
      {"EC", 64, nullptr},
      {"UNKNOWN (1.3.101.112)", 64, nullptr},  // Ed25519
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key_type) + " " + std::to_string(c.hash_size));
    // A single listed certificate, so intake has only this one to choose and its key type alone
    // decides whether the size is accepted.
    listed = {certificate("7", "AAAA")};
    listed.front().key_type = c.key_type;
    auto registration = hand_off->register_request({});
    // The notice carries only the hash's size, not the hash itself, which is enough for the window
    // to refuse a wrong length before a PIN is asked.
    sign_lib::hand_off::PinRequest notice{registration.id(), "https://a.test"};
    notice.hash_size = c.hash_size;
    EXPECT_EQ(requests.take(notice, listed), c.refusal == nullptr);
    if (c.refusal) {
      EXPECT_EQ(ended_with<HandOffRefused>(registration), c.refusal);
      EXPECT_EQ(requests.queued(), 0U);
    } else {
      // The request waits, so the hand-off still lists it; drop_departed here finds the page still
      // open and drops nothing.
      EXPECT_TRUE(hand_off->waiting(registration.id()));
      EXPECT_EQ(requests.queued(), 1U);
      requests.drop_departed();
    }
    // Closing the page and then dropping departed requests empties the queue, so the next case
    // starts from a count of zero.
    registration.close();
    requests.drop_departed();
  }
}

// Requests queue in the order their notices were taken, and only one dialog is open at a time.
TEST_F(PinRequestsTest, OneDialogAtATimeOldestFirst) {
  auto first = page();
  auto second = page();
  auto third = page();
  EXPECT_EQ(requests.queued(), 3U);
  EXPECT_FALSE(requests.pin_entry_open());
  // Opening takes the oldest request off the queue; a second open_next returns false while that
  // dialog is still showing.
  ASSERT_TRUE(requests.open_next());
  EXPECT_EQ(open_id(), first.id());
  EXPECT_FALSE(requests.open_next());  // one at a time
  EXPECT_EQ(open_id(), first.id());
  // cancel answers the open request and frees the dialog, which is what lets the next open_next go
  // ahead.
  requests.cancel();
  ASSERT_TRUE(requests.open_next());
  EXPECT_EQ(open_id(), second.id());
  requests.cancel();
  ASSERT_TRUE(requests.open_next());
  EXPECT_EQ(open_id(), third.id());
  // queued counts only requests still waiting for a dialog; once the third is showing, the count
  // is zero.
  EXPECT_EQ(requests.queued(), 0U);
}

TEST_F(PinRequestsTest, PagesThatLeaveAreDroppedQueuedOrOpen) {
  auto first = page();
  auto second = page();
  auto third = page();
  ASSERT_TRUE(requests.open_next());
  requests.pin_entry().assign("4321");
  // The queued page leaves while another page's dialog is open: drop_departed returns false
  // because the open dialog is untouched, the count goes from 2 to 1, and the typed PIN stays.
  second.close();  // queued
  EXPECT_FALSE(requests.drop_departed());
  EXPECT_EQ(requests.queued(), 1U);
  EXPECT_EQ(requests.pin_entry().view(), "4321");

  // The page of the open dialog leaves: drop_departed returns true, closes the dialog and wipes
  // what was typed.
  first.close();  // open
  EXPECT_TRUE(requests.drop_departed());
  EXPECT_FALSE(requests.pin_entry_open());
  EXPECT_TRUE(wiped(requests.pin_entry()));
  ASSERT_TRUE(requests.open_next());
  EXPECT_EQ(open_id(), third.id());
  // The dialog that follows starts with an empty field and never shows the earlier PIN.
  EXPECT_TRUE(requests.pin_entry().empty());
}

// A page that leaves after the frame dropped the departed ones and before the dialog opens is
// passed over: no dialog opens for it, and none at all when no other page waits.
TEST_F(PinRequestsTest, TheDialogNeverOpensForAPageThatLeft) {
  // The first page leaves without any call to drop_departed; open_next itself skips it, opens the
  // second and removes the skipped request from the queue.
  auto first = page();
  auto second = page();
  first.close();
  ASSERT_TRUE(requests.open_next());
  EXPECT_EQ(open_id(), second.id());
  EXPECT_EQ(requests.queued(), 0U);

  requests.cancel();
  // The only waiting page has left, so open_next opens nothing and the queue ends empty.
  auto third = page();
  third.close();
  EXPECT_FALSE(requests.open_next());
  EXPECT_FALSE(requests.pin_entry_open());
  EXPECT_EQ(requests.queued(), 0U);
}

TEST_F(PinRequestsTest, OnaylaHandsThePinToTheOpenRequestOnlyAndWipesIt) {
  // Slot "9" alone is named, so the answer should carry slot "9" and the slot's first certificate,
  // "BBBB".
  auto first = page("9");
  auto second = page();
  ASSERT_TRUE(requests.open_next());

  // An empty field: nothing happens.
  EXPECT_EQ(requests.confirm(), Confirmation::ignored);
  // ignored leaves the dialog open and the request unanswered.
  EXPECT_TRUE(requests.pin_entry_open());
  EXPECT_TRUE(hand_off->waiting(first.id()));

  requests.pin_entry().assign("1234");
  // handed_over closes the dialog and wipes the field, yet the answer still reads "1234": the PIN
  // it carries lives apart from the wiped field.
  EXPECT_EQ(requests.confirm(), Confirmation::handed_over);
  EXPECT_FALSE(requests.pin_entry_open());
  EXPECT_TRUE(wiped(requests.pin_entry()));
  const auto answer = first.take_answer();
  ASSERT_TRUE(answer);
  const auto* values = std::get_if<HandOff>(&*answer);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->pin.view(), "1234");
  EXPECT_EQ(values->slot_id, "9");
  EXPECT_EQ(values->certificate, "BBBB");
  // The second page is neither answered nor dropped; only the open request receives the PIN.
  EXPECT_TRUE(hand_off->waiting(second.id()));
  EXPECT_FALSE(second.take_answer());
}

TEST_F(PinRequestsTest, IptalCancelsTheOpenRequestAndWipesThePin) {
  auto first = page();
  auto second = page();
  ASSERT_TRUE(requests.open_next());
  // cancel both answers the open request with HandOffCancelled and wipes the PIN typed so far.
  requests.pin_entry().assign("99");
  requests.cancel();
  EXPECT_FALSE(requests.pin_entry_open());
  EXPECT_TRUE(wiped(requests.pin_entry()));
  EXPECT_EQ(ended_with<HandOffCancelled>(first), "Kullanıcı PIN girişini iptal etti.");
  EXPECT_TRUE(hand_off->waiting(second.id()));
}

TEST_F(PinRequestsTest, OnaylaWithNothingListedEndsTheRequestWithTheNoCardWords) {
  // With nothing listed, a page that names nothing is still taken, but its dialog holds no
  // certificate.
  listed.clear();
  auto request = page();
  ASSERT_TRUE(requests.open_next());
  EXPECT_FALSE(requests.open_request()->certificate);
  requests.pin_entry().assign("1234");
  // With no certificate, confirm does not hand the PIN over; it ends the request cancelled and
  // wipes the field.
  EXPECT_EQ(requests.confirm(), Confirmation::no_card);
  EXPECT_FALSE(requests.pin_entry_open());
  EXPECT_TRUE(wiped(requests.pin_entry()));
  EXPECT_EQ(ended_with<HandOffCancelled>(request), "Takılı E-imza Bulunamadı");
}

TEST_F(PinRequestsTest, AStatusClosesOnlyTheDialogOfItsOwnRequest) {
  auto request = page();
  ASSERT_TRUE(requests.open_next());
  requests.pin_entry().assign("55");
  // A status for another request, or one with no request id, leaves the dialog and the typed PIN
  // as they were.
  EXPECT_FALSE(requests.close_for_status(request.id() + 100));
  EXPECT_FALSE(requests.close_for_status(std::nullopt));  // the window's own outcome
  EXPECT_TRUE(requests.pin_entry_open());
  EXPECT_EQ(requests.pin_entry().view(), "55");
  // Only a status for the open request's own id closes the dialog and wipes the field; repeating
  // it finds nothing open and returns false.
  EXPECT_TRUE(requests.close_for_status(request.id()));
  EXPECT_FALSE(requests.pin_entry_open());
  EXPECT_TRUE(wiped(requests.pin_entry()));
  EXPECT_FALSE(requests.close_for_status(request.id()));
}

// The logo closes the dialog; its request gets no answer and its dialog does not come back.
TEST_F(PinRequestsTest, ClosingLeavesTheRequestUnanswered) {
  auto request = page();
  ASSERT_TRUE(requests.open_next());
  requests.pin_entry().assign("12");
  // close wipes and hides the dialog but posts no answer, so the page keeps waiting; its request
  // has also left the queue, so open_next does not bring it back.
  requests.close();
  EXPECT_FALSE(requests.pin_entry_open());
  EXPECT_TRUE(wiped(requests.pin_entry()));
  EXPECT_TRUE(hand_off->waiting(request.id()));
  EXPECT_FALSE(request.take_answer());
  EXPECT_FALSE(requests.open_next());
}

}  // namespace
