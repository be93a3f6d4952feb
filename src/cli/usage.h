#pragma once

#include <string_view>

namespace forgeloom {

// Written to standard output when the command word is missing or unknown.
inline constexpr std::string_view kUsageText =
    "forgeloom (v2)\n"
    "\n"
    "Usage:\n"
    "  forgeloom run    -home <dir> -worker <key-name> [-cap cpu|gpu|storage|trusted]\n"
    "                   [-stake <coin>] [-poll <duration>] [-job <type-filter>]\n"
    "                   [-node <rpc>] [-chain-id <id>] [-min-bounty <amount>]\n"
    "  forgeloom serve  -home <dir> -worker <key-name> [-http 127.0.0.1:8900]\n"
    "                   [same run flags; mutable subset via the dashboard]\n"
    "\n"
    "The worker:\n"
    "  1. polls `velmorad query work orders` for OPEN orders it can fill\n"
    "  2. commits with a stake lock (`tx work commit-work`)\n"
    "  3. executes the job (v1: placeholder result hash \u2014 SP1/RISC Zero proving\n"
    "     lands with the verifier phase; disputes adjudicate objectively now)\n"
    "  4. submits the result (`tx work submit-result`)\n";

}  // namespace forgeloom
