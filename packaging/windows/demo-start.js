// Part of demo.cmd: waits until the dashboard at the address given answers, then starts its
// work loop, as the page's Start button does, and says where to open it. It needs only what
// every Windows has (Windows Script Host and its HTTP client), so the demo needs no other tool.
//   cscript //nologo demo-start.js 127.0.0.1:8900
var address = WScript.Arguments.length > 0 ? WScript.Arguments(0) : "127.0.0.1:8900";
// An empty host listens everywhere; this machine reaches it on the loopback address.
var base = "http://" + (address.charAt(0) === ":" ? "127.0.0.1" + address : address);

function say(text) {
  WScript.Echo("demo: " + text);
}

// The status of one request, or 0 when no answer came.
function request(method, path) {
  try {
    var http = new ActiveXObject("WinHttp.WinHttpRequest.5.1");
    http.SetTimeouts(2000, 2000, 5000, 5000);
    http.Open(method, base + path, false);
    http.Send();
    return http.Status;
  } catch (e) {
    return 0;
  }
}

// Wine's script host has no WScript.Sleep; a hidden ping of the loopback address waits there.
function pause() {
  try {
    WScript.Sleep(500);
  } catch (e) {
    new ActiveXObject("WScript.Shell").Run("ping -n 2 127.0.0.1", 0, true);
  }
}

// The dashboard answers within a second or two; a minute covers a slow first start.
var deadline = new Date().getTime() + 60000;
while (request("GET", "/api/status") !== 200) {
  if (new Date().getTime() > deadline) {
    say("the dashboard at " + base + "/ did not answer; see its lines above");
    WScript.Quit(1);
  }
  pause();
}
var status = request("POST", "/api/run/start");
if (status !== 200) {
  say("starting the loop failed (HTTP " + status + "); press Start on the page");
  WScript.Quit(1);
}
say("the loop is running; open " + base + "/ in a browser");
