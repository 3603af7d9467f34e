// app_stats: the snapshot of what Halvetrix uses of the computer.
#include "commands/stats.hpp"

#include "stats/stats.hpp"

namespace hx::stats::cmd {

Task<Result> app_stats(Ctx& ctx) { co_return Answer::of(co_await stats::app_stats(ctx.app())); }

}  // namespace hx::stats::cmd
