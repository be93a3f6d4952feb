#include "dashboard/page.h"

namespace forgeloom {

// A minimal document until the full page lands; the API below it is complete.
const std::string_view dashboardHTML = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>forgeloom</title></head>
<body>
<h1>forgeloom dashboard</h1>
<p>The JSON API is at <a href="/api/status">/api/status</a>, <a href="/api/settings">/api/settings</a>
and <a href="/api/hardware">/api/hardware</a>.</p>
</body>
</html>
)";

}  // namespace forgeloom
