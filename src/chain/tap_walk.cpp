/*
 * Models the TAP controller as a table with two outgoing edges for each state, and answers
 * questions about it from that table. Single steps are a lookup, while paths come from a
 * breadth-first search over the same steps, so the two cannot disagree. Nothing is remembered
 * between calls; the caller keeps track of the current state.
 */
#include "chain/tap_walk.h"

#include <array>
#include <deque>

namespace quillox {

namespace {

struct Edges {
  TapState tms0;
  TapState tms1;
};

constexpr std::size_t kStates = 16;

// Indexed by the enum's value, as kSvfNames is too: a change to the order of TapState must be made
// in both tables.
constexpr std::array<Edges, kStates> kGraph{{
    {TapState::Idle, TapState::Reset},          // Reset
    {TapState::Idle, TapState::DrSelect},       // Idle
    {TapState::DrCapture, TapState::IrSelect},  // DrSelect
    {TapState::DrShift, TapState::DrExit1},     // DrCapture
    {TapState::DrShift, TapState::DrExit1},     // DrShift
    {TapState::DrPause, TapState::DrUpdate},    // DrExit1
    {TapState::DrPause, TapState::DrExit2},     // DrPause
    {TapState::DrShift, TapState::DrUpdate},    // DrExit2
    {TapState::Idle, TapState::DrSelect},       // DrUpdate
    {TapState::IrCapture, TapState::Reset},     // IrSelect
    {TapState::IrShift, TapState::IrExit1},     // IrCapture
    {TapState::IrShift, TapState::IrExit1},     // IrShift
    {TapState::IrPause, TapState::IrUpdate},    // IrExit1
    {TapState::IrPause, TapState::IrExit2},     // IrPause
    {TapState::IrShift, TapState::IrUpdate},    // IrExit2
    {TapState::Idle, TapState::DrSelect},       // IrUpdate
}};

constexpr std::array<std::string_view, kStates> kSvfNames{
    "RESET",    "IDLE",     "DRSELECT",  "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT",   "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

std::size_t index_of(TapState state) { return static_cast<std::size_t>(state); }

}  // namespace

// A tms other than 0 counts as high.
TapState next_tap_state(TapState state, int tms) {
  const Edges& edges = kGraph[index_of(state)];
  return tms != 0 ? edges.tms1 : edges.tms0;
}

std::vector<int> tms_path(TapState from, TapState to) {
  // Reset does not go through the search: even from IrSelect, one step away, the path is five high
  // cycles.
  if (to == TapState::Reset) return from == TapState::Reset ? std::vector<int>{} : std::vector<int>(5, 1);
  if (from == to) return {};
  // Breadth first, TMS low tried first, so ties take the same path every time.
  std::array<int, kStates> came_by{};
  std::array<std::size_t, kStates> came_from{};
  std::array<bool, kStates> seen{};
  std::deque<TapState> queue{from};
  seen[index_of(from)] = true;
  while (!queue.empty()) {
    const TapState state = queue.front();
    queue.pop_front();
    for (int tms = 0; tms <= 1; ++tms) {
      const TapState next = next_tap_state(state, tms);
      // The first visit is by a shortest way, so a later one must not overwrite how the state was
      // reached.
      if (seen[index_of(next)]) continue;
      seen[index_of(next)] = true;
      came_by[index_of(next)] = tms;
      came_from[index_of(next)] = index_of(state);
      queue.push_back(next);
    }
  }
  std::vector<int> path;
  // Walks back from the target, so each level goes in at the front. Idle to DrShift gives 1, 0, 0
  // by way of DrSelect and DrCapture.
  for (std::size_t at = index_of(to); at != index_of(from); at = came_from[at]) path.insert(path.begin(), came_by[at]);
  return path;
}

// The comparison is exact, so lower case finds nothing; the position of the name is the enum's
// value.
std::optional<TapState> tap_state_from_svf_name(std::string_view name) {
  for (std::size_t i = 0; i < kStates; ++i) {
    if (kSvfNames[i] == name) return static_cast<TapState>(i);
  }
  return std::nullopt;
}

bool is_stable_state(TapState state) {
  return state == TapState::Reset || state == TapState::Idle || state == TapState::DrPause ||
         state == TapState::IrPause;
}

}  // namespace quillox
