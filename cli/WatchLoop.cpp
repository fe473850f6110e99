/*
 * Runs the timed loop of a watch and turns one channel's state into its status line. The loop
 * waits until the next second is due, runs posted jobs, then ticks links before channels and calls
 * back. The caller keeps the refusal last told and the buffering flag between calls.
 */
#include "cli/WatchLoop.h"

#include <algorithm>

#include "cli/Runtime.h"
#include "session/StatusText.h"

namespace cli {

std::optional<std::string> ChannelStatus(session::LiveChannel& channel, StatusRules rules,
                                         std::string& told_refusal, const std::string& prefix) {
  using S = session::LiveChannel::State;
  // A camera neither waiting nor playing returns before its refusal is read, so told_refusal stays
  // untouched and the refusal can still be told later.
  if (rules == StatusRules::kCamera) {
    if (channel.GetState() == S::kWaiting) return channel.StatusText();
    if (channel.GetState() != S::kPlaying) return std::nullopt;
  }
  const std::string refusal = channel.Refusal();
  // An empty refusal is stored too, so one that clears and comes back is told again.
  if (refusal != told_refusal) {
    if (!refusal.empty()) Complain(prefix + refusal);
    told_refusal = refusal;
  }
  if (rules == StatusRules::kFigures) return channel.StatusText();
  core::StatusDecision dec;
  if (rules == StatusRules::kCamera) {
    if (!refusal.empty()) return refusal;
    dec = core::DecideStatus(core::ViewMode::Video, channel.BitRateKbps(), 0, channel.ShownRate());
  } else {
    // Being above CIF outranks a refusal: with both, status is 1.
    const int32_t status = channel.AboveCif() == 1 ? 1 : !refusal.empty() ? 2 : 0;
    dec = core::DecideStatus(core::ViewMode::Video, channel.BitRateKbps(), status, channel.ShownRate(),
                             refusal);
  }
  if (!dec.show) return std::nullopt;
  // Bytes that form no picture: say so rather than buffering for ever.
  const std::string text = channel.StatusText();
  return text == session::kTextCannotRead ? text : dec.text;
}

void RunSeconds(const Options& o, session::DeviceLink& link, PostedJobs& jobs,
                const std::vector<session::LiveChannel*>& channels, bool& say_buffering,
                const std::function<void()>& often, const std::function<void(bool online)>& second) {
  RunSeconds(o, std::vector<session::DeviceLink*>{&link}, jobs, channels, say_buffering, often,
             [&] { second(link.Online()); });
}

void RunSeconds(const Options& o, const std::vector<session::DeviceLink*>& links, PostedJobs& jobs,
                const std::vector<session::LiveChannel*>& channels, bool& say_buffering,
                const std::function<void()>& often, const std::function<void()>& second) {
  const Clock::time_point end = EndAfter(o.seconds);
  Clock::time_point next_tick = Clock::now() + std::chrono::seconds(1);
  while (!StopRequested() && Clock::now() < end) {
    WaitUntil(std::min(next_tick, end));
    if (StopRequested()) break;
    jobs.Run();
    if (say_buffering) {
      say_buffering = false;
      Say(core::kTextBuffering);
    }
    if (often) often();
    const Clock::time_point now = Clock::now();
    if (now < next_tick) continue;
    next_tick += std::chrono::seconds(1);
    // A tick due at 10.0 and reached at 10.3 puts the next at 11.0, keeping the beat. Reached at
    // 13.5, 11.0 is already past, so the next is 14.5 and the missed ticks are dropped.
    if (next_tick < now) next_tick = now + std::chrono::seconds(1);
    for (session::DeviceLink* l : links) l->Tick();
    for (session::LiveChannel* c : channels) c->Tick();
    // Jobs the ticks may have posted run before the callback looks at the result.
    jobs.Run();
    second();
  }
}

}  // namespace cli
