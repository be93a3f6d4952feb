#pragma once
// What a server serves: a function that answers one request by filling one reply.

#include <functional>

#include "http/reply.h"
#include "http/request.h"

namespace forgeloom {

using RequestRouter = std::function<void(const HttpRequest&, HttpReply&)>;

}  // namespace forgeloom
