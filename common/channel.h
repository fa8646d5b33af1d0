// Multi-producer, single-consumer channels, unbounded or bounded.
// A send succeeds as every Result does; after the receiver is gone it fails, its error handing the
// message back. A receive after every sender is gone and the queue is drained reports the channel
// as disconnected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.h"

namespace kestil {

inline constexpr const char* kClosedChannelText = "sending on a closed channel";

template <class T>
struct SendError {
    T message;  // the message that could not be delivered
};

// `Timeout` also stands for "nothing there right now" in `try_recv`, which doesn't wait.
enum class RecvStatus { Ok, Timeout, Disconnected };

namespace detail {
// The one object both ends share through a `shared_ptr`. The mutex guards all other fields once
// the channel is in use; `capacity` is set before either end exists.
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> queue;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    // No `attach` here: the source's pointer becomes null, so its place in the sender count simply
    // passes to this object.
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    // Taking the argument by value serves copy and move alike. It already carries its own count,
    // which moves in with the pointer, and self-assignment works because the copy keeps the state
    // alive through `detach`.
    Sender& operator=(Sender o) noexcept {
        detach();
        state_ = std::move(o.state_);
        return *this;
    }
    ~Sender() { detach(); }

    bool valid() const { return state_ != nullptr; }

    // Blocks while a bounded channel is full. Fails when the receiver is gone.
    Result<void, SendError<T>> send(T message) {
        // A default-constructed or moved-from sender has no channel and fails as if the receiver
        // were gone.
        if (!state_) return err(SendError<T>{std::move(message)});
        std::unique_lock<std::mutex> l(state_->mutex);
        state_->not_full.wait(l, [&] {
            // A closed receiver also ends the wait; otherwise a sender blocked on a full queue
            // would sleep forever.
            return !state_->receiver_alive || state_->capacity == 0 || state_->queue.size() < state_->capacity;
        });
        if (!state_->receiver_alive) return err(SendError<T>{std::move(message)});
        state_->queue.push_back(std::move(message));
        // Unlocked before the notify, so the woken receiver doesn't run straight into a held
        // mutex.
        l.unlock();
        state_->not_empty.notify_one();
        return {};
    }

    // Never blocks; fails on a full bounded channel too (full() tells which).
    Result<void, SendError<T>> try_send(T message, bool* full = nullptr) {
        // Reset first, so a failure with `full` still false means the channel is closed.
        if (full) *full = false;
        if (!state_) return err(SendError<T>{std::move(message)});
        std::unique_lock<std::mutex> l(state_->mutex);
        if (!state_->receiver_alive) return err(SendError<T>{std::move(message)});
        if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) {
            if (full) *full = true;
            return err(SendError<T>{std::move(message)});
        }
        state_->queue.push_back(std::move(message));
        l.unlock();
        state_->not_empty.notify_one();
        return {};
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard<std::mutex> l(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        {
            std::lock_guard<std::mutex> l(state_->mutex);
            --state_->senders;
        }
        // A receiver blocked on an empty queue must wake to see that the last sender has gone.
        state_->not_empty.notify_all();
        // Done after the lock's scope has ended, since dropping the last reference destroys the
        // mutex too.
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        // The old channel is closed first, so its senders learn that nobody reads any more.
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks until a message arrives; nullopt once every sender is gone and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock<std::mutex> l(state_->mutex);
        // Queued messages win over disconnection: what was sent before the last sender left is
        // still delivered.
        state_->not_empty.wait(l, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop(l);
    }

    RecvStatus recv_timeout(std::chrono::steady_clock::duration timeout, T& out) {
        std::unique_lock<std::mutex> l(state_->mutex);
        bool ready = state_->not_empty.wait_for(
            l, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!ready) return RecvStatus::Timeout;
        auto v = pop(l);
        // The wait ended without a timeout and the queue is empty, so every sender is gone.
        if (!v) return RecvStatus::Disconnected;
        out = std::move(*v);
        return RecvStatus::Ok;
    }

    RecvStatus try_recv(T& out) {
        std::unique_lock<std::mutex> l(state_->mutex);
        if (state_->queue.empty()) return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
        // The queue was checked under this same lock, so `pop` must return a value.
        out = std::move(*pop(l));
        return RecvStatus::Ok;
    }

    std::size_t pending() const {
        std::lock_guard<std::mutex> l(state_->mutex);
        return state_->queue.size();
    }

    // Drops undelivered messages and makes later sends fail. Calling it again does nothing, as the
    // pointer is null by then.
    void close() {
        if (!state_) return;
        {
            std::lock_guard<std::mutex> l(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
        // All blocked senders are woken, since each of them has to fail, not just one.
        state_->not_full.notify_all();
        state_.reset();
    }

private:
    // Called with the lock held. It comes back unlocked when a message was taken, but still locked
    // when the queue was empty.
    std::optional<T> pop(std::unique_lock<std::mutex>& l) {
        if (state_->queue.empty()) return std::nullopt;
        T v = std::move(state_->queue.front());
        state_->queue.pop_front();
        l.unlock();
        // One message out frees one slot, so waking one sender is enough.
        state_->not_full.notify_one();
        return v;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity 0 makes an unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    // `Sender`'s constructor brings the sender count to 1 before the receiver can be used.
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestil
