#include "support/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvel {
namespace {

int& TheThreadCount() {
  static int count = 1;
  return count;
}

uint64_t& TheMemoryBudget() {
  static uint64_t bytes = 0;
  return bytes;
}

}  // namespace

int ParseThreadCount(const char* text, int fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return fallback;
    value = std::min<long long>(value * 10 + (*c - '0'), kMaxThreads);
  }
  return value == 0 ? fallback : static_cast<int>(value);
}

int CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxThreads));
}

int ThreadCountFromEnvironment() { return ParseThreadCount(std::getenv("QUORVEL_THREADS"), CoreCount()); }

int ThreadCount() { return TheThreadCount(); }

void SetThreadCount(int count) { TheThreadCount() = std::clamp(count, 1, kMaxThreads); }

uint64_t ParseMemoryBudget(const char* text) {
  constexpr uint64_t kMostMiB = uint64_t{1} << 32;
  if (text == nullptr || *text == '\0') return 0;
  uint64_t mib = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    mib = std::min<uint64_t>(mib * 10 + static_cast<uint64_t>(*c - '0'), kMostMiB);
  }
  return mib << 20;
}

uint64_t MemoryBudgetFromEnvironment() { return ParseMemoryBudget(std::getenv("QUORVEL_MEMORY")); }

void SetMemoryBudget(uint64_t bytes) { TheMemoryBudget() = bytes; }

uint64_t MemoryBudgetFor(const std::vector<uint64_t>& sizes) {
  if (TheMemoryBudget() != 0) return TheMemoryBudget();
  const uint64_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  return std::max(kDefaultMemoryBudget, largest > UINT64_MAX / 2 ? UINT64_MAX : 2 * largest);
}

struct OrderedWork::State {
  std::vector<uint64_t> sizes;
  uint64_t budget = 0;
  Run run;
  std::function<void(size_t)> free_item;

  std::mutex mutex;
  std::condition_variable item_done;   // the caller waits for its item
  std::condition_variable work_ready;  // workers wait for an item let in
  std::vector<size_t> waiting;         // let in, not started: a heap, largest on top
  std::deque<size_t> retired;          // finished, to be freed by a worker
  std::deque<std::function<void()>> frees;  // buffers to be freed by a worker
  size_t next_in = 0;                  // the next item to let in
  size_t held_items = 0;               // let in and not yet released
  uint64_t held_bytes = 0;
  size_t first_failure = SIZE_MAX;     // no item after it is started
  bool stopping = false;               // the caller leaves
  bool keep_order = false;             // some workers take the earliest item
  std::vector<char> done;              // per item
  std::vector<char> again;             // per item: to be done again at its turn
  std::vector<char> part_ready;        // per item: its run announced a part
  std::vector<char> part_offered;      // per item: that part given to the caller
  std::vector<char> offered;           // per item: given to the caller whole
  std::vector<std::exception_ptr> failures;  // per item
  std::vector<std::thread> workers;

  // Heap order: the larger item on top; of two alike, the earlier.
  bool Before(size_t a, size_t b) const {
    return sizes[a] != sizes[b] ? sizes[a] < sizes[b] : a > b;
  }

  // Lets items in, in list order, while the budget and the count allow.
  void LetIn() {
    const size_t end = std::min(sizes.size(), first_failure);
    while (next_in < end && held_items < kMaxItemsAhead &&
           (held_items == 0 || held_bytes + sizes[next_in] <= budget)) {
      held_bytes += sizes[next_in];
      ++held_items;
      waiting.push_back(next_in++);
      std::push_heap(waiting.begin(), waiting.end(), [this](size_t a, size_t b) { return Before(a, b); });
    }
  }

  // The earliest item waiting, for the worker that keeps the caller fed.
  std::optional<size_t> TakeEarliest() {
    if (waiting.empty()) return std::nullopt;
    const auto at = std::min_element(waiting.begin(), waiting.end());
    const size_t item = *at;
    if (item >= first_failure) return std::nullopt;
    waiting.erase(at);
    std::make_heap(waiting.begin(), waiting.end(), [this](size_t a, size_t b) { return Before(a, b); });
    return item;
  }

  // The largest item waiting; items after a failure are dropped unstarted.
  std::optional<size_t> TakeLargest() {
    while (!waiting.empty()) {
      std::pop_heap(waiting.begin(), waiting.end(), [this](size_t a, size_t b) { return Before(a, b); });
      const size_t item = waiting.back();
      waiting.pop_back();
      if (item < first_failure) return item;
    }
    return std::nullopt;
  }

  // What the caller waiting for `item` may work on: a later item done
  // before any part, as finishing one is the work its turn would do anyway,
  // while work on a part is done ahead and partly again at the turn.
  std::optional<Offer> NextOffer(size_t item) {
    // Only items let in can be ready; none after a failure is used.
    const size_t end = std::min(next_in, first_failure);
    for (size_t later = item + 1; later < end; ++later) {
      if (done[later] != 0 && offered[later] == 0 && !failures[later] && again[later] == 0) {
        offered[later] = 1;
        return Offer{later, true};
      }
    }
    // Of the parts, the largest item's first: it is done last, and what is
    // left of its work then is what the run waits for at the end.
    std::optional<size_t> largest;
    for (size_t later = item + 1; later < end; ++later) {
      if (done[later] == 0 && part_ready[later] != 0 && part_offered[later] == 0 &&
          (!largest || sizes[later] > sizes[*largest])) {
        largest = later;
      }
    }
    if (!largest) return std::nullopt;
    part_offered[*largest] = 1;
    return Offer{*largest, false};
  }

  // The item's bytes are free: more may be let in.
  void ReleaseHeld(size_t item) {
    held_bytes -= sizes[item];
    --held_items;
    LetIn();
  }

  // Workers stay until the caller leaves, as items it retires come to the end.
  void Work(bool in_order) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work_ready.wait(lock, [this] {
        return stopping || !waiting.empty() || !retired.empty() || !frees.empty();
      });
      if (!frees.empty()) {
        std::function<void()> free = std::move(frees.front());
        frees.pop_front();
        lock.unlock();
        free();
        free = nullptr;  // what it holds goes here too
        lock.lock();
        continue;
      }
      if (!retired.empty()) {
        const size_t item = retired.front();
        retired.pop_front();
        lock.unlock();
        if (free_item) free_item(item);
        lock.lock();
        ReleaseHeld(item);
        work_ready.notify_all();
        continue;
      }
      if (stopping) return;
      std::optional<size_t> item = in_order ? TakeEarliest() : std::nullopt;
      if (!item) item = TakeLargest();
      if (!item) continue;
      lock.unlock();

      // A stop raised by the work belongs to the item's turn: it is carried
      // to the caller and raised there, not handled here.
      std::exception_ptr failure;
      bool out_of_memory = false;
      try {
        run(*item, PartNotice(this, *item));
      } catch (const std::bad_alloc&) {
        // Memory that others ahead hold now may be free at the item's turn:
        // the caller does it again then, as the serial run would.
        out_of_memory = true;
      } catch (...) {
        failure = std::current_exception();
      }

      lock.lock();
      failures[*item] = failure;
      again[*item] = out_of_memory ? 1 : 0;
      done[*item] = 1;
      // Nothing after a failed item is ever used: take no later one.
      if (failure) first_failure = std::min(first_failure, *item);
      item_done.notify_all();
      if (failure) work_ready.notify_all();
    }
  }
};

OrderedWork::OrderedWork(std::vector<uint64_t> sizes, uint64_t budget, int threads, Run run,
                         std::function<void(size_t)> free_item, bool keep_order)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  const size_t count = sizes.size();
  state.sizes = std::move(sizes);
  state.budget = budget;
  state.run = std::move(run);
  state.free_item = std::move(free_item);
  state.keep_order = keep_order;
  state.done.assign(count, 0);
  state.again.assign(count, 0);
  state.part_ready.assign(count, 0);
  state.part_offered.assign(count, 0);
  state.offered.assign(count, 0);
  state.failures.assign(count, nullptr);
  state.waiting.reserve(std::min(count, kMaxItemsAhead));
  state.LetIn();
  const size_t workers = std::min(count, static_cast<size_t>(std::max(threads, 1)));
  // Room for every handle first: nothing may fail once a thread runs.
  state.workers.reserve(workers);
  // A quarter of them keep to the order when asked (at least one).
  const size_t in_order_workers = state.keep_order ? (workers + 3) / 4 : 0;
  for (size_t i = 0; i < workers; ++i) {
    try {
      const bool in_order = i < in_order_workers;
      state.workers.emplace_back([&state, in_order] { state.Work(in_order); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: those started do the work
    }
  }
}

OrderedWork::~OrderedWork() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stopping = true;
  }
  state.work_ready.notify_all();
  for (std::thread& worker : state.workers) worker.join();
}

void OrderedWork::Await(size_t item) {
  State& state = *state_;
  if (state.workers.empty()) {
    // No thread could be started: the caller does each item at its turn.
    state.run(item, PartNotice());
    return;
  }
  std::unique_lock<std::mutex> lock(state.mutex);
  state.item_done.wait(lock, [&] { return state.done[item] != 0; });
  if (state.failures[item]) std::rethrow_exception(state.failures[item]);
  if (state.again[item] != 0) {
    lock.unlock();
    state.run(item, PartNotice());
  }
}

void OrderedWork::PartNotice::operator()() const {
  if (state_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->part_ready[item_] = 1;
  }
  state_->item_done.notify_all();
}

std::optional<OrderedWork::Offer> OrderedWork::AwaitOrOffer(size_t item) {
  State& state = *state_;
  if (state.workers.empty()) {
    Await(item);
    return std::nullopt;
  }
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
      if (state.done[item] != 0) break;
      if (const std::optional<Offer> offer = state.NextOffer(item)) return offer;
      state.item_done.wait(lock);
    }
  }
  Await(item);
  return std::nullopt;
}

void OrderedWork::Release(size_t item) {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.ReleaseHeld(item);
  }
  state.work_ready.notify_all();
}

void OrderedWork::FreeOnAWorker(std::function<void()> free) {
  State& state = *state_;
  if (state.workers.empty()) {
    free();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.frees.push_back(std::move(free));
  }
  state.work_ready.notify_one();
}

void OrderedWork::Retire(size_t item) {
  State& state = *state_;
  if (state.workers.empty()) {
    if (state.free_item) state.free_item(item);
    Release(item);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.retired.push_back(item);
  }
  state.work_ready.notify_one();
}

}  // namespace quorvel
