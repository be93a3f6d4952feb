#pragma once
// The status route's body: the loop's figures as one JSON object.

#include <string>

#include "worker/loop_status.h"

namespace forgeloom {

// The indented JSON object of the sixteen keys, appended to `out`.
void appendStatusJson(std::string& out, const Status& status);

}  // namespace forgeloom
