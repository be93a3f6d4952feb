// The dashboard page in headless Chromium against the real `forgeloom serve`.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { once } from 'node:events';
import { after, before, describe, test } from 'node:test';

import {
  bound,
  clickForPost,
  launchBrowser,
  openPage,
  rows,
  screenshot,
  startServer,
  waitForText,
} from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A server and a page on it, both closed when the test ends.
async function dashboard(t, serverOptions = {}) {
  const server = await startServer(serverOptions);
  t.after(() => server.close());
  const opened = await view(t, server);
  return { server, ...opened };
}

async function view(t, server, viewport) {
  const opened = await openPage(browser, server.url, viewport);
  t.after(() => opened.context.close());
  return opened;
}

// A page on the server whose replies to the given API paths are made up by the test: for what
// the real server never sends. The routes are in place before the page loads.
async function viewWithReplies(t, server, replies) {
  const opened = await openPage(browser, null);
  t.after(() => opened.context.close());
  for (const [apiPath, reply] of Object.entries(replies)) {
    await opened.page.route(new URL(apiPath, server.url).href, (route) => route.fulfill(reply));
  }
  await opened.page.goto(server.url);
  return opened;
}

function order(id) {
  return {
    id,
    status: 'ORDER_STATUS_OPEN',
    job_type: 'JOB_ZK_PROOF',
    spec_hash: 'ab',
    bounty_amount: '5',
    bounty_denom: 'nulox',
  };
}

// One pass over a listing with an order whose id is markup, then a long wait.
const onePassWithMarkup = {
  chain: {
    'query-work-orders': JSON.stringify([order('<b>'), order('42')]),
    'keys-show': 'velmora1provider\n',
  },
  files: {
    'forgeloom-settings.json': '{"poll_seconds": 3600}',
    // Counters from an earlier run; they reach the status as soon as the loop has started.
    'forgeloom-energy-state.json': '{"pending": {}, "recorded": 4, "failed": 2}',
  },
};

async function getJSON(server, apiPath) {
  const reply = await fetch(new URL(apiPath, server.url));
  assert.equal(reply.status, 200);
  return reply.json();
}

// What Chromium logs for a fetch answered outside 2xx.
const consoleReplyError = 'console: Failed to load resource: the server responded with a status of';

function rgb(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}

function styleOf(page, selector, property) {
  return page.$eval(
    selector,
    (element, name) => getComputedStyle(element).getPropertyValue(name),
    property,
  );
}

async function waitForFirstRender(page) {
  await waitForText(page, '#hw', /^CPU/);
  await waitForText(page, '#status', /^Worker/);
  await page.waitForFunction(() => document.getElementById('s_stake').value !== '', null, {
    timeout: bound,
  });
}

// Each test has its own server and browser context, so they can run side by side; most of their
// time is spent waiting for the page's 5 s status refresh.
describe('dashboard page', { concurrency: 4 }, () => {
  test('the first render fills every card from the server', async (t) => {
    const { server, page, problems } = await dashboard(t, {
      tools: true,
      files: {
        'forgeloom-settings.json': JSON.stringify({
          poll_seconds: 42,
          job_filter: 'ZK_PROOF',
          stake: '7nulox',
          fees: '3nulox',
          node: 'tcp://from-file:1',
          chain_id: 'from-file',
        }),
      },
    });
    await waitForFirstRender(page);
    const hw = await getJSON(server, '/api/hardware');

    assert.equal(await page.title(), 'Forgeloom — Velmora Work Provisioning');
    assert.equal(await page.textContent('header h1'), 'VELMORA FORGELOOM');
    assert.equal(await page.textContent('header .sub'), 'Work Provisioning desktop client · v2');
    assert.deepEqual(
      await page.$$eval('.card h2', (headings) => headings.map((h) => h.innerText)),
      ['HARDWARE SCAN', 'WORKER STATUS', 'SETTINGS', 'ACTIVITY'],
    );

    // The stand-in graphics tool prints markup; it must show as text.
    const cpu = `${hw.cpu_cores} cores` + (hw.cpu_model ? ` · ${hw.cpu_model}` : '');
    assert.deepEqual(await rows(page, '#hw'), [
      ['CPU', cpu],
      ['GPU', 'NVIDIA <b>T4</b>, 15360 MiB\nNVIDIA L4, 23034 MiB'],
      ['Memory', 'n/a'],
      ['Disk', hw.disk_free || 'n/a'],
      ['Platform', `linux/${hw.arch} · ${hw.go_version}`],
      ['Host', hw.hostname || '—'],
    ]);
    assert.equal(await page.locator('#hw b').count(), 0);

    assert.deepEqual(await rows(page, '#status'), [
      ['Worker', 'provider'],
      ['Chain tip', '—'],
      ['Orders seen', '0'],
      ['Committed', '0'],
      ['Submitted', '0'],
      ['Energy pending', '0'],
      ['Energy recorded', '0'],
      ['Errors', '0'],
      ['Last poll', '—'],
    ]);
    assert.equal(await page.textContent('#runState'), 'IDLE');
    assert.equal(await styleOf(page, '#runState', 'color'), rgb('#f87171'));
    assert.equal(await styleOf(page, '#runState', 'background-color'), rgb('#2a1215'));
    assert.equal(await page.textContent('#runErr'), '');
    assert.deepEqual(await page.$$eval('#feed .line', (l) => l.map((e) => e.textContent)), [
      'no actions yet',
    ]);

    assert.deepEqual(
      await page.$$eval('label', (labels) =>
        labels.map((l) => [l.textContent, document.getElementById(l.htmlFor).value]),
      ),
      [
        ['Poll seconds', '42'],
        ['Job filter (empty = any verified-class)', 'ZK_PROOF'],
        ['Stake per commit', '7nulox'],
        ['Fees', '3nulox'],
        // The command line's node and chain id replace the file's.
        ['Node (CometBFT RPC)', 'tcp://127.0.0.1:26660'],
        ['Chain ID', 'velmoradev-1'],
      ],
    );
    assert.equal(await page.getAttribute('#s_job', 'placeholder'), 'ZK_PROOF / DA_STORE');
    assert.equal(await page.textContent('#saveMsg'), '');
    assert.deepEqual(problems, []);
  });

  test('start runs the loop into the feed and the badge; stop sets it idle', async (t) => {
    const { server, page, problems } = await dashboard(t, onePassWithMarkup);
    await waitForFirstRender(page);
    const origin = new URL(server.url).origin;

    const start = await clickForPost(page, '#startBtn', '/api/run/start');
    // The browser sends Origin with a POST; the server's cross-site check lets its own page in.
    assert.deepEqual([start.status, start.origin], [200, origin]);
    await waitForText(page, '#runState', 'RUNNING');
    assert.equal(await styleOf(page, '#runState', 'color'), rgb('#4ade80'));
    assert.equal(await styleOf(page, '#runState', 'background-color'), rgb('#052e16'));

    // The pass's last line: the stamp of its last order.
    await waitForText(page, '#feed', /energy pending for order 42/);
    const digest = createHash('sha256').update('ab:provider').digest('hex').slice(0, 8);
    assert.deepEqual(await page.$$eval('#feed .line', (l) => l.map((e) => e.textContent)), [
      '⏳ energy pending for order 42',
      `submitted result ${digest}… for order 42`,
      'committing order 42 (bounty 5nulox)',
      'energy: bad order id "<b>"; not stamped',
      `submitted result ${digest}… for order <b>`,
      'committing order <b> (bounty 5nulox)',
    ]);
    assert.equal(await page.locator('#feed b').count(), 0);
    const statusRows = await rows(page, '#status');
    assert.match(statusRows.pop()[1], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.deepEqual(statusRows, [
      ['Worker', 'provider'],
      ['Chain tip', '—'],
      ['Orders seen', '2'],
      ['Committed', '2'],
      ['Submitted', '2'],
      ['Energy pending', '1'],
      ['Energy recorded', '4'],
      ['Energy failed', '2'],
      ['Errors', '0'],
    ]);

    // A second start is the server's already-running reply, which the page takes as success.
    const again = await clickForPost(page, '#startBtn', '/api/run/start');
    assert.deepEqual([again.status, JSON.parse(again.text).note], [200, 'already running']);
    assert.equal(await page.textContent('#runErr'), '');

    const stop = await clickForPost(page, '#stopBtn', '/api/run/stop');
    assert.deepEqual([stop.status, stop.origin], [200, origin]);
    await waitForText(page, '#runState', 'IDLE');
    assert.equal((await getJSON(server, '/api/status')).running, false);
    assert.deepEqual(problems, []);
  });

  test('a last error shows under the run buttons', async (t) => {
    const { page, problems } = await dashboard(t, {
      chain: { 'query-work-orders': { out: '', exit: 3 } },
      files: { 'forgeloom-settings.json': '{"poll_seconds": 3600}' },
    });
    await waitForFirstRender(page);
    const start = await clickForPost(page, '#startBtn', '/api/run/start');
    assert.equal(start.status, 200);
    await waitForText(page, '#runErr', /^poll: /);
    assert.deepEqual((await rows(page, '#status')).find(([label]) => label === 'Errors'), [
      'Errors',
      '1',
    ]);
    assert.deepEqual(problems, []);
  });

  test('a save sends the form as typed and says so for a while', async (t) => {
    const { server, page, problems } = await dashboard(t);
    await waitForFirstRender(page);
    const origin = new URL(server.url).origin;

    await page.fill('#s_poll', '');
    await page.fill('#s_job', '  ZK_PROOF ');
    await page.fill('#s_stake', '9nulox');
    await page.fill('#s_fees', '1nulox');
    await page.fill('#s_node', 'tcp://n:2');
    await page.fill('#s_chain', 'c-2');
    const save = await clickForPost(page, '#saveBtn', '/api/settings');
    assert.deepEqual([save.status, save.origin], [200, origin]);
    // Key order matters: the server stores the record as sent.
    assert.equal(
      save.body,
      '{"poll_seconds":10,"job_filter":"ZK_PROOF","min_bounty":"","cap_class":"cpu",' +
        '"stake":"9nulox","fees":"1nulox","node":"tcp://n:2","chain_id":"c-2"}',
    );
    await waitForText(page, '#saveMsg', 'saved ✓');
    await waitForText(page, '#saveMsg', '');
    const saved = await getJSON(server, '/api/settings');
    assert.equal(saved.poll_seconds, 10);
    assert.equal(saved.job_filter, 'ZK_PROOF');
    assert.ok(existsSync(path.join(server.dirs.work, 'forgeloom-settings.json')));

    // The poll field sends the integer at the start of its text ("2.5" sends 2, "1e3" sends 1);
    // text with no leading number goes out as null, and the server's refusal is shown, as for
    // any failed save. Nothing refused reaches the settings.
    const posted = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/settings') {
        posted.push(JSON.parse(r.postData()).poll_seconds);
      }
    });
    const refused = 'failed: poll_seconds out of range\n';
    // Every text the message takes, so that a loaded machine cannot miss one that shows for 2 s.
    await page.evaluate(() => {
      window.saveMessages = [];
      const message = document.getElementById('saveMsg');
      new MutationObserver(() => window.saveMessages.push(message.textContent)).observe(message, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    const shownTimes = (text, times) =>
      page.waitForFunction(
        ({ text, times }) => window.saveMessages.filter((m) => m === text).length >= times,
        { text, times },
        { timeout: bound },
      );
    const typed = async (text) => {
      await page.fill('#s_poll', '');
      await page.focus('#s_poll');
      await page.keyboard.type(text);
    };
    // Chromium drops the letters of "abc" as they are typed and reads the field as empty; "e" it
    // keeps but cannot read (the field's validity says so): neither is the empty field's 10.
    const refusedEntries = [
      ['abc', null],
      ['e', null],
      ['0', 0],
      ['-5', -5],
      ['3601', 3601],
      ['0.9', 0],
    ];
    for (const [i, [entry, sent]] of refusedEntries.entries()) {
      await typed(entry);
      const reply = await clickForPost(page, '#saveBtn', '/api/settings');
      assert.equal(JSON.parse(reply.body).poll_seconds, sent, entry);
      assert.equal(reply.status, 400, entry);
      await shownTimes(refused, i + 1);
      assert.equal((await getJSON(server, '/api/settings')).poll_seconds, 10, entry);
    }
    const takenEntries = [
      ['2.5', 2],
      ['1e3', 1],
      ['3600.9', 3600],
      ['7', 7],
    ];
    for (const [i, [entry, sent]] of takenEntries.entries()) {
      await typed(entry);
      const reply = await clickForPost(page, '#saveBtn', '/api/settings');
      assert.equal(JSON.parse(reply.body).poll_seconds, sent, entry);
      assert.equal(reply.status, 200, entry);
      await shownTimes('saved ✓', i + 1);
    }
    assert.deepEqual(posted, [...refusedEntries, ...takenEntries].map(([, sent]) => sent));
    assert.equal((await getJSON(server, '/api/settings')).poll_seconds, 7);
    const settingsFile = JSON.parse(
      await readFile(path.join(server.dirs.work, 'forgeloom-settings.json'), 'utf8'),
    );
    assert.equal(settingsFile.poll_seconds, 7);
    // The refused saves are the only replies that failed, each with its console line.
    const settingsUrl = new URL('/api/settings', server.url).href;
    assert.deepEqual(
      [...problems],
      refusedEntries.flatMap(() => [
        `reply 400: ${settingsUrl}`,
        'console: Failed to load resource: the server responded with a status of 400 (Bad Request)',
      ]),
    );
  });

  test('values the server cannot be made to send still show as text', async (t) => {
    const server = await startServer();
    t.after(() => server.close());
    const cases = [
      {
        reply: {
          os: 'windows',
          arch: 'amd64',
          cpu_cores: 8,
          mem_total: '16 GB',
          mem_free: '9 GB',
          go_version: 'go1.22.1',
          hostname: '<b>rig</b> & co',
        },
        rows: [
          ['CPU', '8 cores'],
          ['GPU', 'none detected (CPU class)'],
          ['Memory', '16 GB total · 9 GB available'],
          ['Disk', 'n/a'],
          ['Platform', 'windows/amd64 · go1.22.1'],
          ['Host', '<b>rig</b> & co'],
        ],
      },
      {
        reply: { os: 'linux', arch: 'arm64', cpu_cores: 1, go_version: 'g', hostname: '' },
        rows: [
          ['CPU', '1 cores'],
          ['GPU', 'none detected (CPU class)'],
          ['Memory', 'n/a'],
          ['Disk', 'n/a'],
          ['Platform', 'linux/arm64 · g'],
          ['Host', '—'],
        ],
      },
    ];
    for (const c of cases) {
      const { page, problems } = await viewWithReplies(t, server, {
        '/api/hardware': { contentType: 'application/json', body: JSON.stringify(c.reply) },
      });
      await waitForFirstRender(page);
      assert.deepEqual(await rows(page, '#hw'), c.rows);
      assert.equal(await page.locator('#hw b').count(), 0);
      assert.deepEqual(problems, []);
    }
  });

  test('failed replies show the body text, or the status when there is none', async (t) => {
    const server = await startServer();
    t.after(() => server.close());
    const { page, problems } = await viewWithReplies(t, server, {
      '/api/hardware': { status: 500, body: '' },
      '/api/settings': { status: 503, contentType: 'text/plain', body: 'settings <i>busy</i>\n' },
    });
    await waitForText(page, '#hw', 'scan failed: 500');
    await waitForText(page, '#saveMsg', 'load failed: settings <i>busy</i>\n');
    assert.equal(await page.locator('#saveMsg i').count(), 0);
    // The status card is untouched by the other cards' failures.
    await waitForText(page, '#status', /^Worker/);
    assert.deepEqual(
      [...problems].sort(),
      [
        `reply 500: ${server.url}api/hardware`,
        `reply 503: ${server.url}api/settings`,
        `${consoleReplyError} 500 (Internal Server Error)`,
        `${consoleReplyError} 503 (Service Unavailable)`,
      ].sort(),
    );
  });

  test('the status card says so once the server is gone', async (t) => {
    const { server, page, problems } = await dashboard(t);
    await waitForFirstRender(page);
    await server.kill();
    // The next 5 s tick finds nobody listening.
    await waitForText(page, '#status', /^status failed: \S/);
    assert.equal(await page.textContent('#runState'), 'IDLE');
    assert.equal(await page.textContent('#feed'), 'no actions yet');
    assert.ok(problems.length > 0);
    for (const problem of problems) {
      // Only the status requests fail: as refused connections, or cut off by the kill.
      assert.match(problem, /api\/status|^console: Failed to load resource: net::ERR_/);
    }
  });

  test('a page of another site cannot show the dashboard in a frame', async (t) => {
    const server = await startServer();
    t.after(() => server.close());
    // The decoy site: a page with two frames, one of its own (which shows) and the dashboard.
    const decoy = http.createServer((request, reply) => {
      reply.setHeader('Content-Type', 'text/html; charset=utf-8');
      if (request.url === '/own') return reply.end('<title>own</title><p>own frame</p>');
      reply.end(`<!doctype html><title>decoy</title>
<script>window.loaded = new Set();</script>
<iframe id="own" src="/own" onload="loaded.add('own')"></iframe>
<iframe id="dash" src="${server.url}" onload="loaded.add('dash')"></iframe>`);
    });
    decoy.listen(0, '127.0.0.1');
    await once(decoy, 'listening');
    t.after(() => decoy.close());
    // Another origin than the dashboard's 127.0.0.1:<port>.
    const decoyUrl = `http://localhost:${decoy.address().port}/`;

    const { page } = await openPage(browser, null);
    t.after(() => page.context().close());
    await page.goto(decoyUrl);
    await page.waitForFunction(() => window.loaded.size === 2, null, { timeout: bound });
    const frameOf = async (id) => (await page.$(`#${id}`)).contentFrame();
    const own = await frameOf('own');
    assert.equal(await own.title(), 'own');
    const dash = await frameOf('dash');
    assert.notEqual(dash.url(), server.url);
    assert.notEqual(await dash.title(), 'Forgeloom — Velmora Work Provisioning');
    assert.equal(await dash.$('#startBtn'), null);
  });

  test('two columns on a desktop, one column at 800 px, in the written palette', async (t) => {
    const server = await startServer(onePassWithMarkup);
    t.after(() => server.close());
    // Started without an Origin header, as a script would; the feed then has lines to show.
    const start = await fetch(new URL('/api/run/start', server.url), { method: 'POST' });
    assert.equal(start.status, 200);

    const cardBoxes = (page) =>
      page.$$eval('.card', (cards) =>
        cards.map((card) => {
          const box = card.getBoundingClientRect();
          return { x: box.x, y: box.y, width: box.width };
        }),
      );

    const desktop = await view(t, server, { width: 1400, height: 1000 });
    await waitForFirstRender(desktop.page);
    await waitForText(desktop.page, '#feed', /energy pending/, bound + 5000);
    const wide = await cardBoxes(desktop.page);
    assert.equal(wide.length, 4);
    // 1200 px wide and centred: 100 px of margin each side, 24 px of padding, 16 px gap.
    assert.deepEqual(
      wide.map((b) => [b.x, b.width]),
      [
        [124, 568],
        [708, 568],
        [124, 568],
        [708, 568],
      ],
    );
    assert.equal(wide[0].y, wide[1].y);
    assert.equal(wide[2].y, wide[3].y);
    assert.ok(wide[2].y > wide[0].y);
    await screenshot(desktop.page, 'dashboard-desktop.png');

    const palette = [
      ['body', 'background-color', '#0b0b0e'],
      ['header h1', 'color', '#ffffff'],
      ['header .sub', 'color', '#8a8a93'],
      ['header', 'border-bottom-color', '#26262c'],
      ['.card', 'background-color', '#15151a'],
      ['.card', 'border-top-color', '#26262c'],
      ['.card h2', 'color', '#f5c518'],
      ['#hw', 'color', '#8a8a93'],
      ['#status .row .value', 'color', '#8a8a93'],
      ['#startBtn', 'background-color', '#f5c518'],
      ['#startBtn', 'color', '#0b0b0e'],
      ['#stopBtn', 'color', '#f5c518'],
      ['#stopBtn', 'border-top-color', '#f5c518'],
      ['#stopBtn', 'background-color', 'transparent'],
      ['#runErr', 'color', '#f87171'],
      ['label', 'color', '#8a8a93'],
      ['#s_stake', 'background-color', '#0b0b0e'],
      ['#s_stake', 'color', '#ffffff'],
      ['#saveMsg', 'color', '#8a8a93'],
      ['#feed .line', 'color', '#d4d4d8'],
    ];
    for (const [selector, property, colour] of palette) {
      const expected = colour === 'transparent' ? 'rgba(0, 0, 0, 0)' : rgb(colour);
      assert.equal(await styleOf(desktop.page, selector, property), expected, selector);
    }
    assert.equal(await styleOf(desktop.page, '#feed', 'max-height'), '260px');
    assert.deepEqual(desktop.problems, []);

    const narrow = await view(t, server, { width: 800, height: 1000 });
    await waitForFirstRender(narrow.page);
    await waitForText(narrow.page, '#feed', /energy pending/);
    const stacked = await cardBoxes(narrow.page);
    assert.deepEqual(
      stacked.map((b) => [b.x, b.width]),
      Array.from({ length: 4 }, () => [24, 752]),
    );
    for (let i = 1; i < stacked.length; i++) assert.ok(stacked[i].y > stacked[i - 1].y);
    assert.equal(
      await narrow.page.evaluate(() => document.documentElement.scrollWidth),
      800,
      'nothing sticks out sideways',
    );
    await screenshot(narrow.page, 'dashboard-800px.png');
    assert.deepEqual(narrow.problems, []);
  });
});
