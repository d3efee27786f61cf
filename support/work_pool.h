// Work spread over threads, results used in order.
//
// A mode that handles a list of files one after another can let worker
// threads read and compress the coming files, the largest first, while the
// calling thread writes the results and messages of the earlier ones,
// strictly in list order. The workers only prepare; everything the user can
// see (files written, status lines, the stop that ends the run) happens on
// the calling thread, at the item's turn, so a run looks exactly as if one
// thread had done it all. While it waits for a worker, the calling thread
// may do work of later turns that nothing can see before them (a new file
// written beside its destination and moved into place at its turn).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel {

// The most threads a run uses, whatever it is asked for.
inline constexpr int kMaxThreads = 64;

// The count QUORVEL_THREADS asks for: a whole number from 1 up, at most
// kMaxThreads (a larger one counts as kMaxThreads). Anything else (unset,
// empty, 0, a sign, other characters) gives `fallback`.
int ParseThreadCount(const char* text, int fallback);

// The machine's core count, at most kMaxThreads; 1 when it cannot tell.
int CoreCount();

// The count the environment asks for: QUORVEL_THREADS, or else the core count.
int ThreadCountFromEnvironment();

// The thread count the modes spread their work over. It is 1 (no threads at
// all) until set; the program sets it from the environment when it starts.
int ThreadCount();
void SetThreadCount(int count);

// The bytes a run may hold in items prepared ahead: QUORVEL_MEMORY (in MiB)
// when set, else 64 MiB or twice the largest item, whichever is more.
inline constexpr uint64_t kDefaultMemoryBudget = uint64_t{64} << 20;
// The most items held ahead, whatever their bytes: each may hold an open
// file.
inline constexpr size_t kMaxItemsAhead = 256;

// The budget QUORVEL_MEMORY asks for, in bytes: a whole number of MiB from
// 1 up (a larger one than 2^32 counts as 2^32). Anything else (unset, empty,
// 0, a sign, other characters) gives 0: no budget asked for.
uint64_t ParseMemoryBudget(const char* text);

// The budget the environment asks for (0: none); set once when the program
// starts, like the thread count, and read by MemoryBudgetFor.
void SetMemoryBudget(uint64_t bytes);
uint64_t MemoryBudgetFromEnvironment();

// The budget for a run over items of `sizes` bytes each.
uint64_t MemoryBudgetFor(const std::vector<uint64_t>& sizes);

// The scheduling behind RunInOrder, apart from the results' type. Items are
// let in in list order while the bytes of the items let in and not yet
// released stay within the budget (an item larger than the budget is let in
// only when nothing else is held, and so runs alone) and they are at most
// kMaxItemsAhead. Worker threads take the largest item let in that no one
// has started, the earlier one of two of a size, and run `run(item)`. As
// items are let in in list order, the caller's next item is always let in
// once the items before it are released. With `keep_order` a quarter of the
// workers (one at least) take the earliest item let in instead, so that the
// caller's turns go on beside the large items rather than after them.
class OrderedWork {
 private:
  struct State;

 public:
  // Given to the run of an item: calling it tells the caller that a part of
  // the item's result (the input read, say) is ready before the whole, so
  // that AwaitOrOffer can offer it. Does nothing outside a worker.
  class PartNotice {
   public:
    PartNotice() = default;
    void operator()() const;

   private:
    friend struct State;
    PartNotice(State* state, size_t item) : state_(state), item_(item) {}
    State* state_ = nullptr;
    size_t item_ = 0;
  };
  using Run = std::function<void(size_t item, const PartNotice& part_ready)>;

  OrderedWork(std::vector<uint64_t> sizes, uint64_t budget, int threads, Run run,
              std::function<void(size_t)> free_item = {}, bool keep_order = false);
  // Stops the workers after their current item (and the items retired) and
  // waits for them.
  ~OrderedWork();
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Waits until `item` (the next one in order) is done. What its run raised
  // is raised again here (once an item has failed, no worker takes a later
  // one); a run that ran out of memory is made again here, on the caller.
  void Await(size_t item);
  // A later item the caller may work on while it waits: its part announced
  // by its run, or (`whole`) the item done.
  struct Offer {
    size_t item;
    bool whole;
  };
  // Await, except that while `item` is not done, an offer of a later item
  // is returned, each part and each whole item once: a whole item before
  // any part, the earliest whole item first and the largest item's part
  // first; a part not at all when the whole is done first; none of an item
  // that failed. nullopt once `item` is done.
  std::optional<Offer> AwaitOrOffer(size_t item);
  // The caller is done with `item`: its bytes are free for the items after.
  void Release(size_t item);
  // The caller is done with `item`, whose bytes `free_item(item)` gives
  // back: a worker does that, then releases it, while the caller goes on
  // (the caller itself when no worker runs). Workers free before they
  // prepare, so the budget opens again soon; the last ones are freed before
  // the workers stop.
  void Retire(size_t item);
  // Runs `free` (and destroys it) on a worker, while the caller goes on (the
  // caller itself when no worker runs): for buffers the caller is done with
  // before the item's turn. Like retired items, before the workers stop.
  void FreeOnAWorker(std::function<void()> free);

 private:
  std::unique_ptr<State> state_;
};

// Runs prepare(i) for each item i of `sizes` (the bytes its result holds, as
// far as the caller can tell before preparing it) on up to `threads` worker
// threads, largest first within `budget` bytes held ahead, and
// finish(i, result) on the calling thread for i = 0, 1, 2, ... in order.
// Whatever prepare(i) raises is raised on the calling thread in place of
// finish(i), and no later item is finished; except that a preparation that
// ran out of memory ahead is done again on the calling thread at its turn,
// when less may be held; whatever finish raises leaves RunInOrder once the
// workers have stopped. With one thread (or one item) no thread is started:
// prepare(i) and finish(i) run in turn on the caller.
//
// prepare must not depend on what an earlier finish does: an item that does
// is the caller's to recognise and to do at its turn, inside finish.
//
// With Caller::kHelps a quarter of the workers (one at least) prepare in
// list order while the others take the largest first: when the budget lets
// every item in at once, largest first alone leaves the caller's first
// turn, and so all its writes, to the end. And a finished result is destroyed on a worker, so the
// caller's turns do not wait for large buffers to go back to the system.
// Only for results that hold nothing a later turn could reach once finish
// is done with them (memory, or a file no name leads to any more).
enum class Caller { kWaits, kHelps };

// What the caller does with a later item that is ready while it waits for
// its turn's: by default nothing.
struct NothingAhead {
  template <typename Result, typename Free>
  void operator()(size_t, Result*, const Free&) const {}
};

// With `ahead`, the caller, while it waits for item i, works on later items
// on its own thread: work of a later turn whose effect
// nothing can see before that turn (a file written beside its destination,
// moved into place at the turn), done while the caller would otherwise be
// idle. ahead(j, &result) runs once when item j is done, and before that,
// when prepare takes a second argument and calls it (a PartNotice),
// ahead(j, nullptr) runs once for the part ready then, the rest of the
// result being the mode's own to share with it. ahead must not raise a stop
// of its own: a failure there leaves the work to the turn. Its third
// argument, free(task), has a worker run `task`: buffers that work ahead has
// made needless go back to the system off the caller's thread.
template <typename Result, typename Prepare, typename Finish, typename Ahead = NothingAhead>
void RunInOrder(const std::vector<uint64_t>& sizes, int threads, uint64_t budget, Prepare&& prepare,
                Finish&& finish, Caller caller = Caller::kWaits, Ahead&& ahead = Ahead{}) {
  using PartNotice = OrderedWork::PartNotice;
  const auto prepared = [&](size_t i, const PartNotice& part_ready) {
    if constexpr (std::is_invocable_v<Prepare&, size_t, const PartNotice&>) {
      return prepare(i, part_ready);
    } else {
      return prepare(i);
    }
  };
  const size_t count = sizes.size();
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      Result result = prepared(i, PartNotice());
      finish(i, result);
    }
    return;
  }
  // Declared before the work, so it outlives the workers that fill it; each
  // worker fills only the item it took.
  std::vector<std::optional<Result>> results(count);
  OrderedWork work(
      sizes, budget, threads,
      [&](size_t item, const PartNotice& part_ready) {
        results[item].reset();
        results[item].emplace(prepared(item, part_ready));
      },
      [&](size_t item) { results[item].reset(); }, caller == Caller::kHelps);
  const auto free_on_a_worker = [&work](std::function<void()> task) { work.FreeOnAWorker(std::move(task)); };
  for (size_t i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<std::decay_t<Ahead>, NothingAhead>) {
      work.Await(i);
    } else {
      while (const std::optional<OrderedWork::Offer> offer = work.AwaitOrOffer(i)) {
        ahead(offer->item, offer->whole ? &*results[offer->item] : nullptr, free_on_a_worker);
      }
    }
    finish(i, *results[i]);
    if (caller == Caller::kHelps) {
      work.Retire(i);
    } else {
      results[i].reset();  // its bytes go before the budget lets more in
      work.Release(i);
    }
  }
}

}  // namespace quorvel
