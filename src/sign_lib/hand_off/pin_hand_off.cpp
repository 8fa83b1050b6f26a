/*
 * Keeps a map from request id to pending entry, shared through a shared_ptr by the waiters and the
 * window. A waiter registers and holds a Registration, which keeps the registry alive and later
 * takes the answer, closes, or removes the entry in its destructor. The window answers by id
 * through confirm, cancel or refuse, which all go through answer(); that stores only the first
 * answer and runs the entry's wake under the mutex. Wake functions that are replaced or erased are
 * moved into locals declared before the lock_guard, so they are destroyed after the mutex is
 * released.
 */
#include "sign_lib/hand_off/pin_hand_off.hpp"

#include <utility>

namespace sign_lib::hand_off {

// The private Passkey limits construction to this function, so every registry is owned by a
// shared_ptr, which shared_from_this in register_request needs.
std::shared_ptr<PinHandOff> PinHandOff::create() { return std::make_shared<PinHandOff>(Passkey{}); }

PinHandOff::Registration PinHandOff::register_request(std::function<void()> wake,
                                                      std::string_view site) {
  std::lock_guard lock(mutex_);
  std::size_t same_site = 0;
  for (const auto& [id, pending] : pending_) {
    if (pending.site == site) ++same_site;
  }
  // Both limits count only entries still in the map, answered or not. With 4 entries of site s
  // present, a fifth for s is refused even when the total is 4. The handle with a null registry
  // makes every Registration call a no-op.
  if (pending_.size() >= kMaxWaitingRequests || same_site >= kMaxWaitingPerSite) {
    return Registration(nullptr, 0);
  }
  RequestId id = next_id_++;
  pending_.emplace(id, Pending{std::move(wake), std::nullopt, std::string(site)});
  return Registration(shared_from_this(), id);
}

void PinHandOff::set_wake(RequestId id, std::function<void()> wake) {
  std::function<void()> old;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  old = std::exchange(it->second.wake, std::move(wake));
  // The new wake is called at once when the answer came before it, so a waker set late still
  // learns of the answer.
  if (it->second.answer && it->second.wake) it->second.wake();
}

bool PinHandOff::answer(RequestId id, HandOffAnswer answer) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  // The first answer wins, and a later confirm, cancel or refuse for the same id returns false.
  if (it == pending_.end() || it->second.answer) return false;
  it->second.answer = std::move(answer);
  if (it->second.wake) it->second.wake();
  return true;
}

bool PinHandOff::confirm(RequestId id, SecretText pin, std::string slot_id,
                         std::string certificate) {
  return answer(id, HandOff{std::move(pin), std::move(slot_id), std::move(certificate)});
}

bool PinHandOff::cancel(RequestId id, std::string reason) {
  return answer(id, HandOffCancelled{std::move(reason)});
}

bool PinHandOff::refuse(RequestId id, std::string reason) {
  return answer(id, HandOffRefused{std::move(reason)});
}

bool PinHandOff::waiting(RequestId id) const {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  return it != pending_.end() && !it->second.answer;
}

std::optional<HandOffAnswer> PinHandOff::remove(RequestId id, bool only_when_answered) {
  std::optional<HandOffAnswer> answer;
  std::function<void()> wake;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  // take_answer leaves an unanswered request waiting, while close and the destructor remove it
  // regardless.
  if (only_when_answered && !it->second.answer) return std::nullopt;
  answer = std::move(it->second.answer);
  wake = std::move(it->second.wake);
  pending_.erase(it);
  return answer;
}

PinHandOff::Registration::Registration(std::shared_ptr<PinHandOff> registry, RequestId id)
    : registry_(std::move(registry)), id_(id) {}

// The moved-from handle's registry_ becomes empty, so its destructor removes nothing.
PinHandOff::Registration::Registration(Registration&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {}

PinHandOff::Registration::~Registration() {
  if (registry_) registry_->remove(id_, false);
}

std::optional<HandOffAnswer> PinHandOff::Registration::take_answer() {
  return registry_ ? registry_->remove(id_, true) : std::nullopt;
}

std::optional<HandOffAnswer> PinHandOff::Registration::close() {
  return registry_ ? registry_->remove(id_, false) : std::nullopt;
}

void PinHandOff::Registration::set_wake(std::function<void()> wake) {
  if (registry_) registry_->set_wake(id_, std::move(wake));
}

}  // namespace sign_lib::hand_off
